// The one folder type of the program (Folder, file_ops.h), opened: the
// folder a save works in and the backups' folders alike. Opened once, then
// every file in it is opened, made, renamed, listed and removed relative to
// it through file_ops' *_at calls, so a link or a rename of a folder on the
// way cannot lead a later step elsewhere, and a test that fails any one call
// reaches every one.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "file_ops.h"

// Opens the folder at path (links followed: it is the one a resolved path
// names). Returns 0, or -1 with errno set.
int open_save_folder(const std::string &path, Folder &out);

// Makes to a second Folder for the folder open in from. Returns 0, or -1
// with errno set.
int copy_save_folder(const Folder &from, Folder &to);

// Flushes folder's entries (a rename in it) to disk; a file system that
// cannot is as safe as it allows. Returns 0, or -1 with errno set.
int sync_save_folder(const Folder &folder);

// Opens the folder at path, never through a link in its last part.
// Returns 0, or -1 with errno set (ELOOP: that part is a link).
int open_folder_unfollowed(const std::string &path, Folder &out);

// file_ops' calls relative to a folder, repeated when a signal interrupts
// them. Each returns what the call returns, with its errno.
inline int open_in(const Folder &folder, const char *name, int flags, mode_t mode = 0)
{
    return retry_interrupted([&] { return file_ops.open_at(folder, name, flags, mode); });
}
inline int stat_in(const Folder &folder, const char *name, struct stat *st)
{
    return retry_interrupted([&] { return file_ops.stat_at(folder, name, st); });
}
inline int unlink_in(const Folder &folder, const char *name)
{
    return retry_interrupted([&] { return file_ops.unlink_at(folder, name); });
}
// Renames from to to, never over an existing file (EEXIST).
inline int place_in(const Folder &folder, const char *from, const char *to)
{
    return retry_interrupted([&] { return file_ops.place_at(folder, from, to); });
}
inline int list_in(const Folder &folder, std::vector<std::string> &names)
{
    return retry_interrupted([&] { return file_ops.list_at(folder, names); });
}
