#include "file_lock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "file_io.h"
#include "path_size.h"
#include "path_walk.h"

// Owner, group, others; Windows sets all for a writable file.
constexpr mode_t ANY_WRITE_BITS = 0222;

void (*lock_wait_notice)(const std::string &holder) = nullptr;
bool (*lock_wait_given_up)() = nullptr;

// Says who keeps the file locked. Returns -1 with errno EWOULDBLOCK.
static int fail_busy(const char *path, const std::string &holder)
{
    if (holder.rfind("another charedit", 0) == 0 || holder.empty())
        fail("Another %s is saving \"%s\"; try again once it has ended.",
             holder.empty() ? "run or program" : holder.c_str() + strlen("another "), path);
    else
        fail("Another %s holds the lock on \"%s\"; try again once it has ended.",
             holder.c_str() + strlen("another "), path);
    errno = EWOULDBLOCK;
    return -1;
}

std::string lock_holder_text(int fd)
{
    long pid;
    std::string program;
    bool charedit = false;
    if (!lock_holder_of(fd, &pid, &program, &charedit))
        return "";
    const std::string number = std::to_string(pid);
    if (charedit)
        return "another charedit run (process " + number + ")";
    if (program.empty())
        return "another program (process " + number + ")";
    return "another program (process " + number + ", " + program + ")";
}

bool may_change(const SaveLock &lock, const struct stat &st)
{
    return lock.writable && (st.st_mode & ANY_WRITE_BITS) != 0;
}

int resolve_save(const char *path, SaveLock &lock)
{
    lock.shown = path;
    lock.name.clear();
    lock.resolved.clear();
    lock.fd.reset(-1);
    std::string why;
    int result = resolve_to_folder(path, lock.folder, lock.name, why);
    int error = errno;
    if (result != 0 && (error != ENOENT || lock.name.empty())) {
        lock.name.clear();
        if (!why.empty())
            fail("Cannot open \"%s\": %s", path, why.c_str());
        else
            fail("Cannot open \"%s\": %s.", path, strerror(error));
        errno = error;
        return -1;
    }
    lock.resolved = lock.folder.path == "/" ? "/" + lock.name : lock.folder.path + "/" + lock.name;
    if (result != 0) {
        fail("Cannot open \"%s\": %s.", path, strerror(error));
        errno = error;
        return -1;
    }
    return 0;
}

int copy_resolution(const SaveLock &from, SaveLock &to)
{
    if (copy_save_folder(from.folder, to.folder) != 0)
        return -1;
    to.shown = from.shown;
    to.name = from.name;
    to.resolved = from.resolved;
    to.fd.reset(-1);
    return 0;
}

// Opens the file of lock, read-write where this user may write it. Returns
// 0 with lock.fd, lock.st and lock.writable set, or -1 with the reason recorded.
static int open_file_of(SaveLock &lock)
{
    const char *path = lock.shown.c_str();
    // Read-only first: a FIFO or a device at the name is refused before it
    // is ever opened for writing.
    OwnedFd fd(open_for_lock(lock.folder, lock.name.c_str(), false));
    if (fd.get() < 0 && errno == ELOOP)
        errno = EINVAL;  // a link put at the resolved name: not the file resolved
    if (fd.get() < 0 && errno == EINVAL)
        return fail("\"%s\" is not a regular file.", path);
    if (fd.get() < 0)
        return fail("Cannot open \"%s\": %s.", path, strerror(errno));
    if (stat_fd(fd.get(), &lock.st) != 0)
        return fail("Cannot read \"%s\": %s.", path, strerror(errno));
    if (!S_ISREG(lock.st.st_mode)) {
        errno = EINVAL;
        return fail("\"%s\" is not a regular file.", path);
    }
    // Another user may put a file at a free name in a shared sticky folder
    // (a deleted save's): the save's values do not go into it.
    if (protected_in_folder(lock.folder, lock.st.st_uid)) {
        errno = EACCES;
        return fail("\"%s\" belongs neither to you nor to the owner of the sticky folder \"%s\"; it is not "
                    "written (protected_regular).", path, lock.folder.path.c_str());
    }
    // Not writable by this user, a read-only file system, a running program:
    // it is read and compared still; the save then says why it cannot write.
    OwnedFd write(open_for_lock(lock.folder, lock.name.c_str(), true));
    if (write.get() < 0 && errno != EACCES && errno != EPERM && errno != EROFS && errno != ETXTBSY)
        return fail("Cannot open \"%s\": %s.", path, strerror(errno));
    struct stat write_st;
    if (write.get() >= 0 && stat_fd(write.get(), &write_st) != 0)
        return fail("Cannot read \"%s\": %s.", path, strerror(errno));
    // The name may have been given to another file between the two opens.
    lock.writable = write.get() >= 0 && write_st.st_dev == lock.st.st_dev && write_st.st_ino == lock.st.st_ino;
#ifdef _WIN32
    // A write handle held open keeps ReplaceFileW from replacing the file:
    // an in-place write opens its own there.
    lock.fd.reset(fd.release());
#else
    lock.fd.reset(lock.writable ? write.release() : fd.release());
#endif
    return 0;
}

int open_save_unlocked(const char *path, SaveLock &lock)
{
    if (resolve_save(path, lock) != 0)
        return -1;
    return open_file_of(lock);
}

int lock_save_file(const char *path, SaveLock &lock, int wait_ms)
{
    if (resolve_save(path, lock) != 0)
        return -1;
    return lock_resolved_save(lock, wait_ms);
}

int lock_resolved_save(SaveLock &lock, int wait_ms)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    const char *path = lock.shown.c_str();
    lock.displaced.clear();
    lock.damaged = false;
    bool told = false;
    for (;;) {
        if (open_file_of(lock) != 0)
            return -1;
        int locked;
        while ((locked = try_lock_exclusive(lock.fd.get())) != 0 && errno == EWOULDBLOCK
               && Clock::now() < deadline) {
            if (!told && lock_wait_notice)
                lock_wait_notice(lock_holder_text(lock.fd.get()));
            told = true;
            if (lock_wait_given_up && lock_wait_given_up()) {
                lock.fd.reset(-1);
                fail("The wait for the lock on \"%s\" was given up.", path);
                errno = EINTR;
                return -1;
            }
            sleep_ms(SAVE_LOCK_POLL_MS);
        }
        if (locked != 0 && errno == EWOULDBLOCK) {
            std::string holder = lock_holder_text(lock.fd.get());
            lock.fd.reset(-1);
            return fail_busy(path, holder);
        }
        if (locked != 0) {
            int error = errno;
            lock.fd.reset(-1);
            return fail("Cannot lock \"%s\": %s.", path, strerror(error));
        }
        // The run that held the lock may have replaced the file: what counts
        // is the file at the name now, in the folder resolved at the start.
        int named = fd_names_entry(lock.fd.get(), lock.folder, lock.name.c_str());
        if (named < 0) {
            int error = errno;
            lock.fd.reset(-1);
            return fail("Cannot read \"%s\": %s.", path, strerror(error));
        }
        if (named == 1) {
            save_step(STEP_LOCKED);
            return 0;
        }
        lock.fd.reset(-1);
        if (Clock::now() >= deadline)
            return fail_busy(path, "");
    }
}
