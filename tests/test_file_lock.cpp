// One run at a time saves a file: the lock waits for another holder, gives up
// with one line, and follows a file that the holder replaced.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "savefile/file_lock.h"
#include "savefile/save_file.h"
#include "support/temp_dir.h"

namespace {

constexpr int SHORT_WAIT_MS = 150;  // a wait that the holder outlasts
constexpr int LONG_WAIT_MS = 20000; // a wait that outlasts the holder
constexpr int HOLD_MS = 300;        // how long a holder keeps the lock before it lets go

// Opens path and takes the lock on it the way another run would.
int hold_lock(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
}

// True when another descriptor cannot take the lock on path now.
bool is_locked(const std::string &path)
{
    OwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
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

TEST(FileLock, GivesUpWithOneLineWhileAnotherRunHoldsIt)
{
    TempDir dir;
    const std::string path = dir.file("game.sav");
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(100, 1)));
    OwnedFd holder(hold_lock(path));
    SaveLock lock;
    EXPECT_EQ(lock_save_file(path.c_str(), lock, SHORT_WAIT_MS), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(std::string(save_failure_text()),
              "Another charedit run is saving \"" + path + "\"; try again once it has ended.");
    EXPECT_LT(lock.fd.get(), 0);
}

TEST(FileLock, WaitsForTheHolderToLetGo)
{
    TempDir dir;
    const std::string path = dir.file("game.sav");
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(100, 1)));
    int holder = hold_lock(path);
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(HOLD_MS));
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
    std::thread save([&, holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(HOLD_MS));
        rename(replacement.c_str(), path.c_str());
        close(holder);
    });
    SaveLock lock;
    int result = lock_save_file(path.c_str(), lock, LONG_WAIT_MS);
    save.join();
    ASSERT_EQ(result, 0) << save_failure_text();
    EXPECT_EQ(lock.st.st_ino, new_st.st_ino);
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
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (c.what == std::string("folder")) {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    SaveLock lock;
    EXPECT_EQ(lock_save_file(path.c_str(), lock, SHORT_WAIT_MS), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_NE(std::string(save_failure_text()).find(c.text), std::string::npos) << save_failure_text();
}

INSTANTIATE_TEST_SUITE_P(Cases, LockRefuses, ::testing::ValuesIn(refused_cases),
                         [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.what); });

}  // namespace
