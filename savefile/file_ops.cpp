#include "file_ops.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/xattr.h>
#include <unistd.h>

constexpr mode_t PRIVATE_FOLDER_MODE = 0700;             // folders charedit makes are the user's own

// open() is variadic; the table needs a fixed signature.
static int open_file(const char *path, int flags, mode_t mode) { return open(path, flags, mode); }

static int open_at(const Folder &folder, const char *name, int flags, mode_t mode)
{
    int fd = openat(folder.fd.get(), name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    // The kernel says ENOTDIR for a folder's open that meets a link; ELOOP
    // lets the message say that the link is not followed.
    struct stat st;
    if (fd < 0 && errno == ENOTDIR && fstatat(folder.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(st.st_mode))
        errno = ELOOP;
    return fd;
}
static int stat_at(const Folder &folder, const char *name, struct stat *st)
{
    return fstatat(folder.fd.get(), name, st, AT_SYMLINK_NOFOLLOW);
}
static int unlink_at(const Folder &folder, const char *name) { return unlinkat(folder.fd.get(), name, 0); }
static int rename_at(const Folder &folder, const char *from, const char *to)
{
    return renameat(folder.fd.get(), from, folder.fd.get(), to);
}
static int make_folder_at(const Folder &folder, const char *name)
{
    return mkdirat(folder.fd.get(), name, PRIVATE_FOLDER_MODE);
}
static int list_at(const Folder &folder, std::vector<std::string> &names)
{
    names.clear();
    // A description of its own: a shared one would keep the read position of an earlier listing.
    int fd = openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    DIR *listing = fdopendir(fd);
    if (!listing) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    errno = 0;
    while (struct dirent *entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    int saved = errno;
    closedir(listing);
    errno = saved;
    return saved == 0 ? 0 : -1;
}
int place_by_link(const Folder &folder, const char *from, const char *to)
{
    if (linkat(folder.fd.get(), from, folder.fd.get(), to, 0) != 0)
        return -1;
    if (unlinkat(folder.fd.get(), from, 0) == 0)
        return 0;
    // Two names would make the file a hard-linked one, saved in place from
    // then on, and leave a leftover name that is removed within the hour.
    int error = errno;
    unlinkat(folder.fd.get(), to, 0);
    errno = error;
    return -1;
}

static int place_at(const Folder &folder, const char *from, const char *to)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(folder.fd.get(), from, folder.fd.get(), to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
#endif
    return place_by_link(folder, from, to);  // a link never replaces either
}
static int exchange_at(const Folder &folder, const char *from, const char *to)
{
#ifdef RENAME_EXCHANGE
    return renameat2(folder.fd.get(), from, folder.fd.get(), to, RENAME_EXCHANGE);
#else
    (void)folder, (void)from, (void)to;
    errno = ENOSYS;
    return -1;
#endif
}
static int reserve(int fd, off_t offset, off_t length)
{
    int error = posix_fallocate(fd, offset, length);
    if (error == 0)
        return 0;
    errno = error;
    return -1;
}

const FileOps system_file_ops = {
    open_file, access, read, write, lseek, fstat, fsync, fchmod, fchown, rename, unlink, close,
    ftruncate, flistxattr, fgetxattr, fsetxattr, fremovexattr,
    open_at, stat_at, unlink_at, rename_at, make_folder_at, list_at, place_at, exchange_at, reserve,
};

FileOps file_ops = system_file_ops;

void (*save_step_seen)(SaveStep step) = nullptr;

bool same_file(const char *a, const char *b)
{
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

bool same_open_file(int a, int b)
{
    struct stat first, second;
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

int status_at(const Folder &folder, const char *name, struct stat *st, bool *own)
{
    if (file_ops.stat_at(folder, name, st) != 0)
        return -1;
    *own = st->st_uid == geteuid();
    return 0;
}
