// The folders backups live in: each is opened once without following links
// and checked to be the user's own; every file in it is then worked on
// relative to it through the one table of file calls (savefile/file_ops.h;
// its calls relative to a folder in savefile/folder.h).
#pragma once

#include <string>

#include "../savefile/folder.h"

// Opens the folder at path (made, with its missing parents, when make is
// set), never through a link in its last part. Returns 0, or -1 with errno
// set (ELOOP: that part is a link).
int open_folder(const std::string &path, bool make, Folder &out);

// Opens name in parent as a folder (made first when make is set), never
// through a link. Returns 0, or -1 with errno set (ENOENT: there is none;
// ELOOP: it is a link).
int open_folder_at(const Folder &parent, const char *name, bool make, Folder &out);

// Returns "" when the open folder belongs to this user and no one else may
// write in it; else why not, one line.
std::string untrusted_folder_reason(const Folder &folder);
