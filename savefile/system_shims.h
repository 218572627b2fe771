// What the file calls take from POSIX that some platforms lack, and the
// repeat of a call a signal interrupted: types, numbers and a template only,
// below every file of savefile/ that makes a file.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
// What the write-back uses from POSIX and the Windows runtime lacks.
typedef int uid_t;  // no numeric owners: chown_fd does nothing
typedef int gid_t;
#define SEEK_DATA 3  // the Windows seek refuses both (EINVAL), so every byte
#define SEEK_HOLE 4  // is copied, as on a file system without holes
#define S_ISUID 04000  // never set there: no set-id bits to keep
#define S_ISGID 02000
#ifndef ESTALE
#define ESTALE 116  // the runtime lacks it; a save says with it that another program's file was at the name
#endif
#endif

// Flags some platforms lack: without them a descriptor is simply inherited,
// or a FIFO could block its open.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
// Windows: a read-only open also opens a folder, and there are no links
// that an open would follow unasked.
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif

// Repeats a call that a signal interrupted; every call it wraps is safe to
// repeat. Returns what the last call returned, with its errno.
template <typename Call>
auto retry_interrupted(Call call) -> decltype(call())
{
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR))
            return result;
    }
}
