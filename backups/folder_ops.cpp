#include "backup_folder.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "../savefile/file_ops.h"
#include "state_folder.h"

constexpr mode_t PRIVATE_FOLDER_MODE = 0700;  // backups are the user's own
constexpr mode_t OTHERS_WRITE_BITS = S_IWGRP | S_IWOTH;
constexpr int STATE_FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Returns fd; when the open of name in at failed because name is a link,
// errno becomes ELOOP (the kernel says ENOTDIR for a folder's open), so
// the message can say that the link is not followed.
static int told_apart_from_link(int fd, int at, const char *name)
{
    int saved = errno;
    struct stat st;
    if (fd < 0 && saved == ENOTDIR && fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        saved = ELOOP;
    errno = saved;
    return fd;
}

static int open_path(const char *path)
{
    int fd = retry_interrupted([&] { return open(path, STATE_FOLDER_OPEN_FLAGS); });
    return told_apart_from_link(fd, AT_FDCWD, path);
}

// The folder operations on POSIX: the *at calls on the folder's descriptor.
static int open_at(const Folder &folder, const char *name, int flags, mode_t mode)
{
    int fd = retry_interrupted([&] { return openat(folder.fd.get(), name, flags | O_NOFOLLOW | O_CLOEXEC, mode); });
    return told_apart_from_link(fd, folder.fd.get(), name);
}

static int make_folder_at(const Folder &folder, const char *name)
{
    return mkdirat(folder.fd.get(), name, PRIVATE_FOLDER_MODE);
}

static int stat_at(const Folder &folder, const char *name, struct stat *st)
{
    return fstatat(folder.fd.get(), name, st, AT_SYMLINK_NOFOLLOW);
}

// A file system without the no-replace rename gets a hard link and the
// removal of the old name, which cannot replace either.
static int rename_at(const Folder &folder, const char *from, const char *to)
{
    if (renameat2(folder.fd.get(), from, folder.fd.get(), to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    if (linkat(folder.fd.get(), from, folder.fd.get(), to, 0) != 0)
        return -1;
    return unlinkat(folder.fd.get(), from, 0);
}

static int unlink_at(const Folder &folder, const char *name)
{
    return unlinkat(folder.fd.get(), name, 0);
}

static int list_at(const Folder &folder, std::vector<std::string> &names)
{
    names.clear();
    // The stream takes a descriptor of its own, so folder stays open.
    int copy = fcntl(folder.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return -1;
    DIR *dir = fdopendir(copy);
    if (!dir) {
        int saved = errno;
        close(copy);
        errno = saved;
        return -1;
    }
    rewinddir(dir);
    errno = 0;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    int saved = errno;
    closedir(dir);
    errno = saved;
    return saved == 0 ? 0 : -1;
}

static int sync_folder_fd(const Folder &folder)
{
    // Some file systems cannot sync a folder; the rename is then as safe as they allow.
    if (retry_interrupted([&] { return file_ops.sync(folder.fd.get()); }) != 0 && errno != EINVAL
        && errno != EROFS)
        return -1;
    return 0;
}

const FolderOps system_folder_ops = {
    open_path, open_at, make_folder_at, stat_at, rename_at, unlink_at, list_at, sync_folder_fd,
};

FolderOps folder_ops = system_folder_ops;

std::string untrusted_folder_reason(const Folder &folder)
{
    struct stat st;
    if (retry_interrupted([&] { return file_ops.stat_fd(folder.fd.get(), &st); }) != 0)
        return std::string("cannot read it: ") + strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
    if (st.st_uid != geteuid())
        return "it belongs to another user";
    if (st.st_mode & OTHERS_WRITE_BITS)
        return "others may write in it";
    return "";
}

