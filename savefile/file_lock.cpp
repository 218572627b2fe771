#include "file_lock.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "save_failure.h"

void (*lock_wait_notice)(const std::string &holder) = nullptr;

std::string lock_holder_text(int) { return ""; }

// Says that another run holds the lock. Returns -1 with errno EWOULDBLOCK.
static int fail_busy(const char *path)
{
    save_fail("Another charedit run is saving \"%s\"; try again once it has ended.", path);
    errno = EWOULDBLOCK;
    return -1;
}

int lock_save_file(const char *path, SaveLock &lock, int wait_ms)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        OwnedFd fd(open_for_lock(path));
        if (fd.get() < 0)
            return save_fail("Cannot open \"%s\": %s.", path, strerror(errno));
        struct stat st;
        if (retry_interrupted([&] { return file_ops.stat_fd(fd.get(), &st); }) != 0)
            return save_fail("Cannot read \"%s\": %s.", path, strerror(errno));
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return save_fail("\"%s\" is not a regular file.", path);
        }
        int locked;
        bool noticed = false;
        while ((locked = try_lock_exclusive(fd.get())) != 0 && errno == EWOULDBLOCK
               && Clock::now() < deadline) {
            if (!noticed && lock_wait_notice)
                lock_wait_notice(lock_holder_text(fd.get()));
            noticed = true;
            sleep_ms(SAVE_LOCK_POLL_MS);
        }
        if (locked != 0 && errno == EWOULDBLOCK)
            return fail_busy(path);
        if (locked != 0)
            return save_fail("Cannot lock \"%s\": %s.", path, strerror(errno));
        // The run that held the lock may have replaced the file: what counts
        // is the file the path names now.
        if (fd_names_path(fd.get(), path)) {
            lock.fd.reset(fd.release());
            lock.st = st;
            return 0;
        }
        if (Clock::now() >= deadline)
            return fail_busy(path);
    }
}
