// Another program at work on the same save while charedit saves it: a game
// writing a new version, a link repointed. Whatever it does at whichever
// step, its file is kept byte for byte where a user finds it (at its name or
// among the backups), and charedit's values go only into the file it locked.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "backups/backups.h"
#include "savefile/file_lock.h"
#include "savefile/file_ops.h"
#include "savefile/save_file.h"
#include "support/sample_save.h"
#include "support/temp_dir.h"
#include "transaction/save_transaction.h"

namespace {

constexpr uint16_t STEP = 1;                 // what each save adds to slot 0, as --set STR+=1
constexpr size_t LARGE_BACKUP_SIZE = 60000;  // bytes; more than the limit below allows
constexpr rlim_t SIZE_LIMIT = 40960;         // bytes, as ulimit -f 40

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
        unsetenv("XDG_STATE_HOME");
    }
};

std::function<void(SaveStep)> act_at_step;
void step_hook(SaveStep step)
{
    if (act_at_step)
        act_at_step(step);
}

// A save with slot 0 set to first, and a distinct name, so no two fixtures are alike.
std::vector<uint8_t> save_bytes(const char *name, uint16_t first)
{
    SampleSave sample = default_sample();
    sample.name = name;
    sample.values[0] = first;
    return sample_bytes(sample);
}

// The same bytes with slot 0 stepped as the save steps it.
std::vector<uint8_t> stepped(std::vector<uint8_t> bytes)
{
    uint16_t value = (uint16_t)(bytes[VALUE_BLOCK_OFFSET] | bytes[VALUE_BLOCK_OFFSET + 1] << 8);
    value = (uint16_t)(value + STEP);
    bytes[VALUE_BLOCK_OFFSET] = (uint8_t)(value & 0xFF);
    bytes[VALUE_BLOCK_OFFSET + 1] = (uint8_t)(value >> 8);
    return bytes;
}

// Returns true when bytes are at path or in one of its kept backups.
bool findable(const std::string &path, const std::vector<uint8_t> &bytes)
{
    if (read_file(path) == bytes)
        return true;
    std::vector<BackupEntry> entries;
    if (list_backups(path.c_str(), entries) != 0)
        return false;
    for (const BackupEntry &entry : entries)
        if (read_file(entry.path) == bytes)
            return true;
    return false;
}

// Saves path as --set STR+=1 does. Returns what save_transaction returns.
int step_save(const std::string &path)
{
    return save_transaction(path.c_str(), [] {
        value_block[0] = (uint16_t)(value_block[0] + STEP);
        return 0;
    });
}

enum Act {
    NEW_FILE_RENAMED_IN,  // a game writes a new version beside t1.sav and renames it over
    LINK_REPOINTED,       // link.sav now leads to t2.sav
    LINK_REPOINTED_BACK,  // link.sav led to t2.sav for a moment, then to t1.sav again (a new link)
};

enum Mode {
    SAVE,              // --set STR+=1 through link.sav
    SAVE_IN_PLACE,     // the same, t1.sav hard-linked, so written in place
    RESTORE,           // --restore through link.sav
};

struct ActCase {
    const char *what;
    SaveStep step;
    Act act;
    Mode mode;
};

// what                                 step                 act                  mode
const ActCase act_cases[] = {
    {"new_file_after_lock",            STEP_LOCKED,         NEW_FILE_RENAMED_IN, SAVE},
    {"new_file_after_load",            STEP_LOADED,         NEW_FILE_RENAMED_IN, SAVE},
    {"new_file_after_backup",          STEP_BACKED_UP,      NEW_FILE_RENAMED_IN, SAVE},
    {"new_file_before_replace",        STEP_BEFORE_REPLACE, NEW_FILE_RENAMED_IN, SAVE},
    {"link_after_lock",                STEP_LOCKED,         LINK_REPOINTED,      SAVE},
    {"link_after_load",                STEP_LOADED,         LINK_REPOINTED,      SAVE},
    {"link_after_backup",              STEP_BACKED_UP,      LINK_REPOINTED,      SAVE},
    {"link_before_replace",            STEP_BEFORE_REPLACE, LINK_REPOINTED,      SAVE},
    {"link_and_back_after_lock",       STEP_LOCKED,         LINK_REPOINTED_BACK, SAVE},
    {"link_and_back_after_load",       STEP_LOADED,         LINK_REPOINTED_BACK, SAVE},
    {"link_and_back_after_backup",     STEP_BACKED_UP,      LINK_REPOINTED_BACK, SAVE},
    {"link_and_back_before_replace",   STEP_BEFORE_REPLACE, LINK_REPOINTED_BACK, SAVE},
    {"in_place_new_file_after_load",   STEP_LOADED,         NEW_FILE_RENAMED_IN, SAVE_IN_PLACE},
    {"in_place_link_after_load",       STEP_LOADED,         LINK_REPOINTED,      SAVE_IN_PLACE},
    {"restore_new_file_after_lock",    STEP_LOCKED,         NEW_FILE_RENAMED_IN, RESTORE},
    {"restore_new_file_after_backup",  STEP_BACKED_UP,      NEW_FILE_RENAMED_IN, RESTORE},
    {"restore_new_file_before_replace", STEP_BEFORE_REPLACE, NEW_FILE_RENAMED_IN, RESTORE},
    {"restore_link_before_replace",    STEP_BEFORE_REPLACE, LINK_REPOINTED,      RESTORE},
};

std::ostream &operator<<(std::ostream &out, const ActCase &c) { return out << c.what; }
class OtherProgram : public ::testing::TestWithParam<ActCase> {};

TEST_P(OtherProgram, KeepsItsFileAndGetsNoValuesOfOurs)
{
    const ActCase &c = GetParam();
    Fixture f;
    const std::string t1 = f.dir.file("t1.sav"), t2 = f.dir.file("t2.sav"), link = f.dir.file("link.sav");
    const std::vector<uint8_t> first = save_bytes("FIRST", 10), second = save_bytes("SECOND", 20),
                               game = save_bytes("GAME", 30);
    ASSERT_TRUE(write_file(t1, first));
    ASSERT_TRUE(write_file(t2, second));
    ASSERT_EQ(symlink("t1.sav", link.c_str()), 0);
    if (c.mode == SAVE_IN_PLACE) {
        ASSERT_EQ(::link(t1.c_str(), f.dir.file("t1-second-name.sav").c_str()), 0);
    }
    if (c.mode == RESTORE) {
        // A backup to put back: the save keeps first and leaves first stepped.
        ASSERT_EQ(step_save(t1), 0) << transaction_failure_text();
    }
    const std::vector<uint8_t> t1_before = read_file(t1);
    ASSERT_TRUE(write_file(f.dir.file("game.tmp"), game));
    bool acted = false;
    act_at_step = [&](SaveStep step) {
        if (step != c.step || acted)
            return;
        acted = true;
        if (c.act == NEW_FILE_RENAMED_IN) {
            ASSERT_EQ(rename(f.dir.file("game.tmp").c_str(), t1.c_str()), 0);
            return;
        }
        ASSERT_EQ(symlink("t2.sav", f.dir.file("link.tmp").c_str()), 0);
        ASSERT_EQ(rename(f.dir.file("link.tmp").c_str(), link.c_str()), 0);
        if (c.act == LINK_REPOINTED_BACK) {
            ASSERT_EQ(symlink("t1.sav", f.dir.file("link.tmp").c_str()), 0);
            ASSERT_EQ(rename(f.dir.file("link.tmp").c_str(), link.c_str()), 0);
        }
    };
    save_step_seen = step_hook;
    int result;
    if (c.mode == RESTORE) {
        RestoreOutcome outcome;
        std::string used;
        result = restore_transaction(link.c_str(), "", outcome, used);
    } else {
        result = step_save(link);
    }
    save_step_seen = nullptr;
    act_at_step = nullptr;
    const std::string failure = transaction_failure_text();

    ASSERT_TRUE(acted) << "the step was never reached: " << failure;
    EXPECT_EQ(read_file(t2), second) << "values went into a file that was not locked";
    if (c.act == NEW_FILE_RENAMED_IN) {
        EXPECT_EQ(result, -1) << "a save over another program's version reported success";
        EXPECT_NE(failure.find("Another program replaced"), std::string::npos) << failure;
        EXPECT_TRUE(findable(t1, game)) << "the game's version is lost: " << failure;
        EXPECT_EQ(read_file(t1), game) << "the game's version is not at its name";
    } else {
        EXPECT_EQ(result, 0) << failure;
        // The mode writes the file it locked, t1.sav, as it would have without the link's change.
        if (c.mode == RESTORE)
            EXPECT_EQ(read_file(t1), first);
        else
            EXPECT_EQ(read_file(t1), stepped(t1_before));
        EXPECT_TRUE(findable(t1, t1_before)) << "the version the save replaced is in no backup";
    }
    std::vector<std::string> names = f.dir.names();
    for (const std::string &name : names)
        EXPECT_EQ(name.find(".charedit-"), std::string::npos) << "left beside the save: " << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherProgram, ::testing::ValuesIn(act_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// A game that renames its version in just before the replace, when the
// exchange is not offered (an older kernel, some network file systems):
// the check before the rename still sees it.
TEST(OtherProgramWithoutExchange, IsSeenByTheCheckBeforeTheRename)
{
    Fixture f;
    const std::string path = f.dir.file("game.sav");
    const std::vector<uint8_t> game = save_bytes("GAME", 30);
    ASSERT_TRUE(write_file(path, save_bytes("FIRST", 10)));
    ASSERT_TRUE(write_file(f.dir.file("game.tmp"), game));
    file_ops.exchange_at = [](const SaveFolder &, const char *, const char *) {
        errno = EINVAL;
        return -1;
    };
    act_at_step = [&](SaveStep step) {
        if (step == STEP_BEFORE_REPLACE)
            rename(f.dir.file("game.tmp").c_str(), path.c_str());
    };
    save_step_seen = step_hook;
    EXPECT_EQ(step_save(path), -1);
    act_at_step = nullptr;
    EXPECT_EQ(read_file(path), game);
    EXPECT_NE(std::string(transaction_failure_text()).find("Another program replaced"), std::string::npos);
}

// A game that writes yet another version after the exchange took its first
// one out: the newer one stays at the name, the first is kept as a backup.
TEST(OtherProgram, TwoNewVersionsAreBothKept)
{
    Fixture f;
    const std::string path = f.dir.file("game.sav");
    const std::vector<uint8_t> v1 = save_bytes("VERSION1", 31), v2 = save_bytes("VERSION2", 32);
    ASSERT_TRUE(write_file(path, save_bytes("FIRST", 10)));
    ASSERT_TRUE(write_file(f.dir.file("v1.tmp"), v1));
    ASSERT_TRUE(write_file(f.dir.file("v2.tmp"), v2));
    static std::string v2_from, v2_to;
    v2_from = f.dir.file("v2.tmp");
    v2_to = path;
    // The exchange, then at once the game's second rename.
    file_ops.exchange_at = [](const SaveFolder &folder, const char *from, const char *to) {
        int result = system_file_ops.exchange_at(folder, from, to);
        if (result == 0 && !v2_from.empty()) {
            rename(v2_from.c_str(), v2_to.c_str());
            v2_from.clear();
        }
        return result;
    };
    act_at_step = [&](SaveStep step) {
        if (step == STEP_BEFORE_REPLACE)
            rename(f.dir.file("v1.tmp").c_str(), path.c_str());
    };
    save_step_seen = step_hook;
    EXPECT_EQ(step_save(path), -1);
    act_at_step = nullptr;
    const std::string failure = transaction_failure_text();
    EXPECT_EQ(read_file(path), v2);
    EXPECT_TRUE(findable(path, v1)) << failure;
    EXPECT_NE(failure.find("is kept as"), std::string::npos) << failure;
    for (const std::string &name : f.dir.names())
        EXPECT_EQ(name.find(".charedit-"), std::string::npos) << "left beside the save: " << name;
}

} // namespace
