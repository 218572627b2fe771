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

int open_save_folder(const std::string &path, SaveFolder &out)
{
#ifdef _WIN32
    out.fd.reset(-1);  // Windows works by the folder's path
#else
    int fd = open_path(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    out.fd.reset(fd);
#endif
    out.path = path;
    return 0;
}

int copy_save_folder(const SaveFolder &from, SaveFolder &to)
{
#ifdef _WIN32
    to.fd.reset(-1);
#else
    int fd = fcntl(from.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    to.fd.reset(fd);
#endif
    to.path = from.path;
    return 0;
}

int sync_save_folder(const SaveFolder &folder)
{
#ifdef _WIN32
    return sync_folder(folder.path);
#else
    if (sync_fd(folder.fd.get()) != 0 && errno != EINVAL && errno != EROFS)
        return -1;
    return 0;
#endif
}
