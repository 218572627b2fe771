// The folders backups live in, worked on through their descriptors: each is
// opened once without following links and checked to be the user's own, and
// every file in it is made, renamed, listed and removed relative to that
// descriptor, so no name, link or race leads outside it.
// One implementation per platform: backup_folder.cpp (POSIX),
// backup_folder_windows.cpp (paths; Windows has neither descriptors of
// folders nor owners in a stat).
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "../savefile/file_io.h"

// An open folder: its descriptor (POSIX; -1 on Windows) and its path, for
// messages and for Windows.
struct Folder {
    OwnedFd fd;
    std::string path;
};

// What the backups do relative to a folder, in one table so a test can make
// any single call fail. Each returns what its POSIX namesake returns, with
// errno set; none follows a symbolic link in the last part of name, and an
// open of a folder that meets one there fails with ELOOP.
struct FolderOps {
    // Opens the folder at path itself (the state folder): the platform's own open.
    int (*open_path)(const char *path);
    int (*open_at)(const Folder &folder, const char *name, int flags, mode_t mode);
    int (*make_folder_at)(const Folder &folder, const char *name);  // mkdirat, 0700
    int (*stat_at)(const Folder &folder, const char *name, struct stat *st);
    // Renames from to to within folder, never over an existing to (EEXIST).
    int (*rename_at)(const Folder &folder, const char *from, const char *to);
    int (*unlink_at)(const Folder &folder, const char *name);
    // Fills names with the entries of folder, without "." and "..".
    int (*list_at)(const Folder &folder, std::vector<std::string> &names);
    // Flushes folder's entries (a rename in it) to disk.
    int (*sync_folder)(const Folder &folder);
};

// The operations the backups use; starts as the system's own.
extern FolderOps folder_ops;

// The system's own operations, for tests that wrap and restore them.
extern const FolderOps system_folder_ops;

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

// Makes a new file, private to the user, named from prefix and six random
// characters in folder. Returns its descriptor with its name in out, or -1
// with errno set.
int make_temp_at(const Folder &folder, const char *prefix, std::string &out);
