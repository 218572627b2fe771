// The reads, writes and flushes that every durable file of the program
// (saves, backups) is made with, through the table of file calls.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "file_ops.h"

// The calls of file_ops that every save makes, repeated when a signal
// interrupts them. Each returns what the call returns, with its errno.
inline int open_path(const char *path, int flags)
{
    return retry_interrupted([&] { return file_ops.open(path, flags, 0); });
}
inline int sync_fd(int fd)
{
    return retry_interrupted([&] { return file_ops.sync(fd); });
}
inline off_t seek_fd(int fd, off_t offset, int whence)
{
    return retry_interrupted([&] { return file_ops.seek(fd, offset, whence); });
}
inline int stat_fd(int fd, struct stat *st)
{
    return retry_interrupted([&] { return file_ops.stat_fd(fd, st); });
}

// Reads up to count bytes, going on after short reads and interruptions.
// Returns the bytes read (fewer only at the end of the file), or -1 with
// errno set.
ssize_t read_full(int fd, void *buf, size_t count);

// Writes all count bytes, going on after short writes and interruptions.
// Returns 0, or -1 with errno set.
int write_all(int fd, const void *buf, size_t count);

// Flushes folder's entries (a rename in it) to disk; a file system that
// cannot is as safe as it allows. Returns 0, or -1 with errno set.
int sync_folder(const std::string &folder);
