#include "file_ops.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "file_lock.h"

// open() is variadic; the table needs a fixed signature.
static int open_file(const char *path, int flags, mode_t mode) { return open(path, flags, mode); }

const FileOps system_file_ops = {
    open_file, access, mkstemp, read, write, lseek, fstat, fsync, fchmod, fchown, rename, unlink, close,
    ftruncate, flistxattr, fgetxattr, fsetxattr, fremovexattr,
};

FileOps file_ops = system_file_ops;

bool same_file(const char *a, const char *b)
{
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

int status_of_name(const char *path, struct stat *st, bool *own)
{
    if (lstat(path, st) != 0)
        return -1;
    *own = st->st_uid == geteuid();
    return 0;
}

int open_for_lock(const char *path)
{
    return retry_interrupted([&] { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
}

// flock, not fcntl locks: those belong to the process and are dropped when
// any of its descriptors of the file closes, which the save does.
int try_lock_exclusive(int fd) { return retry_interrupted([&] { return flock(fd, LOCK_EX | LOCK_NB); }); }

bool fd_names_path(int fd, const char *path)
{
    struct stat open_st, path_st;
    return fstat(fd, &open_st) == 0 && stat(path, &path_st) == 0 && open_st.st_dev == path_st.st_dev
        && open_st.st_ino == path_st.st_ino;
}

void sleep_ms(int ms)
{
    struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}
