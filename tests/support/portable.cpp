/*
 * Gives the tests one set of file, environment, link and thread calls. The Windows half goes
 * through the wide Win32 API, and the POSIX half mostly wraps the system calls directly. Paths
 * enter Windows as UTF-8 through wide_path and come back through utf8_path, with forward slashes
 * where a path is returned. Where the Windows code fails it sets errno from a few chosen error
 * codes. game_renames records a refused rename in the shared game_rename_refused flag, which only
 * a test clears; SavedVariable reads a variable when it is built and its destructor restores it
 * through setenv or unsetenv.
 */
#include "portable.h"

#include <cstdio>
#include <cstdlib>

// Only game_renames sets this, and nothing here clears it, so one refused rename stays visible
// until a test resets it.
bool game_rename_refused = false;

int game_renames(const std::string &from, const std::string &to)
{
    // A failed rename is reported both through the flag and through the -1 return, so a caller
    // that ignores the return can still be checked by CHECK_GAME_RENAME.
    if (rename_over(from, to) == 0)
        return 0;
    game_rename_refused = true;
    return -1;
}

#ifdef _WIN32
const char *const NO_SYMLINKS =
    "no symbolic links are made on Windows: they need a privilege there, and Wine makes Unix links instead";
const char *const GAME_RENAME_REFUSED =
    "Windows fault: a game's rename over the save is refused (access denied) while charedit holds the save"
    " open for its lock";

// When there is no separator, find_last_of returns npos and npos + 1 wraps to 0, so the whole path
// comes back. For example "a\\b/c.sav" gives "c.sav".
std::string base_name(const std::string &path) { return path.substr(path.find_last_of("/\\") + 1); }
#else
const char *const NO_SYMLINKS = "this user may not make symbolic links";
const char *const GAME_RENAME_REFUSED = "";

std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }
#endif

#ifdef _WIN32
#include <cerrno>
#include <cstdlib>
#include <io.h>
#include <windows.h>

// The first call, with a null buffer, returns the needed length, and the second call fills a
// string of exactly that size. The length is passed explicitly, so no terminator is counted or
// stored. An empty input returns early because a zero-length conversion is an error.
std::wstring wide_path(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring out(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &out[0], size);
    return out;
}

std::string utf8_path(const std::wstring &wide)
{
    if (wide.empty())
        return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &out[0], size, nullptr, nullptr);
    return out;
}

// The check reads the narrow environment. The new value goes to both the runtime's copy
// (_wputenv_s) and the process's own block (SetEnvironmentVariableW), so getenv, _wgetenv and
// Win32 readers all see it.
int setenv(const char *name, const char *value, int overwrite)
{
    if (!overwrite && getenv(name))
        return 0;
    // Windows has no empty variables: an empty value removes it, as unsetenv.
    std::wstring wide_name = wide_path(name), wide_value = wide_path(value);
    if (_wputenv_s(wide_name.c_str(), wide_value.c_str()) != 0) {
        errno = EINVAL;
        return -1;
    }
    SetEnvironmentVariableW(wide_name.c_str(), wide_value.empty() ? nullptr : wide_value.c_str());
    return 0;
}

// The variable is deleted from the process block by passing null, and from the runtime's copy by
// setting it to an empty value.
int unsetenv(const char *name)
{
    std::wstring wide_name = wide_path(name);
    SetEnvironmentVariableW(wide_name.c_str(), nullptr);
    return _wputenv_s(wide_name.c_str(), L"") == 0 ? 0 : -1;
}

// The value is read wide and kept as UTF-8, so the destructor's setenv converts it back through
// wide_path without passing through the ANSI code page.
SavedVariable::SavedVariable(const char *name) : name_(name)
{
    const wchar_t *value = _wgetenv(wide_path(name).c_str());
    was_set_ = value != nullptr;
    value_ = value ? utf8_path(value) : "";
}
#else
SavedVariable::SavedVariable(const char *name) : name_(name)
{
    const char *value = getenv(name);
    was_set_ = value != nullptr;
    value_ = value ? value : "";
}
#endif

// The value is restored with overwrite set, so a test's own change is always undone. A variable
// that was absent is removed again.
SavedVariable::~SavedVariable()
{
    if (was_set_)
        setenv(name_.c_str(), value_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

#ifdef _WIN32
int make_folder(const std::string &path)
{
    if (CreateDirectoryW(wide_path(path).c_str(), nullptr))
        return 0;
    // Only an existing target is told apart; every other failure is reported as ENOENT.
    errno = GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : ENOENT;
    return -1;
}

int make_symlink(const std::string &, const std::string &)
{
    errno = EPERM;  // see NO_SYMLINKS
    return -1;
}

// CreateHardLinkW takes the new name first, so the arguments are swapped relative to this
// function's order.
int make_hard_link(const std::string &existing, const std::string &path)
{
    if (CreateHardLinkW(wide_path(path).c_str(), wide_path(existing).c_str(), nullptr))
        return 0;
    errno = GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EPERM;
    return -1;
}

int make_fifo(const std::string &)
{
    errno = ENOSYS;
    return -1;
}

// FILETIME counts 100 ns from 1601; time_t seconds from 1970.
constexpr unsigned long long TICKS_PER_SECOND = 10000000ULL;
constexpr unsigned long long EPOCH_IN_TICKS = 116444736000000000ULL;

// The two 32-bit halves are joined into one 100 ns count, shifted to the 1970 origin, and
// truncated to whole seconds. For example, EPOCH_IN_TICKS + 15,000,000 gives 1.
static time_t time_of(FILETIME when)
{
    unsigned long long ticks = ((unsigned long long)when.dwHighDateTime << 32) | when.dwLowDateTime;
    return (time_t)((ticks - EPOCH_IN_TICKS) / TICKS_PER_SECOND);
}

int entry_status(const std::string &path, struct stat *st)
{
    // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened, and FILE_FLAG_OPEN_REPARSE_POINT opens a
    // link itself, as lstat would. The share flags keep files that others hold open from blocking
    // the call.
    HANDLE handle = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ENOENT;
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!ok) {
        errno = EACCES;
        return -1;
    }
    *st = {};
    bool folder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    bool read_only = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    st->st_mode = (folder ? S_IFDIR : S_IFREG) | S_IREAD | (read_only ? 0 : S_IWRITE);
    st->st_size = ((off_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    st->st_nlink = (short)info.nNumberOfLinks;
    // The two halves of the file index are XORed together so the number fits the runtime's
    // narrower st_ino.
    st->st_ino = (_ino_t)(info.nFileIndexLow ^ info.nFileIndexHigh);
    st->st_dev = info.dwVolumeSerialNumber;
    st->st_mtime = time_of(info.ftLastWriteTime);
    st->st_atime = time_of(info.ftLastAccessTime);
    return 0;
}

int rename_over(const std::string &from, const std::string &to)
{
    return MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

std::string path_of_fd(int fd)
{
    HANDLE handle = (HANDLE)_get_osfhandle(fd);
    wchar_t path[32768];
    // GetFinalPathNameByHandleW returns the needed size when the buffer is too small, so a size of
    // 32768 or more means the path did not fit. An unknown descriptor gives INVALID_HANDLE_VALUE
    // and so an empty result.
    DWORD size = handle == INVALID_HANDLE_VALUE ? 0 : GetFinalPathNameByHandleW(handle, path, 32768, 0);
    if (size == 0 || size >= 32768)
        return "";
    std::string result = utf8_path(path);
    if (result.compare(0, 4, "\\\\?\\") == 0)
        result.erase(0, 4);
    for (char &c : result)
        if (c == '\\')
            c = '/';
    return result;
}

std::string change_stamp(const std::string &path)
{
    // There is no OPEN_REPARSE_POINT flag here, so a link is followed and the stamp describes the
    // file it names.
    HANDLE handle = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return "";
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    bool ok = GetFileInformationByHandle(handle, &info)
              && GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(handle);
    if (!ok)
        return "";
    // The stamp is the file index as high:low, then the last-write and change times in raw 100 ns
    // ticks. Any change to content or metadata alters it.
    return std::to_string(info.nFileIndexHigh) + ":" + std::to_string(info.nFileIndexLow) + " "
           + std::to_string(basic.LastWriteTime.QuadPart) + " " + std::to_string(basic.ChangeTime.QuadPart);
}

bool entry_exists(const std::string &path)
{
    return GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int remove_file(const std::string &path)
{
    if (DeleteFileW(wide_path(path).c_str()))
        return 0;
    // Only access-denied is told apart; any other failure is reported as ENOENT.
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return -1;
}

int set_age(const std::string &path, time_t age)
{
    HANDLE handle = CreateFileW(wide_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ENOENT;
        return -1;
    }
    // The target time is now minus age seconds, converted to 100 ns ticks from 1601. SetFileTime
    // below leaves creation untouched and sets last access and last write.
    unsigned long long ticks = (unsigned long long)(time(nullptr) - age) * TICKS_PER_SECOND + EPOCH_IN_TICKS;
    FILETIME then = {(DWORD)ticks, (DWORD)(ticks >> 32)};
    BOOL ok = SetFileTime(handle, nullptr, &then, &then);
    CloseHandle(handle);
    if (!ok) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

// The argument is the Thread's own work_ member, read in place. Thread's copy is deleted, but the
// object must still stay where it is until join.
static DWORD WINAPI run_thread(void *thread)
{
    (*static_cast<std::function<void()> *>(thread))();
    return 0;
}

Thread::Thread(std::function<void()> work) : work_(std::move(work))
{
    handle_ = CreateThread(nullptr, 0, run_thread, &work_, 0, nullptr);
    // When the work runs here instead of on a thread, handle_ stays null, so join returns at once.
    if (!handle_)
        work_();  // no thread to be had: the work is done, late but done
}

// Clearing handle_ makes a second join, including the one in the destructor, do nothing.
void Thread::join()
{
    if (handle_) {
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
        handle_ = nullptr;
    }
}

void sleep_ms_for_test(int ms) { Sleep(ms); }
#else
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

int make_folder(const std::string &path) { return mkdir(path.c_str(), 0700); }

int make_symlink(const std::string &target, const std::string &path)
{
    return symlink(target.c_str(), path.c_str());
}

int make_hard_link(const std::string &existing, const std::string &path)
{
    return link(existing.c_str(), path.c_str());
}

int make_fifo(const std::string &path) { return mkfifo(path.c_str(), 0600); }

int entry_status(const std::string &path, struct stat *st) { return lstat(path.c_str(), st); }

int rename_over(const std::string &from, const std::string &to) { return rename(from.c_str(), to.c_str()); }

// The link in /proc/self/fd names the open file. readlink does not add a terminator, so the buffer
// starts zeroed and one byte is left free. Without /proc the result is "".
std::string path_of_fd(int fd)
{
    char link[64], target[4096] = {};
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return readlink(link, target, sizeof target - 1) > 0 ? target : "";
}

std::string change_stamp(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "";
    // stat follows links. The stamp joins the inode with the modification and change times as
    // seconds.nanoseconds, so any write or metadata change alters it.
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec)
           + " " + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

bool entry_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int remove_file(const std::string &path) { return unlink(path.c_str()); }

int set_age(const std::string &path, time_t age)
{
    // The access and modification times are both set to now minus age. AT_SYMLINK_NOFOLLOW changes
    // a link's own times.
    const struct timespec then = {time(nullptr) - age, 0};
    const struct timespec times[2] = {then, then};
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

Thread::Thread(std::function<void()> work) : work_(std::move(work))
{
    // std::thread copies work_, and the heap object is owned through handle_ until join deletes
    // it.
    handle_ = new std::thread(work_);
}

void Thread::join()
{
    if (handle_) {
        auto *thread = static_cast<std::thread *>(handle_);
        thread->join();
        delete thread;
        handle_ = nullptr;
    }
}

void sleep_ms_for_test(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
#endif

// Destruction waits for the work, so no thread outlives the Thread.
Thread::~Thread() { join(); }
