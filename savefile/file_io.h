// Descriptors that close themselves, and the writes and flushes that every
// durable file of the program (saves, backups) is made with.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "file_ops.h"

// Closes fd. Linux releases the descriptor even when close reports EINTR, so
// that is no failure and must not be repeated. Returns 0, or -1 with errno set.
inline int close_file(int fd)
{
    if (file_ops.close(fd) == 0 || errno == EINTR)
        return 0;
    return -1;
}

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

// A descriptor that closes itself when its scope ends, so no error path has
// to remember what the earlier steps opened.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    ~OwnedFd()
    {
        int saved = errno;  // the error being reported, not the close's
        close();
        errno = saved;
    }
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;

    int get() const { return fd_; }
    // Hands the descriptor over; it is no longer closed here.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd)
    {
        close();
        fd_ = fd;
    }
    // Closes now. Returns 0, or -1 with errno set; the descriptor is gone either way.
    int close()
    {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 ? 0 : close_file(fd);
    }

private:
    int fd_;
};
