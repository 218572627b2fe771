#include "file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/xattr.h>
#include <unistd.h>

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
