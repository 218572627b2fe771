// The file operations on Windows: the C runtime's descriptors, always in
// binary mode, and Win32 calls where the runtime differs from POSIX (a rename
// that replaces, link counts, folders, full paths).
#include "file_ops.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>
#include <windows.h>
#include <aclapi.h>

#include "file_io.h"
#include "file_lock.h"
#include "save_file.h"

// The move that replaces where ReplaceFileW cannot: atomic on one volume, and
// it returns only once the new name is on disk, which is what flushing the
// folder does on POSIX.
constexpr DWORD MOVE_FLAGS = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
// The attributes a save keeps. Windows' ReplaceFileW carries them itself;
// Wine's is a plain rename and the move carries none, so the new file is
// given them first. Archive is always set: the content changed since any
// backup. Read-only files are refused before this point.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
                                  | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// The move that finishes a half-done ReplaceFileW is retried: what blocked
// the rename is mostly a scanner still reading the new file.
constexpr int FINISH_TRIES = 10;
constexpr DWORD FINISH_PAUSE_MS = 100;
// Every descriptor is binary (text mode would change CR/LF bytes of the save)
// and stays out of child processes.
constexpr int OPEN_FLAGS_ADDED = O_BINARY | O_NOINHERIT;
constexpr unsigned MAX_IO_SIZE = INT_MAX;  // the runtime counts bytes in an int
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct ErrorMapping {
    DWORD windows;
    int posix;
};
// What a failed Win32 call means, for the failure text (strerror).
static const ErrorMapping error_mappings[] = {
    // Win32 error                errno
    {ERROR_FILE_NOT_FOUND,        ENOENT},
    {ERROR_PATH_NOT_FOUND,        ENOENT},
    {ERROR_INVALID_NAME,          ENOENT},
    {ERROR_ACCESS_DENIED,         EACCES},
    {ERROR_SHARING_VIOLATION,     EACCES},
    {ERROR_LOCK_VIOLATION,        EACCES},
    {ERROR_WRITE_PROTECT,         EROFS},
    {ERROR_NOT_SAME_DEVICE,       EXDEV},
    {ERROR_DISK_FULL,             ENOSPC},
    {ERROR_HANDLE_DISK_FULL,      ENOSPC},
    {ERROR_FILENAME_EXCED_RANGE,  ENAMETOOLONG},
    {ERROR_NOT_ENOUGH_MEMORY,     ENOMEM},
    {ERROR_OUTOFMEMORY,           ENOMEM},
    {ERROR_UNABLE_TO_REMOVE_REPLACED, EACCES},
};
constexpr int UNKNOWN_ERROR = EIO;

// Sets errno from the last Win32 error; returns -1.
static int fail_with_last_error()
{
    DWORD error = GetLastError();
    errno = UNKNOWN_ERROR;
    for (const ErrorMapping &m : error_mappings)
        if (m.windows == error)
            errno = m.posix;
    return -1;
}

// Returns path as UTF-16, read in the ANSI code page like the C runtime
// reads it; "" when it is not valid there.
static std::wstring wide_path(const char *path)
{
    int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (length <= 1)
        return std::wstring();
    std::wstring wide((size_t)length, L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, &wide[0], length);
    wide.resize((size_t)length - 1);
    return wide;
}

// Returns true when fd is open on a folder.
static bool is_folder(int fd)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE handle = (HANDLE)_get_osfhandle(fd);
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info)
        && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// open()'s contract, binary and not inherited. The runtime cannot open a
// folder, which the write-back does (read-only) to flush a rename, so a
// folder gets a descriptor on a Win32 folder handle.
static int open_file(const char *path, int flags, mode_t mode)
{
    int fd = _open(path, flags | OPEN_FLAGS_ADDED, mode);
    if (fd >= 0 || errno != EACCES || (flags & O_ACCMODE) != O_RDONLY)
        return fd;
    std::wstring wide = wide_path(path);
    DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EACCES;
        return -1;
    }
    HANDLE folder = CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return fail_with_last_error();
    fd = _open_osfhandle((intptr_t)folder, O_RDONLY);
    if (fd < 0) {
        CloseHandle(folder);
        errno = EMFILE;
    }
    return fd;
}

static ssize_t read_file(int fd, void *buf, size_t count)
{
    return _read(fd, buf, count > MAX_IO_SIZE ? MAX_IO_SIZE : (unsigned)count);
}

static ssize_t write_file(int fd, const void *buf, size_t count)
{
    return _write(fd, buf, count > MAX_IO_SIZE ? MAX_IO_SIZE : (unsigned)count);
}

// lseek()'s contract. Finding holes (SEEK_DATA, SEEK_HOLE) is refused with
// EINVAL, as on a file system without them: the write-back then copies
// every byte.
static off_t seek_file(int fd, off_t offset, int whence)
{
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    return _lseeki64(fd, offset, whence);
}

// fstat()'s contract, with what the runtime leaves out: folders, and the
// real link count (it says 1 for every file), so a hard-linked save is
// rewritten in place as on POSIX.
static int stat_file(int fd, struct stat *st)
{
    if (fstat(fd, st) != 0)
        return -1;
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE handle = (HANDLE)_get_osfhandle(fd);
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return 0;  // not a disk file: the runtime's answer is all there is
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        st->st_mode = (st->st_mode & ~S_IFMT) | S_IFDIR;
    else
        st->st_nlink = (short)(info.nNumberOfLinks > SHRT_MAX ? SHRT_MAX : info.nNumberOfLinks);
    return 0;
}

// fsync()'s contract: FlushFileBuffers. A folder cannot be flushed; EINVAL
// is how POSIX systems say so, and the rename that flush would make durable
// was flushed already (replace_file).
static int sync_file(int fd)
{
    if (is_folder(fd)) {
        errno = EINVAL;
        return -1;
    }
    return _commit(fd);
}

// The runtime knows only the read-only attribute as a permission. A read-only
// save is refused before this point (access(W_OK)), and the new file is made
// writable, so there is nothing to carry over.
static int chmod_file(int, mode_t)
{
    return 0;
}

static int chown_file(int, uid_t, gid_t)
{
    return 0;
}

// What follows a failed ReplaceFileW, by its error. Any other error leaves
// both files as they were, and the save fails with it: falling back to the
// move there would drop what ReplaceFileW was refused to keep.
enum AfterReplaceFailure {
    MOVE,    // nothing was done, and ReplaceFileW cannot do it here
    FINISH,  // the old file is gone or moved aside; the new one waits under its temporary name
};
struct ReplaceFallback {
    DWORD error;
    AfterReplaceFailure then;
};
static const ReplaceFallback replace_fallbacks[] = {
    // ReplaceFileW's error               then     because
    {ERROR_FILE_NOT_FOUND,                MOVE},   // nothing to replace yet
    {ERROR_INVALID_FUNCTION,              MOVE},   // a file system or server
    {ERROR_NOT_SUPPORTED,                 MOVE},   // without it
    {ERROR_CALL_NOT_IMPLEMENTED,          MOVE},   // a system without it
    {ERROR_INVALID_PARAMETER,             MOVE},   // our arguments are valid: the file system declined
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT,    FINISH}, // the old file was deleted
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,  FINISH}, // the old file is under another name
};

// Flushes the file at path, with the name ReplaceFileW gave it, to disk: it
// has no write-through flag of its own. Returns 0, or -1 with errno set.
static int flush_by_name(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail_with_last_error();
    int result = FlushFileBuffers(file) ? 0 : fail_with_last_error();
    CloseHandle(file);
    return result;
}

// Gives the new file the kept attributes of the file it replaces (none, and
// archive, when there is no such file yet). Returns 0, or -1 with errno set.
static int carry_attributes(const std::wstring &from, const std::wstring &to)
{
    DWORD old = GetFileAttributesW(to.c_str());
    DWORD kept = (old == INVALID_FILE_ATTRIBUTES ? 0 : old & KEPT_ATTRIBUTES) | FILE_ATTRIBUTE_ARCHIVE;
    return SetFileAttributesW(from.c_str(), kept) ? 0 : fail_with_last_error();
}

// rename()'s contract, durable when it returns. ReplaceFileW keeps what
// belongs to the replaced file (attributes, permissions, creation time,
// streams); the runtime's rename() refuses to replace at all.
static int replace_file(const char *from, const char *to)
{
    std::wstring wide_from = wide_path(from);
    std::wstring wide_to = wide_path(to);
    if (wide_from.empty() || wide_to.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (carry_attributes(wide_from, wide_to) != 0)
        return -1;
    if (ReplaceFileW(wide_to.c_str(), wide_from.c_str(), nullptr, 0, nullptr, nullptr))
        return flush_by_name(wide_to);
    DWORD error = GetLastError();
    const ReplaceFallback *fallback = nullptr;
    for (const ReplaceFallback &f : replace_fallbacks)
        if (f.error == error)
            fallback = &f;
    if (!fallback) {
        SetLastError(error);
        return fail_with_last_error();
    }
    int tries = fallback->then == FINISH ? FINISH_TRIES : 1;
    for (int i = 0; i < tries; i++) {
        if (i > 0)
            Sleep(FINISH_PAUSE_MS);
        if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVE_FLAGS))
            return 0;
    }
    // Half-way, the old file may be gone and the new content only under its
    // temporary name, which a failed save removes: copy it into place rather
    // than lose both.
    if (fallback->then == FINISH && CopyFileW(wide_from.c_str(), wide_to.c_str(), FALSE)
        && flush_by_name(wide_to) == 0) {
        DeleteFileW(wide_from.c_str());
        return 0;
    }
    return fail_with_last_error();
}

// ftruncate()'s contract.
static int truncate_file(int fd, off_t length)
{
    errno_t error = _chsize_s(fd, length);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

// No extended attributes: a file lists none, so the others are never asked.
static ssize_t list_attributes(int, char *, size_t)
{
    return 0;
}

static ssize_t get_attribute(int, const char *, void *, size_t)
{
    errno = ENOSYS;
    return -1;
}

static int set_attribute(int, const char *, const void *, size_t, int)
{
    errno = ENOSYS;
    return -1;
}

static int remove_attribute(int, const char *)
{
    errno = ENOSYS;
    return -1;
}

// Windows works by paths: name joined to the folder's path.
static std::string path_in(const SaveFolder &folder, const char *name) { return folder.path + "/" + name; }

static int open_at(const SaveFolder &folder, const char *name, int flags, mode_t mode)
{
    return open_file(path_in(folder, name).c_str(), flags, mode);
}
static int stat_at(const SaveFolder &folder, const char *name, struct stat *st)
{
    bool own;
    return status_of_name(path_in(folder, name).c_str(), st, &own);
}
static int unlink_at(const SaveFolder &folder, const char *name) { return _unlink(path_in(folder, name).c_str()); }
static int rename_at(const SaveFolder &folder, const char *from, const char *to)
{
    return replace_file(path_in(folder, from).c_str(), path_in(folder, to).c_str());
}
static int place_at(const SaveFolder &folder, const char *from, const char *to)
{
    std::wstring wide_from = wide_path(path_in(folder, from).c_str()), wide_to = wide_path(path_in(folder, to).c_str());
    if (wide_from.empty() || wide_to.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH))
        return 0;
    if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS) {
        errno = EEXIST;
        return -1;
    }
    return fail_with_last_error();
}
constexpr const char *REPLACED_SUFFIX = ".replaced";  // where ReplaceFileW keeps the file it replaced

// exchange_at's contract, in two steps: ReplaceFileW puts from at to and
// keeps what was at to under a backup name (never deleting it), which then
// takes from's freed name. Where ReplaceFileW cannot work (the errors after
// which a save moves the file instead), ENOSYS: the caller checks the name
// and replaces it the other way.
static int exchange_at(const SaveFolder &folder, const char *from, const char *to)
{
    const std::string from_path = path_in(folder, from), kept_path = from_path + REPLACED_SUFFIX;
    std::wstring wide_from = wide_path(from_path.c_str()), wide_to = wide_path(path_in(folder, to).c_str());
    std::wstring wide_kept = wide_path(kept_path.c_str());
    if (wide_from.empty() || wide_to.empty() || wide_kept.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (carry_attributes(wide_from, wide_to) != 0)
        return -1;
    if (!ReplaceFileW(wide_to.c_str(), wide_from.c_str(), wide_kept.c_str(), 0, nullptr, nullptr)) {
        DWORD error = GetLastError();
        for (const ReplaceFallback &f : replace_fallbacks)
            if (f.error == error && f.then == MOVE && error != ERROR_FILE_NOT_FOUND) {
                errno = ENOSYS;
                return -1;
            }
        SetLastError(error);
        return fail_with_last_error();
    }
    if (flush_by_name(wide_to) != 0)
        return -1;
    return MoveFileExW(wide_kept.c_str(), wide_from.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : fail_with_last_error();
}
// Nothing reserves space ahead without also setting the length: not offered.
static int reserve(int, off_t, off_t)
{
    errno = EINVAL;
    return -1;
}

const FileOps system_file_ops = {
    open_file, _access, mkstemp, read_file, write_file, seek_file, stat_file, sync_file,
    chmod_file, chown_file, replace_file, _unlink, _close, truncate_file,
    list_attributes, get_attribute, set_attribute, remove_attribute,
    open_at, stat_at, unlink_at, rename_at, place_at, exchange_at, reserve,
};

void (*save_step_seen)(SaveStep step) = nullptr;

FileOps file_ops = system_file_ops;

// Windows has no symbolic links to follow here; the full path comes with
// forward slashes, which every Windows file function accepts, so the shared
// code finds the folder at the last '/'. Converting through UTF-16 keeps
// double-byte code pages intact, where '\\' can be the second byte of a
// character.
char *realpath(const char *path, char *resolved)
{
    std::wstring wide = wide_path(path);
    if (wide.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    wchar_t full[SAVE_PATH_SIZE];
    DWORD length = GetFullPathNameW(wide.c_str(), SAVE_PATH_SIZE, full, nullptr);
    if (length == 0) {
        fail_with_last_error();
        return nullptr;
    }
    if (length >= SAVE_PATH_SIZE) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    for (DWORD i = 0; i < length; i++)
        if (full[i] == L'\\')
            full[i] = L'/';
    BOOL lossy = FALSE;
    int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, full, -1, resolved, SAVE_PATH_SIZE,
                                    nullptr, &lossy);
    if (lossy) {
        errno = ENOENT;  // the current folder's name is outside the code page
        return nullptr;
    }
    if (bytes == 0) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return resolved;
}

// The runtime's stat gives no file identity; the volume and file index do.
static bool file_identity(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
    std::wstring wide = wide_path(path);
    if (wide.empty())
        return false;
    HANDLE handle = CreateFileW(wide.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool known = GetFileInformationByHandle(handle, info) != 0;
    CloseHandle(handle);
    return known;
}

// Returns true when both describe one file: the same volume and file index.
static bool same_identity(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh
        && a.nFileIndexLow == b.nFileIndexLow;
}

bool same_file(const char *a, const char *b)
{
    BY_HANDLE_FILE_INFORMATION first, second;
    return file_identity(a, &first) && file_identity(b, &second) && same_identity(first, second);
}

// The runtime's fstat has no file numbers (st_ino is 0): its handles tell.
bool same_open_file(int a, int b)
{
    BY_HANDLE_FILE_INFORMATION first, second;
    HANDLE one = (HANDLE)_get_osfhandle(a), other = (HANDLE)_get_osfhandle(b);
    return one != INVALID_HANDLE_VALUE && other != INVALID_HANDLE_VALUE && GetFileInformationByHandle(one, &first)
        && GetFileInformationByHandle(other, &second) && same_identity(first, second);
}

// Returns true when the owner of the file at path is the user this program
// runs as; false when either cannot be known.
static bool owned_by_this_user(const std::wstring &path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool own = false;
    HANDLE token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<char> user(size);
        if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size))
            own = EqualSid(owner, ((TOKEN_USER *)user.data())->User.Sid) != 0;
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return own;
}

// lstat()'s part the runtime lacks: a link or junction (a reparse point) is
// reported as no regular file, since the runtime's stat would follow it.
int status_of_name(const char *path, struct stat *st, bool *own)
{
    std::wstring wide = wide_path(path);
    DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail_with_last_error();
    if (stat(path, st) != 0)
        return -1;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        st->st_mode = (st->st_mode & ~S_IFMT) | S_IFCHR;  // neither file nor folder: left alone
    *own = owned_by_this_user(wide);
    return 0;
}

// The lock is one byte far past the end of any save: Windows' byte-range
// locks are mandatory, so locking the content would make the lock holder's
// own writes through another descriptor fail.
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;
constexpr DWORD LOCK_OFFSET_LOW = 0;
constexpr DWORD LOCK_LENGTH = 1;

int open_for_lock(const SaveFolder &folder, const char *name, bool write)
{
    std::wstring wide = wide_path(path_in(folder, name).c_str());
    if (wide.empty()) {
        errno = ENOENT;
        return -1;
    }
    // Shared for delete too, so the save can replace the file while it is locked.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0), SHARE_ALL, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A folder is refused as access denied: it is no regular file, as on POSIX.
        DWORD error = GetLastError();
        DWORD attributes = GetFileAttributesW(wide.c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = EINVAL;
            return -1;
        }
        SetLastError(error);
        return fail_with_last_error();
    }
    int fd = _open_osfhandle((intptr_t)file, (write ? O_RDWR : O_RDONLY) | O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        errno = EMFILE;
    }
    return fd;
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

int fd_names_entry(int fd, const SaveFolder &folder, const char *name)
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

int identity_at(const SaveFolder &folder, const char *name, FileIdentity *id)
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
int resolve_to_folder(const char *path, SaveFolder &folder, std::string &name, std::string &why)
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
bool protected_in_folder(const SaveFolder &, uid_t) { return false; }

int status_at(const SaveFolder &folder, const char *name, struct stat *st, bool *own)
{
    return status_of_name(path_in(folder, name).c_str(), st, own);
}

void sleep_ms(int ms) { Sleep((DWORD)ms); }
