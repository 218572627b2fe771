// Every file operation of the write-back goes through this one table, so a
// test can make any single call fail and check that nothing is lost, with
// the two types its calls and their callers hold: a descriptor that closes
// itself through the table, and an open folder. One implementation per
// platform: file_ops.cpp (POSIX), file_ops_windows.cpp.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "system_shims.h"

#ifdef _WIN32
// Besides the table on Windows (file_ops_windows.cpp too):
char *realpath(const char *path, char *resolved);  // resolved holds SAVE_PATH_SIZE bytes
// Paths are UTF-8 everywhere inside the program and become UTF-16 only at
// the call into the system; a conversion that would change a character
// fails (errno EILSEQ) rather than name another file.
// Fills out with text as UTF-16. Returns false (EILSEQ) when text is not UTF-8.
bool wide_from_utf8(const std::string &text, std::wstring &out);
// Fills out with length UTF-16 units of text as UTF-8. Returns false (EILSEQ)
// for a lone surrogate, which no UTF-8 spells.
bool utf8_from_wide(const wchar_t *text, size_t length, std::string &out);
// Fills out with the form of path the wide Win32 calls take: full, with
// backslashes, in the \\?\ form that lifts the 260-character limit. Returns
// false with errno set (EILSEQ: not UTF-8).
bool system_path(const char *path, std::wstring &out);
// stat() of path, not following a final link. Returns 0, or -1 with errno set.
int stat_path(const char *path, struct stat *st);
// mkdir() of path. Returns 0, or -1 with errno set.
int create_folder(const char *path);
// Fills ansi with path as earlier versions, which used the ANSI functions,
// spelled it. Returns false where the ANSI code page cannot spell it exactly.
bool earlier_spelling(const std::string &path, std::string &ansi);
// Fills name with ansi_name (an ANSI spelling) as it reads in UTF-8.
// Returns false where it is no valid text there.
bool earlier_folder_name(const std::string &ansi_name, std::string &name);
#endif

// A folder, opened once: a save's or a backup folder (below).
struct Folder;

struct FileOps {
    int     (*open)(const char *path, int flags, mode_t mode);
    int     (*access)(const char *path, int mode);
    ssize_t (*read)(int fd, void *buf, size_t count);
    ssize_t (*write)(int fd, const void *buf, size_t count);
    off_t   (*seek)(int fd, off_t offset, int whence);
    int     (*stat_fd)(int fd, struct stat *st);
    int     (*sync)(int fd);
    int     (*chmod_fd)(int fd, mode_t mode);
    int     (*chown_fd)(int fd, uid_t uid, gid_t gid);
    int     (*rename)(const char *from, const char *to);
    int     (*unlink)(const char *path);
    int     (*close)(int fd);
    int     (*truncate_fd)(int fd, off_t length);  // ftruncate contract
    // Extended attributes, POSIX ACLs among them (system.posix_acl_access):
    // the contracts of flistxattr, fgetxattr, fsetxattr and fremovexattr.
    ssize_t (*list_xattr_fd)(int fd, char *names, size_t size);
    ssize_t (*get_xattr_fd)(int fd, const char *name, void *value, size_t size);
    int     (*set_xattr_fd)(int fd, const char *name, const void *value, size_t size, int flags);
    int     (*remove_xattr_fd)(int fd, const char *name);
    // Relative to an open folder, never following a link in name: the
    // contracts of openat (O_NOFOLLOW and O_CLOEXEC added; an open of a
    // folder that meets a link there fails with ELOOP), fstatat
    // (AT_SYMLINK_NOFOLLOW), unlinkat, renameat and mkdirat (private to the
    // user).
    int     (*open_at)(const Folder &folder, const char *name, int flags, mode_t mode);
    int     (*stat_at)(const Folder &folder, const char *name, struct stat *st);
    int     (*unlink_at)(const Folder &folder, const char *name);
    int     (*rename_at)(const Folder &folder, const char *from, const char *to);
    int     (*make_folder_at)(const Folder &folder, const char *name);
    // Fills names with the entries of folder, without "." and "..".
    int     (*list_at)(const Folder &folder, std::vector<std::string> &names);
    // Renames from to to, never over an existing file (EEXIST).
    int     (*place_at)(const Folder &folder, const char *from, const char *to);
    // Swaps the files at from and to in one step (renameat2 RENAME_EXCHANGE);
    // EINVAL, ENOSYS or EOPNOTSUPP where the file system does not offer it.
    int     (*exchange_at)(const Folder &folder, const char *from, const char *to);
    // Makes the disk hold length bytes from offset for fd before they are
    // written (posix_fallocate), so a size limit or a full disk fails here.
    // Returns 0, or -1 with errno set.
    int     (*reserve)(int fd, off_t offset, off_t length);
};

// The operations the write-back uses; starts as the system's own.
extern FileOps file_ops;

// Closes fd. Linux releases the descriptor even when close reports EINTR, so
// that is no failure and must not be repeated. Returns 0, or -1 with errno set.
inline int close_file(int fd)
{
    if (file_ops.close(fd) == 0 || errno == EINTR)
        return 0;
    return -1;
}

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

// An open folder: its descriptor (-1 for a save's folder on Windows, which
// works by paths) and its path, for messages and for Windows.
struct Folder {
    OwnedFd fd;
    std::string path;
};

// The steps of a save at which another program may act; a test sets
// save_step_seen to act there. Null (the default) outside tests.
enum SaveStep {
    STEP_LOCKED,          // the file is open and locked
    STEP_LOADED,          // its content was read from the locked descriptor
    STEP_BACKED_UP,       // its backup was made
    STEP_BEFORE_REPLACE,  // the new file is complete, just before it takes the name
    STEP_BEFORE_PUT,      // a recreated save is complete, just before it takes the free name
};
extern void (*save_step_seen)(SaveStep step);

// Tells save_step_seen, when set, that a save reached step.
inline void save_step(SaveStep step)
{
    if (save_step_seen)
        save_step_seen(step);
}

// The system's own operations, for tests that wrap and restore them.
extern const FileOps system_file_ops;

#ifndef _WIN32
// Renames from to to in folder without replacing a file, where the file
// system has no such rename: a second name, then the first one removed (or
// the second again, when the first cannot be). Returns 0, or -1 with errno
// set (EEXIST: to is taken); either way the file has one name.
int place_by_link(const Folder &folder, const char *from, const char *to);
#endif

// Returns true when both paths, links followed, name one existing file.
bool same_file(const char *a, const char *b);

// Returns true when descriptors a and b are open on one file.
bool same_open_file(int a, int b);

// Fills st for name in folder without following a final link, and own with
// whether the user running this program owns it. Returns 0, or -1 with
// errno set.
int status_at(const Folder &folder, const char *name, struct stat *st, bool *own);
