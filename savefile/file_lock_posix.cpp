// The lock's POSIX half: flock on the file opened relative to its folder,
// the file's identity by device and inode, and the holder from /proc.
#include "file_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "file_io.h"
#include "path_size.h"

constexpr size_t PROCESS_NAME_LIMIT = 64;                 // bytes of /proc/PID/comm read; the system keeps 16
constexpr const char *CHAREDIT_EXECUTABLE = "/charedit";  // the end of our executable's path
constexpr const char *DELETED_MARK = " (deleted)";        // what the system adds to a removed executable's path

int open_for_lock(const Folder &folder, const char *name, bool write)
{
    const int flags = (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    return retry_interrupted([&] { return file_ops.open_at(folder, name, flags, 0); });
}

// flock, not fcntl locks: those belong to the process and are dropped when
// any of its descriptors of the file closes, which the save does.
int try_lock_exclusive(int fd) { return retry_interrupted([&] { return flock(fd, LOCK_EX | LOCK_NB); }); }

int identity_of_fd(int fd, FileIdentity *id)
{
    struct stat st;
    if (retry_interrupted([&] { return file_ops.stat_fd(fd, &st); }) != 0)
        return -1;
    *id = {(unsigned long long)st.st_dev, (unsigned long long)st.st_ino};
    return 0;
}

int identity_at(const Folder &folder, const char *name, FileIdentity *id)
{
    struct stat st;
    if (retry_interrupted([&] { return file_ops.stat_at(folder, name, &st); }) != 0)
        return -1;
    *id = {(unsigned long long)st.st_dev, (unsigned long long)st.st_ino};
    return 0;
}

int fd_names_entry(int fd, const Folder &folder, const char *name)
{
    struct stat open_st, name_st;
    if (retry_interrupted([&] { return file_ops.stat_fd(fd, &open_st); }) != 0)
        return -1;
    if (retry_interrupted([&] { return file_ops.stat_at(folder, name, &name_st); }) != 0)
        return errno == ENOENT ? 0 : -1;
    return open_st.st_dev == name_st.st_dev && open_st.st_ino == name_st.st_ino ? 1 : 0;
}

#ifdef __linux__
// Reads the whole small file at path into out, up to limit bytes. Returns
// true when it could be read.
static bool read_proc_file(const std::string &path, size_t limit, std::string &out)
{
    OwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    out.assign(limit, '\0');
    ssize_t got = read_full(fd.get(), &out[0], limit);
    if (got < 0)
        return false;
    out.resize((size_t)got);
    return true;
}
#endif

bool lock_holder_of(int fd, long *pid, std::string *program, bool *charedit)
{
#ifdef __linux__
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    // /proc/locks names a file as MAJOR:MINOR:INODE, the numbers of the device in hex.
    char wanted[64];
    snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
             (unsigned long long)st.st_ino);
    std::unique_ptr<FILE, int (*)(FILE *)> locks(fopen("/proc/locks", "re"), fclose);
    if (!locks)
        return false;
    char line[256];
    *pid = 0;
    while (*pid <= 0 && fgets(line, sizeof line, locks.get())) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->".
        char kind[16], mode[16], access[16], file[64];
        long holder;
        if (strstr(line, "->")
            || sscanf(line, "%*d: %15s %15s %15s %ld %63s", kind, mode, access, &holder, file) != 5
            || strcmp(file, wanted) != 0)
            continue;
        *pid = holder;  // an open-file-description lock has none (-1)
    }
    if (*pid <= 0)
        return false;
    const std::string process = "/proc/" + std::to_string(*pid);
    // The name is whatever the process set, newlines included; the system
    // ends it with one of its own. A holder gone by now passed its
    // descriptor on (flock(1) runs its command so): unknown.
    if (!read_proc_file(process + "/comm", PROCESS_NAME_LIMIT, *program) || program->empty())
        return false;
    if (program->back() == '\n')
        program->pop_back();
    // Any program may call itself charedit; only our executable is another run.
    std::string exe(SAVE_PATH_SIZE, '\0');
    ssize_t length = readlink((process + "/exe").c_str(), &exe[0], exe.size());
    exe.resize(length > 0 ? (size_t)length : 0);
    if (exe.size() > strlen(DELETED_MARK) && exe.compare(exe.size() - strlen(DELETED_MARK), std::string::npos, DELETED_MARK) == 0)
        exe.resize(exe.size() - strlen(DELETED_MARK));  // replaced by an upgrade while it runs
    *charedit = exe.size() >= strlen(CHAREDIT_EXECUTABLE)
                && exe.compare(exe.size() - strlen(CHAREDIT_EXECUTABLE), std::string::npos, CHAREDIT_EXECUTABLE) == 0;
    return true;
#else
    (void)fd, (void)pid, (void)program, (void)charedit;
    return false;
#endif
}

void sleep_ms(int ms)
{
    struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}
