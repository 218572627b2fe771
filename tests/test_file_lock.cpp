// One run at a time saves a file: the lock waits for another holder, gives up
// with one line, and follows a file that the holder replaced.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#endif

#include "savefile/file_lock.h"
#include "savefile/save_file.h"
#include "support/portable.h"
#include "support/temp_dir.h"

namespace {

constexpr int SHORT_WAIT_MS = 150;  // a wait that the holder outlasts
constexpr int LONG_WAIT_MS = 20000; // a wait that outlasts the holder
constexpr int HOLD_MS = 300;        // how long a holder keeps the lock before it lets go

#ifdef _WIN32
// Opens path for reading as another run does: shared for writing and
// deleting, so the file can be replaced while it is open.
int open_shared(const std::string &path)
{
    HANDLE handle = CreateFileW(wide_path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    return handle == INVALID_HANDLE_VALUE ? -1 : _open_osfhandle((intptr_t)handle, _O_RDONLY | _O_BINARY);
}

// Windows' byte-range locks: the program's own, as another run takes them.
int take_lock(int fd) { return try_lock_exclusive(fd); }
#else
int open_shared(const std::string &path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }
int take_lock(int fd) { return flock(fd, LOCK_EX | LOCK_NB); }
#endif

// Opens path and takes the lock on it the way another run would.
int hold_lock(const std::string &path)
{
    int fd = open_shared(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(take_lock(fd), 0);
    return fd;
}

// True when another descriptor cannot take the lock on path now.
bool is_locked(const std::string &path)
{
    OwnedFd fd(open_shared(path));
    return take_lock(fd.get()) != 0 && errno == EWOULDBLOCK;
}

TEST(FileLock, LocksAFreeFileAndLetsGoAtScopeEnd)
{
    TempDir dir;
    const std::string path = dir.file("game.sav");
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(100, 1)));
    {
        SaveLock lock;
        ASSERT_EQ(lock_save_file(path.c_str(), lock, SHORT_WAIT_MS), 0) << save_failure_text();
        EXPECT_TRUE(S_ISREG(lock.st.st_mode));
        EXPECT_TRUE(is_locked(path));
    }
    EXPECT_FALSE(is_locked(path));
}

// Who holds the lock in the holder cases.
enum HolderKind {
    CHAREDIT_HOLDER,  // a process named charedit
    PROGRAM_HOLDER,   // a process of another name
    GONE_HOLDER,      // the process that took it ended; its child keeps the descriptor
};

struct HolderCase {
    const char *what;
    HolderKind kind;
    const char *text;  // the failure text, %d the holder's process id, %s the path
};

const HolderCase holder_cases[] = {
    // what             kind             failure text
    {"another_run",     CHAREDIT_HOLDER, "Another charedit run (process %d) is saving \"%s\"; try again once it has ended."},
    {"another_program", PROGRAM_HOLDER,  "Another program (process %d, game) holds the lock on \"%s\"; try again once it has ended."},
    {"holder_unknown",  GONE_HOLDER,     "Another run or program is saving \"%s\"; try again once it has ended."},
};

std::ostream &operator<<(std::ostream &out, const HolderCase &c) { return out << c.what; }

class LockHolder : public ::testing::TestWithParam<HolderCase> {};

std::vector<std::string> wait_notices;

#ifndef _WIN32
// Takes the lock on path in a child process as c says; the child holds it
// until killed. Returns the pid of the process that took it, with the one
// to kill in *keeper.
pid_t hold_in_child(const std::string &path, HolderKind kind, pid_t *keeper)
{
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_NAME, kind == CHAREDIT_HOLDER ? "charedit" : "game", 0, 0, 0);
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(1);
        pid_t taker = getpid();
        if (kind == GONE_HOLDER && fork() != 0)
            _exit(0);  // the grandchild keeps the lock
        pid_t me = getpid();
        (void)!write(ready[1], &taker, sizeof taker);
        (void)!write(ready[1], &me, sizeof me);
        pause();
        _exit(0);
    }
    pid_t taker = -1;
    EXPECT_EQ(read(ready[0], &taker, sizeof taker), (ssize_t)sizeof taker);
    EXPECT_EQ(read(ready[0], keeper, sizeof *keeper), (ssize_t)sizeof *keeper);
    close(ready[0]);
    close(ready[1]);
    if (kind == GONE_HOLDER)
        waitpid(child, nullptr, 0);
    return taker;
}
#endif

// The busy message says who holds the lock, where the system tells it, and
// the wait's notice is given once with the same holder.
TEST_P(LockHolder, IsNamedInTheBusyMessage)
{
    const HolderCase &c = GetParam();
#ifdef _WIN32
    if (c.kind != GONE_HOLDER)
        GTEST_SKIP() << "Windows does not tell which process holds a byte-range lock: no holder is named there";
#endif
    TempDir dir;
    const std::string path = dir.file("game.sav");
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(100, 1)));
#ifdef _WIN32
    // A holder that cannot be named: another handle of this process.
    int holder = hold_lock(path);
    pid_t taker = -1;
#else
    pid_t keeper = -1;
    pid_t taker = hold_in_child(path, c.kind, &keeper);
#endif
    wait_notices.clear();
    lock_wait_notice = [](const std::string &holder) { wait_notices.push_back(holder); };
    SaveLock lock;
    int result = lock_save_file(path.c_str(), lock, SHORT_WAIT_MS);
    int error = errno;
    lock_wait_notice = nullptr;
#ifdef _WIN32
    close(holder);
#else
    kill(keeper, SIGKILL);
    waitpid(keeper, nullptr, 0);
#endif

    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EWOULDBLOCK);
    char expected[1024];
    if (c.kind == GONE_HOLDER)
        snprintf(expected, sizeof expected, c.text, path.c_str());
    else
        snprintf(expected, sizeof expected, c.text, (int)taker, path.c_str());
    EXPECT_EQ(std::string(save_failure_text()), expected);
    EXPECT_LT(lock.fd.get(), 0);
    ASSERT_EQ(wait_notices.size(), 1u) << "the notice is given once, when the wait begins";
    EXPECT_EQ(wait_notices[0], c.kind == CHAREDIT_HOLDER ? "another charedit run (process " + std::to_string(taker) + ")"
                               : c.kind == PROGRAM_HOLDER ? "another program (process " + std::to_string(taker) + ", game)"
                                                          : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LockHolder, ::testing::ValuesIn(holder_cases),
                         [](const ::testing::TestParamInfo<HolderCase> &info) { return std::string(info.param.what); });

TEST(FileLock, WaitsForTheHolderToLetGo)
{
    TempDir dir;
    const std::string path = dir.file("game.sav");
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(100, 1)));
    int holder = hold_lock(path);
    Thread release([holder] {
        sleep_ms_for_test(HOLD_MS);
        close(holder);
    });
    SaveLock lock;
    int result = lock_save_file(path.c_str(), lock, LONG_WAIT_MS);
    release.join();
    ASSERT_EQ(result, 0) << save_failure_text();
    EXPECT_TRUE(is_locked(path));
}

// The holder saved by renaming a new file over the old one: the waiter must
// lock the new file, or two runs would each hold "the" lock.
TEST(FileLock, FollowsAFileReplacedWhileWaiting)
{
    TempDir dir;
    const std::string path = dir.file("game.sav");
    const std::string replacement = dir.file("new.sav");
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(100, 1)));
    ASSERT_TRUE(write_file(replacement, std::vector<uint8_t>(100, 2)));
    struct stat new_st;
    ASSERT_EQ(stat(replacement.c_str(), &new_st), 0);
    int holder = hold_lock(path);
    game_rename_refused = false;
    Thread save([&, holder] {
        sleep_ms_for_test(HOLD_MS);
        game_renames(replacement, path);
        close(holder);
    });
    SaveLock lock;
    int result = lock_save_file(path.c_str(), lock, LONG_WAIT_MS);
    save.join();
    CHECK_GAME_RENAME();
    ASSERT_EQ(result, 0) << save_failure_text();
#ifndef _WIN32  // the runtime's stat has no file numbers
    EXPECT_EQ(lock.st.st_ino, new_st.st_ino);
#endif
    uint8_t first = 0;
    ASSERT_EQ(lseek(lock.fd.get(), 0, SEEK_SET), 0);
    ASSERT_EQ(read(lock.fd.get(), &first, 1), 1);
    EXPECT_EQ(first, 2) << "the lock is on the replaced file";
    EXPECT_TRUE(is_locked(path));
}

struct RefusedCase {
    const char *what;
    int error;
    const char *text;
};

const RefusedCase refused_cases[] = {
    // what        errno    failure text contains
    {"missing",    ENOENT,  "No such file"},
    {"fifo",       EINVAL,  "is not a regular file"},
    {"folder",     EINVAL,  "is not a regular file"},
};

std::ostream &operator<<(std::ostream &out, const RefusedCase &c) { return out << c.what; }

class LockRefuses : public ::testing::TestWithParam<RefusedCase> {};

// Neither hangs on a FIFO nor locks what cannot be a save.
TEST_P(LockRefuses, WhatIsNoSave)
{
    const RefusedCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("game.sav");
    if (c.what == std::string("fifo")) {
        if (make_fifo(path) != 0)
            GTEST_SKIP() << "cannot make a FIFO on this system: " << strerror(errno);
    } else if (c.what == std::string("folder")) {
        ASSERT_EQ(make_folder(path), 0);
    }
    SaveLock lock;
    EXPECT_EQ(lock_save_file(path.c_str(), lock, SHORT_WAIT_MS), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_NE(std::string(save_failure_text()).find(c.text), std::string::npos) << save_failure_text();
}

INSTANTIATE_TEST_SUITE_P(Cases, LockRefuses, ::testing::ValuesIn(refused_cases),
                         [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.what); });

}  // namespace
