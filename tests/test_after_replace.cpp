// A save or restore that fails once the file at the name holds the new
// content (its folder not flushed, the file taken out not checked, an
// in-place write whose flush fails) has still been done: the run succeeds
// with a warning that says so, and the version it replaced stays among the
// backups. A failure that leaves the file as it was says that, never
// "damaged"; a damaged file is always given the command that mends it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "backups/backups.h"
#include "savefile/failure.h"
#include "savefile/file_lock.h"
#include "savefile/file_ops.h"
#include "savefile/save_file.h"
#include "savefile/save_decision.h"
#include "support/sample_save.h"
#include "support/stepped_save.h"
#include "support/temp_dir.h"
#include "text/shell_words.h"
#include "transaction/save_transaction.h"

namespace {


// A private state folder for the backups, and the seams put back afterwards.
struct Fixture {
    TempDir state, dir;
    Fixture()
    {
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        unsetenv("CHAREDIT_BACKUPS");
        backups_skipped = false;
    }
    ~Fixture()
    {
        file_ops = system_file_ops;
        save_step_seen = nullptr;
        backups_skipped = false;
        unsetenv("XDG_STATE_HOME");
    }
};

// The faults, each on one kind of call, from the moment the save's new
// content first reaches the name (the exchange, or the first write into
// the save itself).
bool content_placed;      // the exchange or the first write into the save happened
std::string save_path_of_test;
int fail_error;

std::string path_of_fd(int fd)
{
    char link[64], target[4096] = {};
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return readlink(link, target, sizeof target - 1) > 0 ? target : "";
}

bool is_folder(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

int exchange_noted(const Folder &folder, const char *from, const char *to)
{
    int result = system_file_ops.exchange_at(folder, from, to);
    if (result == 0)
        content_placed = true;
    return result;
}
int place_noted(const Folder &folder, const char *from, const char *to)
{
    int result = system_file_ops.place_at(folder, from, to);
    if (result == 0 && to == save_path_of_test.substr(save_path_of_test.rfind('/') + 1))
        content_placed = true;
    return result;
}
int folder_sync_fails(int fd)
{
    if (content_placed && is_folder(fd)) {
        errno = fail_error;
        return -1;
    }
    return system_file_ops.sync(fd);
}
int check_fails(const Folder &folder, const char *name, struct stat *st)
{
    if (content_placed) {
        errno = fail_error;
        return -1;
    }
    return system_file_ops.stat_at(folder, name, st);
}
// Writes into the save reach it; its flush fails, and so does every write after that.
bool flush_failed;
ssize_t write_until_flush_failed(int fd, const void *buf, size_t count)
{
    if (flush_failed && path_of_fd(fd) == save_path_of_test) {
        errno = fail_error;
        return -1;
    }
    return system_file_ops.write(fd, buf, count);
}
int save_sync_fails(int fd)
{
    if (path_of_fd(fd) == save_path_of_test) {
        flush_failed = true;
        errno = fail_error;
        return -1;
    }
    return system_file_ops.sync(fd);
}
// Every write into the save fails before a byte reaches it.
ssize_t save_write_fails(int fd, const void *buf, size_t count)
{
    if (path_of_fd(fd) == save_path_of_test) {
        errno = fail_error;
        return -1;
    }
    return system_file_ops.write(fd, buf, count);
}
// Half of the first write into the save reaches it, then every write fails.
int writes_into_save;
ssize_t save_write_tears(int fd, const void *buf, size_t count)
{
    if (path_of_fd(fd) != save_path_of_test)
        return system_file_ops.write(fd, buf, count);
    if (writes_into_save++ == 0 && count > 1)
        return system_file_ops.write(fd, buf, count / 2);
    errno = fail_error;
    return -1;
}

// The contents of path's kept backups.
std::vector<std::vector<uint8_t>> kept_contents(const std::string &path)
{
    std::vector<BackupEntry> entries;
    std::vector<std::vector<uint8_t>> out;
    if (list_backups(path.c_str(), entries) == 0)
        for (const BackupEntry &entry : entries)
            out.push_back(read_file(entry.path));
    return out;
}

bool kept(const std::string &path, const std::vector<uint8_t> &bytes)
{
    for (const std::vector<uint8_t> &content : kept_contents(path))
        if (content == bytes)
            return true;
    return false;
}

enum Mode {
    SAVE,             // --set STR+=1
    SAVE_IN_PLACE,    // the same, the save hard-linked
    RESTORE,          // --restore of the newest backup
    RESTORE_IN_PLACE, // the same, the save hard-linked
    RESTORE_DELETED,  // --restore of a deleted save
};

enum Fault {
    FOLDER_FLUSH_FAILS,     // the save's folder cannot be flushed after the exchange
    CHECK_FAILS,            // the file the exchange took out cannot be looked at
    FLUSH_THEN_WRITES_FAIL, // the in-place content's flush fails, and so does putting it back
    WRITES_FAIL,            // no write into the save gets a byte in, the way back neither
};

enum Outcome {
    DONE_WITH_WARNING,  // 0; the file holds the new content; the version replaced is kept
    AS_IT_WAS,          // -1; the file as before, said so; no backup added
};

struct AfterCase {
    const char *what;
    Mode mode;
    Fault fault;
    int error;
    Outcome outcome;
    const char *said;  // part of the warning or failure
};

// what                                mode              fault                   errno   outcome            said
const AfterCase after_cases[] = {
    {"save_folder_flush_fails",        SAVE,             FOLDER_FLUSH_FAILS,     EIO,    DONE_WITH_WARNING, "its folder could not be flushed"},
    {"save_check_fails",               SAVE,             CHECK_FAILS,            EIO,    DONE_WITH_WARNING, "could not be checked"},
    {"restore_folder_flush_fails",     RESTORE,          FOLDER_FLUSH_FAILS,     EIO,    DONE_WITH_WARNING, "its folder could not be flushed"},
    {"restore_check_fails",            RESTORE,          CHECK_FAILS,            ENOMEM, DONE_WITH_WARNING, "could not be checked"},
    {"deleted_restore_flush_fails",    RESTORE_DELETED,  FOLDER_FLUSH_FAILS,     EIO,    DONE_WITH_WARNING, "its folder could not be flushed"},
    {"in_place_save_flush_fails",      SAVE_IN_PLACE,    FLUSH_THEN_WRITES_FAIL, EIO,    DONE_WITH_WARNING, "holds the new values"},
    {"in_place_restore_flush_fails",   RESTORE_IN_PLACE, FLUSH_THEN_WRITES_FAIL, EIO,    DONE_WITH_WARNING, "holds the new values"},
    {"in_place_save_writes_nothing",   SAVE_IN_PLACE,    WRITES_FAIL,            ENOSPC, AS_IT_WAS,         "it is as it was"},
};

std::ostream &operator<<(std::ostream &out, const AfterCase &c) { return out << c.what; }
class AfterTheNewContentIsIn : public ::testing::TestWithParam<AfterCase> {};

TEST_P(AfterTheNewContentIsIn, TheTruthIsToldAndNothingIsLost)
{
    const AfterCase &c = GetParam();
    Fixture f;
    const std::string path = f.dir.file("game.sav");
    const std::vector<uint8_t> first = save_bytes("HERO", 10);
    ASSERT_TRUE(write_file(path, first));
    const bool restore = c.mode == RESTORE || c.mode == RESTORE_IN_PLACE || c.mode == RESTORE_DELETED;
    if (restore) {
        ASSERT_EQ(step_save(path), 0) << failure_text();  // keeps first, the file is first stepped
    }
    if (c.mode == SAVE_IN_PLACE || c.mode == RESTORE_IN_PLACE) {
        ASSERT_EQ(::link(path.c_str(), f.dir.file("second-name.sav").c_str()), 0);
    }
    if (c.mode == RESTORE_DELETED) {
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    const std::vector<uint8_t> before = read_file(path);
    const std::vector<uint8_t> intended = restore ? first : stepped(before);
    const size_t backups_before = kept_contents(path).size();

    content_placed = flush_failed = false;
    save_path_of_test = path;
    fail_error = c.error;
    file_ops.exchange_at = exchange_noted;
    file_ops.place_at = place_noted;
    switch (c.fault) {
    case FOLDER_FLUSH_FAILS: file_ops.sync = folder_sync_fails; break;
    case CHECK_FAILS: file_ops.stat_at = check_fails; break;
    case FLUSH_THEN_WRITES_FAIL:
        file_ops.sync = save_sync_fails;
        file_ops.write = write_until_flush_failed;
        break;
    case WRITES_FAIL: file_ops.write = save_write_fails; break;
    }
    testing::internal::CaptureStderr();
    int result;
    if (restore) {
        RestoreOutcome outcome;
        std::string used;
        result = restore_transaction(path.c_str(), "", outcome, used);
    } else {
        result = step_save(path);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    file_ops = system_file_ops;
    const std::string failure = failure_text();

    if (c.outcome == AS_IT_WAS) {
        EXPECT_EQ(result, -1);
        EXPECT_NE(failure.find(c.said), std::string::npos) << failure;
        EXPECT_EQ(failure.find("damaged"), std::string::npos) << "an unchanged file called damaged: " << failure;
        EXPECT_EQ(read_file(path), before);
        EXPECT_EQ(kept_contents(path).size(), backups_before) << "a backup of an unchanged file stayed";
        return;
    }
    EXPECT_EQ(result, 0) << "a save that is done was reported failed, so a script would run it again: " << failure;
    EXPECT_EQ(read_file(path), intended);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find("do not run it again"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "not one line: " << said;
    if (c.mode != RESTORE_DELETED) {
        EXPECT_TRUE(kept(path, before)) << "the version the save replaced is in no backup: " << said;
    }
    // Nothing kept under a name that the removal of leftovers takes.
    for (const std::string &name : f.dir.names())
        EXPECT_EQ(name.find(".charedit-"), std::string::npos) << "left under a temporary name: " << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, AfterTheNewContentIsIn, ::testing::ValuesIn(after_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// A damaged file (an in-place write torn, and not put back) without any
// backup still gets a command that mends it, and that command does.
TEST(DamagedWithoutBackup, IsGivenTheCommandThatMendsIt)
{
    Fixture f;
    backups_skipped = true;
    const std::string path = f.dir.file("game.sav");
    const std::vector<uint8_t> before = save_bytes("HERO", 10);
    ASSERT_TRUE(write_file(path, before));
    ASSERT_EQ(::link(path.c_str(), f.dir.file("second-name.sav").c_str()), 0);
    save_path_of_test = path;
    fail_error = ENOSPC;
    writes_into_save = 0;
    file_ops.write = save_write_tears;
    // A block with every byte changed, so that half of it written is neither.
    int result = save_transaction(path.c_str(), [] {
        for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
            value_block[slot] = (uint16_t)~value_block[slot];
        return 0;
    });
    file_ops = system_file_ops;
    const std::string failure = failure_text();
    EXPECT_EQ(result, -1);
    EXPECT_NE(failure.find("damaged"), std::string::npos) << failure;
    const size_t from = failure.find("To mend it: " + program_command() + " --restore " + shell_quoted(path) + " --from ");
    ASSERT_NE(from, std::string::npos) << failure;
    // The copy's path is the last word; the test's temporary paths need no quotes.
    const size_t start = failure.find(" --from ", from) + 8;
    const std::string copy = failure.substr(start, failure.find_first_of(" '", start) - start);
    backups_skipped = false;
    RestoreOutcome outcome;
    std::string used;
    ASSERT_EQ(restore_transaction(path.c_str(), copy, outcome, used), 0) << failure_text();
    std::vector<uint8_t> intended = before;
    for (size_t at = 0; at < VALUE_BLOCK_SIZE; at++)
        intended[VALUE_BLOCK_OFFSET + at] = (uint8_t)~before[VALUE_BLOCK_OFFSET + at];
    EXPECT_EQ(read_file(path), intended);
}

} // namespace
