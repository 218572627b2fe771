// The lock's Windows half: a byte-range lock on the file opened by its
// path, the file's identity by volume and file index, and the path
// resolved to a folder and a name.
#include "file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

#include "file_io.h"
#include "file_ops.h"
#include "path_size.h"
#include "windows_calls.h"

// The lock is one byte far past the end of any save: Windows' byte-range
// locks are mandatory, so locking the content would make the lock holder's
// own writes through another descriptor fail.
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;
constexpr DWORD LOCK_OFFSET_LOW = 0;
constexpr DWORD LOCK_LENGTH = 1;

// Through the table of file calls, as on POSIX, so that a fault injected
// there reaches the lock's opens too. Every sharing is allowed (the save
// replaces the file while it is locked). A folder opens for reading and is
// then refused as no regular file, as on POSIX.
int open_for_lock(const Folder &folder, const char *name, bool write)
{
    const int flags = (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    return retry_interrupted([&] { return file_ops.open_at(folder, name, flags, 0); });
}

int try_lock_exclusive(int fd)
{
    HANDLE handle = (HANDLE)_get_osfhandle(fd);
    OVERLAPPED where = {};
    where.Offset = LOCK_OFFSET_LOW;
    where.OffsetHigh = LOCK_OFFSET_HIGH;
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, LOCK_LENGTH, 0, &where))
        return 0;
    if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) {
        errno = EWOULDBLOCK;
        return -1;
    }
    return fail_with_last_error();
}

int fd_names_entry(int fd, const Folder &folder, const char *name)
{
    BY_HANDLE_FILE_INFORMATION open_info, path_info;
    HANDLE handle = (HANDLE)_get_osfhandle(fd);
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &open_info))
        return fail_with_last_error();
    return file_identity(path_in(folder, name).c_str(), &path_info) && same_identity(open_info, path_info) ? 1 : 0;
}

// The identity in an information block: its volume and file index.
static FileIdentity identity_in(const BY_HANDLE_FILE_INFORMATION &info)
{
    return {info.dwVolumeSerialNumber, ((unsigned long long)info.nFileIndexHigh << 32) | info.nFileIndexLow};
}

int identity_of_fd(int fd, FileIdentity *id)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE handle = (HANDLE)_get_osfhandle(fd);
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return fail_with_last_error();
    *id = identity_in(info);
    return 0;
}

int identity_at(const Folder &folder, const char *name, FileIdentity *id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!file_identity(path_in(folder, name).c_str(), &info)) {
        errno = ENOENT;
        return -1;
    }
    *id = identity_in(info);
    return 0;
}

// Windows does not say who holds a byte-range lock.
bool lock_holder_of(int, long *, std::string *, bool *)
{
    return false;
}

// Windows has no links to follow here: the full path splits at its last
// '/' into the folder and the name; a missing file is named in its folder.
int resolve_to_folder(const char *path, Folder &folder, std::string &name, std::string &why)
{
    why.clear();
    char resolved[SAVE_PATH_SIZE];
    std::string full;
    if (realpath(path, resolved)) {
        full = resolved;
    } else {
        int saved = errno;
        const std::string given = path;
        size_t slash = given.find_last_of("\\/");
        std::string part = slash == std::string::npos ? "." : slash == 0 ? "/" : given.substr(0, slash);
        std::string last = slash == std::string::npos ? given : given.substr(slash + 1);
        if (saved != ENOENT || last.empty() || last == "." || last == ".." || !realpath(part.c_str(), resolved)) {
            errno = saved;
            return -1;
        }
        full = std::string(resolved) + (resolved[strlen(resolved) - 1] == '/' ? "" : "/") + last;
        saved = ENOENT;
        size_t cut = full.rfind('/');
        if (open_save_folder(cut == 0 ? "/" : full.substr(0, cut), folder) != 0)
            return -1;
        name = full.substr(cut + 1);
        errno = saved;
        return -1;
    }
    size_t cut = full.rfind('/');
    if (open_save_folder(cut == 0 ? "/" : full.substr(0, cut), folder) != 0)
        return -1;
    name = full.substr(cut + 1);
    return 0;
}

// No sticky folders on Windows.
bool protected_in_folder(const Folder &, uid_t) { return false; }

void sleep_ms(int ms) { Sleep((DWORD)ms); }
