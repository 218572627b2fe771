// A save's path resolved to its folder and its name by the program itself:
// path_walk.cpp on POSIX, path_walk_windows.cpp.
#pragma once

#include <string>

#include "file_ops.h"

// Resolves path, links followed, to its folder (opened into folder) and the
// name in it. A link in a world-writable sticky folder is followed only when
// it belongs to this user or to the folder's owner, as the kernel's
// protected_symlinks does for its own path walk. Returns 0, or -1 with errno
// set: ENOENT with folder and name filled when only the last name is
// missing (a last link that leads nowhere: the link's own folder and name),
// EACCES with the one-line reason in why for a link not followed.
int resolve_to_folder(const char *path, Folder &folder, std::string &name, std::string &why);

// Returns true when a file that owner owns in folder is to be left alone:
// the folder is world-writable and sticky and owner is neither this user
// nor the folder's owner (the kernel's protected_regular).
bool protected_in_folder(const Folder &folder, uid_t owner);
