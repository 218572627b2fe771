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
