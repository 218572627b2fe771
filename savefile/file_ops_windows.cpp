// The file operations on Windows: the C runtime's descriptors, always in
// binary mode, on handles opened by the wide Win32 calls. Paths arrive as
// UTF-8 and are converted here, once, at the call into the system: the ANSI
// functions would change or refuse every character outside the code page.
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

#include "file_ops_windows.h"
#include "path_size.h"
#include "temp_name.h"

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
// Every handle shares reading, writing and deleting: a game that saves by
// renaming its new file over the save must never be refused because
// charedit has the file open.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What files charedit makes beside a save carry until they take its name:
// Windows hides no name for its leading dot.
constexpr DWORD MADE_BESIDE_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN;
constexpr wchar_t LONG_PREFIX[] = L"\\\\?\\";         // \\?\ : no MAX_PATH, no rewriting
constexpr wchar_t LONG_UNC_PREFIX[] = L"\\\\?\\UNC\\";  // \\?\UNC\ for \\server\share
constexpr wchar_t DEVICE_PREFIX[] = L"\\\\.\\";       // \\.\ : a device, left as it is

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
    {ERROR_ALREADY_EXISTS,        EEXIST},
    {ERROR_FILE_EXISTS,           EEXIST},
    {ERROR_DIRECTORY,             ENOTDIR},
    {ERROR_BAD_PATHNAME,          ENOENT},
    {ERROR_BAD_NETPATH,           ENOENT},
    {ERROR_BAD_NET_NAME,          ENOENT},
    {ERROR_INVALID_DRIVE,         ENOENT},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
    {ERROR_TOO_MANY_OPEN_FILES,   EMFILE},
    {ERROR_DIR_NOT_EMPTY,         ENOTEMPTY},
    {ERROR_NOT_READY,             ENODEV},
    // In use by another program for longer than the tries below wait: "try again".
    {ERROR_DELETE_PENDING,        EAGAIN},   // removed by another program, still open there
    {ERROR_USER_MAPPED_FILE,      EAGAIN},   // mapped into memory by another program
    {ERROR_DRIVE_LOCKED,          EAGAIN},
    {ERROR_BUSY,                  EAGAIN},
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT,   EAGAIN},  // the new file could not take the name
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, EAGAIN},
    {ERROR_NOT_SUPPORTED,         ENOSYS},
    {ERROR_INVALID_FUNCTION,      ENOSYS},
    {ERROR_CALL_NOT_IMPLEMENTED,  ENOSYS},
    {ERROR_INVALID_PARAMETER,     EINVAL},
    {ERROR_PRIVILEGE_NOT_HELD,    EPERM},
    {ERROR_CANT_RESOLVE_FILENAME, ENOENT},   // a loop of links: the runtime has no ELOOP text
    {ERROR_NETNAME_DELETED,       ENOENT},
    {ERROR_FILE_TOO_LARGE,        EFBIG},
    {ERROR_NEGATIVE_SEEK,         EINVAL},
    {ERROR_SEEK,                  ESPIPE},
    {ERROR_BROKEN_PIPE,           EPIPE},
    {ERROR_NO_DATA,               EPIPE},
    {ERROR_CRC,                   EIO},      // the disk itself failed: an input/output error
    {ERROR_READ_FAULT,            EIO},
    {ERROR_WRITE_FAULT,           EIO},
    {ERROR_GEN_FAILURE,           EIO},
};
// What no row names is said as a refusal, the commonest meaning of a Win32
// error a file call gives; "input/output error" is kept for a failing disk.
constexpr int UNKNOWN_ERROR = EACCES;
// Another program (a game reading its save, a scanner) may hold a file
// without sharing it for a moment: a call refused for that is tried again.
constexpr int IN_USE_TRIES = 40;
constexpr DWORD IN_USE_PAUSE_MS = 25;

// Sets errno from the last Win32 error; returns -1.
int fail_with_last_error()
{
    DWORD error = GetLastError();
    errno = UNKNOWN_ERROR;
    for (const ErrorMapping &m : error_mappings)
        if (m.windows == error)
            errno = m.posix;
    return -1;
}

// Returns true for the errors of a file held unshared by another program for a moment.
static bool in_use(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// CreateFileW, tried again while another program holds the file unshared.
HANDLE create_file(const std::wstring &path, DWORD access, SECURITY_ATTRIBUTES *security,
                          DWORD disposition, DWORD flags)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < IN_USE_TRIES; attempt++) {
        if (attempt > 0)
            Sleep(IN_USE_PAUSE_MS);
        handle = CreateFileW(path.c_str(), access, SHARE_ALL, security, disposition, flags, nullptr);
        if (handle != INVALID_HANDLE_VALUE || !in_use(GetLastError()))
            break;
    }
    return handle;
}

// ReplaceFileW, tried again while another program holds either file
// unshared (nothing was done then). Returns its result, GetLastError set.
static bool replace_retrying(const std::wstring &to, const std::wstring &from, const wchar_t *backup)
{
    for (int attempt = 0;; attempt++) {
        if (ReplaceFileW(to.c_str(), from.c_str(), backup, 0, nullptr, nullptr))
            return true;
        DWORD error = GetLastError();
        if (attempt + 1 >= IN_USE_TRIES || !(in_use(error) || error == ERROR_UNABLE_TO_REMOVE_REPLACED
                                             || error == ERROR_ACCESS_DENIED))
            return false;
        Sleep(IN_USE_PAUSE_MS);
        SetLastError(error);
    }
}

bool wide_from_utf8(const std::string &text, std::wstring &out)
{
    out.clear();
    if (text.empty())
        return true;
    if (text.size() > (size_t)INT_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), nullptr, 0);
    if (length <= 0) {
        errno = EILSEQ;
        return false;
    }
    out.resize((size_t)length);
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), &out[0], length);
    return true;
}

bool utf8_from_wide(const wchar_t *text, size_t length, std::string &out)
{
    out.clear();
    if (length == 0)
        return true;
    if (length > (size_t)INT_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    // Without WC_ERR_INVALID_CHARS a lone surrogate would become U+FFFD: another name.
    int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, (int)length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        errno = EILSEQ;
        return false;
    }
    out.resize((size_t)bytes);
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, (int)length, &out[0], bytes, nullptr, nullptr);
    return true;
}

// Returns true when text starts with prefix.
static bool starts_with(const std::wstring &text, const wchar_t *prefix)
{
    return text.compare(0, wcslen(prefix), prefix) == 0;
}

// Returns the full form of wide (GetFullPathNameW: absolute, "." and ".."
// taken out, separators made backslashes), or "" with errno set.
static std::wstring full_path_of(const std::wstring &wide)
{
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    for (int tries = 0; size > 0 && tries < 2; tries++) {
        std::wstring full(size, L'\0');
        DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
        if (length > 0 && length < size) {
            full.resize(length);
            return full;
        }
        size = length;  // the current folder changed meanwhile: once more
    }
    if (size == 0)
        fail_with_last_error();
    else
        errno = ENAMETOOLONG;
    return std::wstring();
}

bool system_path(const char *path, std::wstring &out)
{
    std::wstring wide;
    if (!wide_from_utf8(path, wide))
        return false;
    if (wide.empty() || wide.find(L'\0') != std::wstring::npos) {
        errno = ENOENT;
        return false;
    }
    if (starts_with(wide, LONG_PREFIX) || starts_with(wide, DEVICE_PREFIX)) {
        out = wide;  // already the system's own form
        return true;
    }
    std::wstring full = full_path_of(wide);
    if (full.empty())
        return false;
    if (starts_with(full, LONG_PREFIX) || starts_with(full, DEVICE_PREFIX))
        out = full;
    else if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\')
        out = LONG_UNC_PREFIX + full.substr(2);
    else
        out = LONG_PREFIX + full;
    return true;
}

// Returns true when fd is open on a folder.
static bool is_folder(int fd)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE handle = (HANDLE)_get_osfhandle(fd);
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info)
        && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Returns a descriptor on handle (binary), which it then owns; -1 with
// errno EMFILE and the handle closed when the runtime has no room.
int descriptor_of(HANDLE handle, int flags)
{
    int fd = _open_osfhandle((intptr_t)handle, (flags & (O_ACCMODE | O_APPEND)) | O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

// Where open()'s creation flags put CreateFileW.
static DWORD disposition_of(int flags)
{
    if ((flags & O_CREAT) && (flags & O_EXCL))
        return CREATE_NEW;
    if (flags & O_CREAT)
        return flags & O_TRUNC ? CREATE_ALWAYS : OPEN_ALWAYS;
    return flags & O_TRUNC ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

// open()'s contract through CreateFileW, binary and not inherited, every
// kind of sharing allowed; made_attributes go to a file it creates. A
// read-only open also opens a folder (the write-back flushes one that way).
static int open_with(const char *path, int flags, mode_t mode, DWORD made_attributes)
{
    std::wstring wide;
    if (!system_path(path, wide))
        return -1;
    const int access_mode = flags & O_ACCMODE;
    DWORD access = access_mode == O_RDONLY ? GENERIC_READ
                 : access_mode == O_WRONLY ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
    DWORD attributes = (flags & O_CREAT) && !(mode & _S_IWRITE) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    if (flags & O_CREAT)
        attributes |= made_attributes;
    if (access_mode == O_RDONLY)
        attributes |= FILE_FLAG_BACKUP_SEMANTICS;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, FALSE};
    HANDLE handle = create_file(wide, access, &inherit, disposition_of(flags), attributes);
    if (handle == INVALID_HANDLE_VALUE)
        return fail_with_last_error();
    return descriptor_of(handle, flags);
}

static int open_file(const char *path, int flags, mode_t mode)
{
    return open_with(path, flags, mode, 0);
}

// access()'s contract. Write access is the read-only attribute's absence,
// as the runtime's _waccess tells it.
static int access_file(const char *path, int mode)
{
    std::wstring wide;
    if (!system_path(path, wide))
        return -1;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail_with_last_error();
    if ((mode & W_OK) && (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

// unlink()'s contract.
static int unlink_file(const char *path)
{
    std::wstring wide;
    if (!system_path(path, wide))
        return -1;
    return DeleteFileW(wide.c_str()) ? 0 : fail_with_last_error();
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
    std::wstring wide_from, wide_to;
    if (!system_path(from, wide_from) || !system_path(to, wide_to))
        return -1;
    if (carry_attributes(wide_from, wide_to) != 0)
        return -1;
    if (replace_retrying(wide_to, wide_from, nullptr))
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

static int status_of_name(const char *path, struct stat *st, bool *own);
static int list_folder_names(const std::string &folder, std::vector<std::string> &names);

// Windows works by paths: name joined to the folder's path.
std::string path_in(const Folder &folder, const char *name) { return folder.path + "/" + name; }

// Adds the hidden attribute to the file at path: charedit's own files beside
// a save stay out of a folder's listing in Explorer. Best effort: a file
// that cannot take it is still removed or renamed as before.
static void hide(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & MADE_BESIDE_ATTRIBUTES))
        SetFileAttributesW(path.c_str(), attributes | MADE_BESIDE_ATTRIBUTES);
}

// Takes the hidden attribute away from the file at path.
static void unhide(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & MADE_BESIDE_ATTRIBUTES))
        SetFileAttributesW(path.c_str(), attributes & ~MADE_BESIDE_ATTRIBUTES);
}

// A new file beside a save is one of charedit's own until it takes the
// save's name: hidden from the start.
static int open_at(const Folder &folder, const char *name, int flags, mode_t mode)
{
    return open_with(path_in(folder, name).c_str(), flags, mode, MADE_BESIDE_ATTRIBUTES);
}
static int stat_at(const Folder &folder, const char *name, struct stat *st)
{
    bool own;
    return status_of_name(path_in(folder, name).c_str(), st, &own);
}
static int unlink_at(const Folder &folder, const char *name) { return unlink_file(path_in(folder, name).c_str()); }
static int rename_at(const Folder &folder, const char *from, const char *to)
{
    return replace_file(path_in(folder, from).c_str(), path_in(folder, to).c_str());
}
// The file placed at a free name is the save (made again) or another
// program's version the user is told of: neither stays hidden.
static int make_folder_at(const Folder &folder, const char *name)
{
    return create_folder(path_in(folder, name).c_str());
}
static int list_at(const Folder &folder, std::vector<std::string> &names)
{
    names.clear();
    return list_folder_names(folder.path, names);
}
static int place_at(const Folder &folder, const char *from, const char *to)
{
    std::wstring wide_from, wide_to;
    if (!system_path(path_in(folder, from).c_str(), wide_from) || !system_path(path_in(folder, to).c_str(), wide_to))
        return -1;
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        unhide(wide_to);
        return 0;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS) {
        errno = EEXIST;
        return -1;
    }
    return fail_with_last_error();
}

// Makes an empty hidden file in folder named like the temporary from (its
// last letters or digits drawn anew), so the name ReplaceFileW keeps the
// replaced file under is one the removal of a killed save's leftovers
// knows. Returns its name, or "" with errno set.
static std::string reserve_kept_name(const Folder &folder, const std::string &from)
{
    if (from.size() <= TEMP_RANDOM_LENGTH) {
        errno = EINVAL;
        return "";
    }
    std::string name;
    int fd = make_temp_at(folder, from.substr(0, from.size() - TEMP_RANDOM_LENGTH), name, open_at);
    if (fd < 0)
        return "";
    _close(fd);
    return name;
}

// exchange_at's contract, in two steps: ReplaceFileW puts from at to and
// keeps what was at to under a backup name of charedit's own (never
// deleting it), which then takes from's freed name, hidden. Where
// ReplaceFileW cannot work (the errors after which a save moves the file
// instead), ENOSYS: the caller checks the name and replaces it the other way.
static int exchange_at(const Folder &folder, const char *from, const char *to)
{
    std::wstring wide_from, wide_to, wide_kept;
    if (!system_path(path_in(folder, from).c_str(), wide_from) || !system_path(path_in(folder, to).c_str(), wide_to))
        return -1;
    if (carry_attributes(wide_from, wide_to) != 0)
        return -1;
    const std::string kept = reserve_kept_name(folder, from);
    if (kept.empty() || !system_path(path_in(folder, kept.c_str()).c_str(), wide_kept))
        return -1;
    bool replaced = false;
    for (int attempt = 0; !replaced && attempt < IN_USE_TRIES; attempt++) {
        replaced = replace_retrying(wide_to, wide_from, wide_kept.c_str());
        if (replaced || GetLastError() != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
            break;
        // Half-way (the replaced file moved to the kept name, the new one not
        // at the name): the replaced file goes back while the name is free,
        // and the exchange is tried again. Where another program put its file
        // there meanwhile, the locked file stays under the kept name (which
        // the next save removes once it is old) and the save is refused as a
        // rename is: the check that follows then finds another program's
        // file at the name, says so and writes nothing.
        if (!MoveFileExW(wide_kept.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH)) {
            errno = EACCES;
            return -1;
        }
        HANDLE reserved = create_file(wide_kept, GENERIC_WRITE, nullptr, CREATE_NEW, MADE_BESIDE_ATTRIBUTES);
        if (reserved == INVALID_HANDLE_VALUE)
            return fail_with_last_error();
        CloseHandle(reserved);
        SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    }
    if (!replaced) {
        DWORD error = GetLastError();
        DeleteFileW(wide_kept.c_str());  // the empty file reserved above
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
    if (!MoveFileExW(wide_kept.c_str(), wide_from.c_str(), MOVEFILE_WRITE_THROUGH))
        return fail_with_last_error();
    hide(wide_from);
    return 0;
}
// Nothing reserves space ahead without also setting the length: not offered.
static int reserve(int, off_t, off_t)
{
    errno = EINVAL;
    return -1;
}

const FileOps system_file_ops = {
    open_file, access_file, read_file, write_file, seek_file, stat_file, sync_file,
    chmod_file, chown_file, replace_file, unlink_file, _close, truncate_file,
    list_attributes, get_attribute, set_attribute, remove_attribute,
    open_at, stat_at, unlink_at, rename_at, make_folder_at, list_at, place_at, exchange_at, reserve,
};

void (*save_step_seen)(SaveStep step) = nullptr;

FileOps file_ops = system_file_ops;

// Windows has no symbolic links to follow here; the full path comes as
// UTF-8 with forward slashes, which every Windows file function accepts once
// converted, so the shared code finds the folder at the last '/'. A path
// given in the \\?\ form comes back in the usual one.
char *realpath(const char *path, char *resolved)
{
    std::wstring wide;
    if (!wide_from_utf8(path, wide))
        return nullptr;
    if (wide.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    std::wstring full = full_path_of(wide);
    if (full.empty())
        return nullptr;
    if (starts_with(full, LONG_UNC_PREFIX))
        full = L"\\\\" + full.substr(wcslen(LONG_UNC_PREFIX));
    else if (starts_with(full, LONG_PREFIX))
        full = full.substr(wcslen(LONG_PREFIX));
    for (wchar_t &c : full)
        if (c == L'\\')
            c = L'/';
    std::string text;
    if (!utf8_from_wide(full.data(), full.size(), text))
        return nullptr;
    if (text.size() >= SAVE_PATH_SIZE) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(resolved, text.c_str(), text.size() + 1);
    return resolved;
}

// Opens path for its attributes and owner only, not following a final link or
// junction. Returns the handle, or INVALID_HANDLE_VALUE with errno set.
static HANDLE open_for_attributes(const char *path)
{
    std::wstring wide;
    if (!system_path(path, wide))
        return INVALID_HANDLE_VALUE;
    HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fail_with_last_error();
    return handle;
}

// The runtime's stat gives no file identity; the volume and file index do.
bool file_identity(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
    std::wstring wide;
    if (!system_path(path, wide))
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
bool same_identity(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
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

// Returns true when the owner of the file open on handle is the user this
// program runs as; false when either cannot be known.
static bool owned_by_this_user(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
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
static int status_of_name(const char *path, struct stat *st, bool *own)
{
    HANDLE handle = open_for_attributes(path);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        fail_with_last_error();
        CloseHandle(handle);
        return -1;
    }
    *own = owned_by_this_user(handle);
    int fd = descriptor_of(handle, O_RDONLY);
    if (fd < 0)
        return -1;
    int result = stat_file(fd, st);
    _close(fd);
    if (result == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        st->st_mode = (st->st_mode & ~S_IFMT) | S_IFCHR;  // neither file nor folder: left alone
    return result;
}

int stat_path(const char *path, struct stat *st)
{
    bool own;
    return status_of_name(path, st, &own);
}

int create_folder(const char *path)
{
    std::wstring wide;
    if (!system_path(path, wide))
        return -1;
    return CreateDirectoryW(wide.c_str(), nullptr) ? 0 : fail_with_last_error();
}

// Fills names with the entries of the folder at path, without "." and "..".
// Returns 0, or -1 with errno set.
static int list_folder_names(const std::string &folder, std::vector<std::string> &names)
{
    std::wstring wide;
    if (!system_path(folder.c_str(), wide))
        return -1;
    if (wide.back() != L'\\')
        wide += L'\\';
    wide += L'*';
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW(wide.c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : fail_with_last_error();
    do {
        std::string name;
        // A name no UTF-8 spells is none that charedit made: left out.
        if (utf8_from_wide(entry.cFileName, wcslen(entry.cFileName), name) && name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileW(listing, &entry));
    DWORD error = GetLastError();
    FindClose(listing);
    if (error != ERROR_NO_MORE_FILES) {
        SetLastError(error);
        return fail_with_last_error();
    }
    return 0;
}

bool earlier_spelling(const std::string &path, std::string &ansi)
{
    std::wstring wide;
    if (!wide_from_utf8(path, wide) || wide.empty())
        return false;
    BOOL lossy = FALSE;
    int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(), nullptr, 0,
                                    nullptr, &lossy);
    if (bytes <= 0 || lossy)
        return false;
    ansi.resize((size_t)bytes);
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(), &ansi[0], bytes, nullptr,
                        &lossy);
    return !lossy;
}

bool earlier_folder_name(const std::string &ansi_name, std::string &name)
{
    if (ansi_name.empty() || ansi_name.size() > (size_t)INT_MAX)
        return false;
    int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi_name.data(), (int)ansi_name.size(),
                                     nullptr, 0);
    if (length <= 0)
        return false;
    std::wstring wide((size_t)length, L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi_name.data(), (int)ansi_name.size(), &wide[0], length);
    return utf8_from_wide(wide.data(), wide.size(), name);
}

int status_at(const Folder &folder, const char *name, struct stat *st, bool *own)
{
    return status_of_name(path_in(folder, name).c_str(), st, own);
}
