// The lock's Windows half: a byte-range lock on the file opened by its
// path, and the file's identity by volume and file index.
#include "file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

#include "file_ops.h"
#include "file_ops_windows.h"
#include "system_shims.h"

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

void sleep_ms(int ms) { Sleep((DWORD)ms); }
