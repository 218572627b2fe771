/*
 * Loops the file_ops table's read and write until the whole count is done, retrying on EINTR, and
 * flushes a folder by syncing a read-only descriptor of it.
 */
#include "file_io.h"

#include <fcntl.h>

ssize_t read_full(int fd, void *buf, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = file_ops.read(fd, (char *)buf + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of file: the short count tells the caller.
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

int write_all(int fd, const void *buf, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = file_ops.write(fd, (const char *)buf + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // A write of zero bytes would loop forever, so it counts as EIO.
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        done += (size_t)n;
    }
    return 0;
}

int sync_folder(const std::string &folder)
{
    OwnedFd fd(open_path(folder.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return -1;
    // Some file systems cannot sync a folder; the rename is then as safe as they allow.
    if (sync_fd(fd.get()) != 0 && errno != EINVAL && errno != EROFS)
        return -1;
    return 0;
}
