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

#include "savefile/failure.h"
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
        ASSERT_EQ(lock_save_file(path.c_str(), lock, SHORT_WAIT_MS), 0) << failure_text();
        EXPECT_TRUE(S_ISREG(lock.st.st_mode));
        EXPECT_TRUE(is_locked(path));
    }
    EXPECT_FALSE(is_locked(path));
}

// Who holds the lock in the holder cases.
enum HolderKind {
    CHAREDIT_HOLDER,  // a process whose executable is named charedit
    NAMED_CHAREDIT,   // another program that calls itself charedit
    PROGRAM_HOLDER,   // a process of another name
    NEWLINE_HOLDER,   // a process whose name holds a newline
    GONE_HOLDER,      // the process that took it ended; its child keeps the descriptor
};

struct HolderCase {
    const char *what;
    HolderKind kind;
    const char *text;    // the failure text, %d the holder's process id, %s the path
    const char *notice;  // what the wait's notice is given, %d the holder's process id
};

const HolderCase holder_cases[] = {
    // what             kind             failure text, notice
    {"another_run",     CHAREDIT_HOLDER, "Another charedit run (process %d) is saving \"%s\"; try again once it has ended.",
                                         "another charedit run (process %d)"},
    {"named_charedit",  NAMED_CHAREDIT,  "Another program (process %d, charedit) holds the lock on \"%s\"; try again once it has ended.",
                                         "another program (process %d, charedit)"},
    {"another_program", PROGRAM_HOLDER,  "Another program (process %d, game) holds the lock on \"%s\"; try again once it has ended.",
                                         "another program (process %d, game)"},
    {"newline_in_name", NEWLINE_HOLDER,  "Another program (process %d, ga\nme) holds the lock on \"%s\"; try again once it has ended.",
                                         "another program (process %d, ga\nme)"},
    {"holder_unknown",  GONE_HOLDER,     "Another run or program is saving \"%s\"; try again once it has ended.",
                                         ""},
};

std::ostream &operator<<(std::ostream &out, const HolderCase &c) { return out << c.what; }

class LockHolder : public ::testing::TestWithParam<HolderCase> {};

std::vector<std::string> wait_notices;

#ifndef _WIN32
constexpr const char *WAITING_PROGRAM = "/bin/sleep";  // copied as charedit: an executable of that name
constexpr int EXEC_WAIT_TRIES = 500;                       // 2 ms apart: the child's exec done

// The executable of process pid, or "".
std::string executable_of(pid_t pid)
{
    char target[4096];
    ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, (size_t)length) : "";
}

// Takes the lock on path in a child process as c says; the child holds it
// until killed. Returns the pid of the process that took it, with the one
// to kill in *keeper.
pid_t hold_in_child(const std::string &path, HolderKind kind, pid_t *keeper)
{
    // Our runs are told by their executable, so the run is a program of that name.
    const std::string charedit = path + ".bin/charedit";
    if (kind == CHAREDIT_HOLDER) {
        EXPECT_EQ(mkdir((path + ".bin").c_str(), 0700), 0);
        EXPECT_TRUE(write_file(charedit, read_file(WAITING_PROGRAM)));
        EXPECT_EQ(chmod(charedit.c_str(), 0700), 0);
    }
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_NAME, kind == NAMED_CHAREDIT ? "charedit" : kind == NEWLINE_HOLDER ? "ga\nme" : "game", 0, 0, 0);
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(1);
        pid_t taker = getpid();
        if (kind == GONE_HOLDER && fork() != 0)
            _exit(0);  // the grandchild keeps the lock
        pid_t me = getpid();
        (void)!write(ready[1], &taker, sizeof taker);
        (void)!write(ready[1], &me, sizeof me);
        if (kind == CHAREDIT_HOLDER)
            execl(charedit.c_str(), "charedit", "1000", (char *)nullptr);  // keeps the locked descriptor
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
    for (int i = 0; kind == CHAREDIT_HOLDER && executable_of(taker) != charedit && i < EXEC_WAIT_TRIES; i++)
        usleep(2000);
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
    EXPECT_EQ(std::string(failure_text()), expected);
    EXPECT_LT(lock.fd.get(), 0);
    ASSERT_EQ(wait_notices.size(), 1u) << "the notice is given once, when the wait begins";
    snprintf(expected, sizeof expected, c.notice, (int)taker);
    EXPECT_EQ(wait_notices[0], expected);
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
    ASSERT_EQ(result, 0) << failure_text();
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
    ASSERT_EQ(result, 0) << failure_text();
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
    EXPECT_NE(std::string(failure_text()).find(c.text), std::string::npos) << failure_text();
}

INSTANTIATE_TEST_SUITE_P(Cases, LockRefuses, ::testing::ValuesIn(refused_cases),
                         [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.what); });

// The path is walked by the program: links followed as the system follows
// them, and the folder, name and full path found are those of the file.
#ifndef _WIN32  // links and the path walk of POSIX; Windows has its own resolution
struct ResolveCase {
    const char *what;
    const char *given;     // relative to the test's folder (its working folder)
    int error;             // 0, or what resolve_save fails with
    const char *resolved;  // the full path found, relative to the folder; null: none
};

const ResolveCase resolve_cases[] = {
    // what                     given                   error    resolved
    {"plain_relative",          "game.sav",             0,       "game.sav"},
    {"dots_on_the_way",         "./sub/../game.sav",    0,       "game.sav"},
    {"link_chain",              "chain.sav",            0,       "game.sav"},
    {"link_to_a_folder",        "folder-link/in.sav",   0,       "sub/in.sav"},
    {"dot_dot_after_a_link",    "folder-link/../game.sav", 0,    "game.sav"},
    {"missing_file",            "new.sav",              ENOENT,  "new.sav"},
    {"last_link_leads_nowhere", "dangling.sav",         ENOENT,  "dangling.sav"},
    {"missing_folder",          "nowhere/game.sav",     ENOENT,  nullptr},
    {"file_as_a_folder",        "game.sav/x",           ENOTDIR, nullptr},
    {"trailing_slash",          "game.sav/",            ENOTDIR, nullptr},
    {"link_loop",               "loop-a.sav",           ELOOP,   nullptr},
    {"a_folder_itself",         "sub/..",               EISDIR,  nullptr},
};

std::ostream &operator<<(std::ostream &out, const ResolveCase &c) { return out << c.what; }

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, FindsTheFileOnce)
{
    const ResolveCase &c = GetParam();
    TempDir dir;
    char real[4096];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    ASSERT_TRUE(write_file(dir.file("game.sav"), std::vector<uint8_t>(100, 1)));
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_TRUE(write_file(dir.file("sub/in.sav"), std::vector<uint8_t>(100, 2)));
    ASSERT_EQ(symlink("game.sav", dir.file("first.sav").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("first.sav").c_str(), dir.file("chain.sav").c_str()), 0);
    ASSERT_EQ(symlink("sub", dir.file("folder-link").c_str()), 0);
    ASSERT_EQ(symlink("sub/none.sav", dir.file("dangling.sav").c_str()), 0);
    ASSERT_EQ(symlink("loop-b.sav", dir.file("loop-a.sav").c_str()), 0);
    ASSERT_EQ(symlink("loop-a.sav", dir.file("loop-b.sav").c_str()), 0);
    char *before = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    SaveLock found;
    int result = resolve_save(c.given, found);
    int error = errno;
    ASSERT_EQ(chdir(before), 0);
    free(before);

    EXPECT_EQ(result, c.error == 0 ? 0 : -1) << failure_text();
    if (c.error != 0) {
        EXPECT_EQ(error, c.error) << failure_text();
    }
    EXPECT_EQ(found.resolved, c.resolved ? std::string(real) + "/" + c.resolved : "");
    if (c.resolved) {
        EXPECT_GE(found.folder.fd.get(), 0);
        EXPECT_EQ(found.folder.path + "/" + found.name, found.resolved);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Resolve, ::testing::ValuesIn(resolve_cases),
                         [](const ::testing::TestParamInfo<ResolveCase> &info) { return std::string(info.param.what); });

#endif
}  // namespace

#ifndef _WIN32  // a child process holds the lock
static int given_up_asks = 0;

// A wait whose caller gives it up (the window at a signal) ends at the next
// try, without the lock and with EINTR, not when the wait's time is over.
TEST(LockWait, GivenUpEndsAtTheNextTry)
{
    constexpr int ASKS_BEFORE_GIVING_UP = 3;
    constexpr int LONG_WAIT_MS = 2000;  // far more tries than the asks above
    TempDir dir;
    const std::string path = dir.file("game.sav");
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(100, 1)));
    pid_t keeper = -1;
    hold_in_child(path, PROGRAM_HOLDER, &keeper);
    given_up_asks = 0;
    lock_wait_given_up = [] { return ++given_up_asks == ASKS_BEFORE_GIVING_UP; };
    SaveLock lock;
    int result = lock_save_file(path.c_str(), lock, LONG_WAIT_MS);
    int error = errno;
    lock_wait_given_up = nullptr;
    kill(keeper, SIGKILL);
    waitpid(keeper, nullptr, 0);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EINTR);
    EXPECT_EQ(given_up_asks, ASKS_BEFORE_GIVING_UP);
    EXPECT_LT(lock.fd.get(), 0);
    EXPECT_NE(std::string(failure_text()).find("was given up"), std::string::npos) << failure_text();
}
#endif
