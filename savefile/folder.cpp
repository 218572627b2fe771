#include "folder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io.h"

constexpr int FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

int open_save_folder(const std::string &path, Folder &out)
{
#ifdef _WIN32
    out.fd.reset(-1);  // Windows works by the folder's path
#else
    int fd = open_path(path.c_str(), FOLDER_OPEN_FLAGS);
    if (fd < 0)
        return -1;
    out.fd.reset(fd);
#endif
    out.path = path;
    return 0;
}

int copy_save_folder(const Folder &from, Folder &to)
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

int sync_save_folder(const Folder &folder)
{
#ifdef _WIN32
    return sync_folder(folder.path);
#else
    if (sync_fd(folder.fd.get()) != 0 && errno != EINVAL && errno != EROFS)
        return -1;
    return 0;
#endif
}

int open_folder_unfollowed(const std::string &path, Folder &out)
{
    int fd = open_path(path.c_str(), FOLDER_OPEN_FLAGS | O_NOFOLLOW);
#ifndef _WIN32
    // The kernel says ENOTDIR for a folder's open that meets a link; the
    // message says that the link is not followed.
    struct stat st;
    if (fd < 0 && errno == ENOTDIR && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        errno = ELOOP;
#endif
    if (fd < 0)
        return -1;
    out.fd.reset(fd);
    out.path = path;
    return 0;
}
