// The window's edits: only the slots changed in the window reach the file,
// under the lock onto the file as it is then, and edits that cannot reach
// it are kept as a complete save that --restore --from puts back.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backups/backups.h"
#include "catalogue/character.h"
#include "edits/window_edits.h"
#include "savefile/failure.h"
#include "savefile/save_file.h"
#include "support/portable.h"
#include "support/sample_save.h"
#include "support/temp_dir.h"
#include "text/shell_words.h"
#include "transaction/save_transaction.h"

namespace {

struct MergeCase {
    const char *what;
    uint16_t loaded, window, disk;
    uint16_t merged;
    bool clash;
};

const MergeCase merge_cases[] = {
    // what                            loaded window disk  merged clash
    {"untouched_keeps_the_disk",       10,    10,    10,   10,    false},
    {"other_program_change_stays",     10,    10,    999,  999,   false},
    {"window_edit_goes_in",            10,    11,    10,   11,    false},
    {"both_to_the_same_value",         10,    11,    11,   11,    false},
    {"both_changed_window_wins",       10,    11,    999,  11,    true},
    {"wrapped_edit_goes_in",           0,     0xFFFF, 0,   0xFFFF, false},
};

class MergeEdits : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeEdits, TakeOnlyTheWindowsChangedSlots)
{
    const MergeCase &c = GetParam();
    ValueBlock loaded, window, disk;
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        loaded[slot] = window[slot] = disk[slot] = (uint16_t)(slot * 3);
    const size_t slot = 42;
    loaded[slot] = c.loaded;
    window[slot] = c.window;
    disk[slot] = c.disk;
    disk[7] = 777;  // another program's change elsewhere
    std::vector<SlotClash> clashes = merge_edits(loaded, window, disk);
    EXPECT_EQ(disk[slot], c.merged);
    EXPECT_EQ(disk[7], 777);
    for (size_t other = 0; other < VALUE_SLOT_COUNT; other++)
        if (other != slot && other != 7) {
            EXPECT_EQ(disk[other], (uint16_t)(other * 3)) << "slot " << other;
        }
    ASSERT_EQ(clashes.size(), c.clash ? 1u : 0u);
    if (c.clash) {
        EXPECT_EQ(clashes[0].slot, slot);
        EXPECT_EQ(clashes[0].window_value, c.window);
        EXPECT_EQ(clashes[0].other_value, c.disk);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeEdits, ::testing::ValuesIn(merge_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// A sample save in its own folder and state folder, loaded as the window loads it.
class WindowEdits : public ::testing::Test {
protected:
    SavedVariable saved_state_home{STATE_HOME_VARIABLE};
    TempDir dir;
    std::string path = dir.file("game.sav");
    std::string state = dir.file("state");
    std::vector<uint8_t> original;

    void SetUp() override
    {
        setenv(STATE_HOME_VARIABLE, state.c_str(), 1);
        unsetenv("CHAREDIT_BACKUPS");
        backups_skipped = false;
        ASSERT_EQ(write_sample(path, default_sample()), 0);
        original = read_file(path);
        ASSERT_EQ(open_character_file(path.c_str()), 0);
        ASSERT_EQ(load_character(), 0);
        remember_loaded_character();
    }

    // Sets slot in the file as another program would, in place.
    void set_on_disk(size_t slot, uint16_t value)
    {
        std::vector<uint8_t> bytes = read_file(path);
        bytes[VALUE_BLOCK_OFFSET + 2 * slot] = (uint8_t)(value & 0xFF);
        bytes[VALUE_BLOCK_OFFSET + 2 * slot + 1] = (uint8_t)(value >> 8);
        ASSERT_TRUE(write_file(path, bytes));
    }

    static uint16_t slot_in(const std::vector<uint8_t> &bytes, size_t slot)
    {
        return (uint16_t)(bytes[VALUE_BLOCK_OFFSET + 2 * slot] | bytes[VALUE_BLOCK_OFFSET + 2 * slot + 1] << 8);
    }

    // The one kept copy of unsaved edits, checked as --backups lists it.
    std::string kept_copy()
    {
        std::vector<BackupEntry> entries;
        EXPECT_EQ(list_backups(path.c_str(), entries), 0) << failure_text();
        std::string found;
        for (const BackupEntry &e : entries)
            if (e.unsaved_edits) {
                EXPECT_TRUE(found.empty()) << "two kept copies";
                found = e.path;
            }
        return found;
    }
};

TEST_F(WindowEdits, NoEditIsNoEdit)
{
    EXPECT_FALSE(window_has_edits());
    value_block[16]++;
    EXPECT_TRUE(window_has_edits());
    value_block[16]--;
    EXPECT_FALSE(window_has_edits());
}

TEST_F(WindowEdits, AnotherProgramsChangeMeanwhileStays)
{
    set_on_disk(1, 999);      // DEX, by --set while the window is open
    value_block[16] = 251;    // the window's edit
    set_on_disk(0, 50);       // STR, changed by both
    value_block[0] = 60;
    ASSERT_EQ(save_window_edits(nullptr), 0) << failure_text();
    std::vector<uint8_t> now = read_file(path);
    EXPECT_EQ(slot_in(now, 1), 999);
    EXPECT_EQ(slot_in(now, 16), 251);
    EXPECT_EQ(slot_in(now, 0), 60);
    for (size_t i = 0; i < now.size(); i++)
        if (i < VALUE_BLOCK_OFFSET || i >= VALUE_BLOCK_OFFSET + VALUE_BLOCK_SIZE) {
            ASSERT_EQ(now[i], original[i]) << "byte " << i;
        }
    EXPECT_EQ(value_block[1], slot_in(original, 1)) << "the window's block stays its own";
}

TEST_F(WindowEdits, AnotherCharactersFileIsNotWritten)
{
    std::vector<uint8_t> other = original;
    memcpy(&other[NAME_OFFSET], "SOMEONE ELSE\0\0", NAME_LENGTH);
    ASSERT_TRUE(write_file(path, other));
    value_block[16] = 251;
    ASSERT_EQ(save_window_edits(nullptr), -1);
    EXPECT_NE(strstr(failure_text(), "another character"), nullptr) << failure_text();
    EXPECT_EQ(read_file(path), other);
    // Kept onto the file as loaded, not onto the other character's.
    std::string text;
    ASSERT_EQ(keep_window_edits(text), 0) << text;
    std::vector<uint8_t> kept = read_file(kept_copy());
    std::vector<uint8_t> expected = original;
    expected[VALUE_BLOCK_OFFSET + 32] = 251;
    expected[VALUE_BLOCK_OFFSET + 33] = 0;
    EXPECT_EQ(kept, expected);
}

// The kept copy is the file as it is with the edits in (or the file as
// loaded when it is gone), listed as unsaved edits, never pruned, and put
// in by --restore --from.
TEST_F(WindowEdits, KeptEditsAreACompleteSaveThatRestores)
{
    setenv("CHAREDIT_BACKUPS", "0", 1);  // kept even when no backups are wanted
    set_on_disk(1, 999);
    value_block[16] = 251;
    std::string text;
    ASSERT_EQ(keep_window_edits(text), 0) << text;
    const std::string kept = kept_copy();
    ASSERT_FALSE(kept.empty());
    const std::string name = base_name(kept);
    EXPECT_NE(text.find(program_command() + " --restore " + shell_quoted(path) + " --from " + name), std::string::npos)
        << text;
    std::vector<uint8_t> expected = read_file(path);
    expected[VALUE_BLOCK_OFFSET + 32] = 251;
    expected[VALUE_BLOCK_OFFSET + 33] = 0;
    EXPECT_EQ(read_file(kept), expected);

    // A later save with backups pruned to one leaves it.
    setenv("CHAREDIT_BACKUPS", "1", 1);
    for (uint16_t value : {1, 2, 3}) {
        auto set_int = [&] {
            if (load_save_file() != 0)
                return -1;
            value_block[2] = value;
            return 0;
        };
        ASSERT_EQ(save_transaction(path.c_str(), set_int), 0) << failure_text();
    }
    std::vector<uint8_t> last_saved = read_file(path);
    ASSERT_EQ(access(kept.c_str(), F_OK), 0) << "pruned";
    // Without --from, restore takes a version, not the unsaved edits.
    RestoreOutcome outcome;
    std::string used;
    ASSERT_EQ(restore_transaction(path.c_str(), "", outcome, used), 0) << failure_text();
    EXPECT_NE(used, kept);
    EXPECT_NE(read_file(path), last_saved);
    ASSERT_EQ(restore_transaction(path.c_str(), name, outcome, used), 0) << failure_text();
    EXPECT_EQ(read_file(path), expected);
}

// Kept edits newer than every backup: a restore without --from still puts
// back the newest version of the file, not the edits.
TEST_F(WindowEdits, RestoreWithoutFromSkipsKeptEdits)
{
    auto set_int = [] {
        if (load_save_file() != 0)
            return -1;
        value_block[2] = 7;
        return 0;
    };
    ASSERT_EQ(save_transaction(path.c_str(), set_int), 0) << failure_text();
    ASSERT_EQ(load_character(), 0);
    remember_loaded_character();
    value_block[16] = 251;
    std::string text;
    ASSERT_EQ(keep_window_edits(text), 0) << text;
    RestoreOutcome outcome;
    std::string used;
    ASSERT_EQ(restore_transaction(path.c_str(), "", outcome, used), 0) << failure_text();
    EXPECT_NE(used, kept_copy());
    EXPECT_EQ(read_file(path), original);
}

// No backup folder to be had: the message itself carries the edits, as the
// command that makes them again.
TEST_F(WindowEdits, EditsThatCannotBeKeptAreInTheMessage)
{
#ifdef _WIN32
    GTEST_SKIP() << "the command it expects is quoted for a POSIX shell; cmd.exe's quoting is checked end to end under Wine";
#endif
    const std::string not_a_folder = dir.file("not-a-folder");
    ASSERT_TRUE(write_file(not_a_folder, {'x'}));
    setenv(STATE_HOME_VARIABLE, (not_a_folder + "/state").c_str(), 1);
    value_block[16] = 251;     // the second BATTLE, entry 13
    value_block[0] = 0xFFFF;   // STR, entry 0
    std::string text;
    ASSERT_EQ(keep_window_edits(text), -1);
    EXPECT_NE(text.find(program_command() + " --set '#0=-1' --set '#13=251' " + shell_quoted(path) + " makes them again."),
              std::string::npos) << text;
}

TEST_F(WindowEdits, GoneFileKeepsTheEditsOntoTheFileAsLoaded)
{
    value_block[16] = 251;
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(save_window_edits(nullptr), -1);
    std::string text;
    ASSERT_EQ(keep_window_edits(text), 0) << text;
    std::vector<uint8_t> expected = original;
    expected[VALUE_BLOCK_OFFSET + 32] = 251;
    expected[VALUE_BLOCK_OFFSET + 33] = 0;
    const std::string kept = kept_copy();
    EXPECT_EQ(read_file(kept), expected);
    RestoreOutcome outcome;
    std::string used;
    ASSERT_EQ(restore_transaction(path.c_str(), kept, outcome, used), 0) << failure_text();
    EXPECT_EQ(outcome, RESTORE_RECREATED);
    EXPECT_EQ(read_file(path), expected);
}

TEST_F(WindowEdits, FileCutShortKeepsTheEditsOntoTheFileAsLoaded)
{
    value_block[0] = 4;
    std::vector<uint8_t> head(original.begin(), original.begin() + 100);
    ASSERT_TRUE(write_file(path, head));  // cut short in place: the load's descriptor sees it too
    ASSERT_EQ(save_window_edits(nullptr), -1);
    std::string text;
    ASSERT_EQ(keep_window_edits(text), 0) << text;
    std::vector<uint8_t> expected = original;
    expected[VALUE_BLOCK_OFFSET] = 4;
    expected[VALUE_BLOCK_OFFSET + 1] = 0;
    EXPECT_EQ(read_file(kept_copy()), expected);
}

// The window resolves its path once, when it loads: a link repointed while
// it is open leads neither its save nor its kept edits to the other file.
#ifndef _WIN32  // symbolic links need a privilege on Windows
TEST(WindowEditsThroughALink, GoToTheFileLoadedWhereverTheLinkLeadsLater)
{
    TempDir dir;
    setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);
    unsetenv("CHAREDIT_BACKUPS");
    backups_skipped = false;
    const std::string loaded = dir.file("loaded.sav"), other = dir.file("other.sav"), link = dir.file("link.sav");
    SampleSave sample = default_sample();
    ASSERT_EQ(write_sample(loaded, sample), 0);
    sample.values[1] = 999;  // the same character, another version
    ASSERT_EQ(write_sample(other, sample), 0);
    ASSERT_EQ(symlink("loaded.sav", link.c_str()), 0);
    const std::vector<uint8_t> loaded_before = read_file(loaded), other_before = read_file(other);
    char real[4096];
    ASSERT_NE(realpath(loaded.c_str(), real), nullptr);
    ASSERT_EQ(open_character_file(link.c_str()), 0);
    ASSERT_EQ(load_character(), 0);
    remember_loaded_character();
    ASSERT_EQ(symlink("other.sav", dir.file("link.tmp").c_str()), 0);
    ASSERT_EQ(rename(dir.file("link.tmp").c_str(), link.c_str()), 0);
    value_block[16] = 251;
    std::vector<uint8_t> expected = loaded_before;
    expected[VALUE_BLOCK_OFFSET + 32] = 251;
    expected[VALUE_BLOCK_OFFSET + 33] = 0;

    std::string text;
    ASSERT_EQ(keep_window_edits(text), 0) << text;
    const std::string folder = backup_folder_for(real);
    std::vector<std::string> kept;
    for (const std::string &name : names_in(folder))
        if (name.size() > strlen(".unsaved") && name.compare(name.size() - strlen(".unsaved"), std::string::npos, ".unsaved") == 0)
            kept.push_back(name);
    ASSERT_EQ(kept.size(), 1u) << "no kept edits among the backups of the file loaded: " << text;
    EXPECT_EQ(read_file(folder + "/" + kept[0]), expected) << "kept onto another file than the one loaded";
    EXPECT_NE(text.find(program_command() + " --restore " + shell_quoted(real) + " --from " + shell_quoted(kept[0])),
              std::string::npos)
        << "the command does not name the file loaded: " << text;

    ASSERT_EQ(save_window_edits(nullptr), 0) << failure_text();
    EXPECT_EQ(read_file(loaded), expected);
    EXPECT_EQ(read_file(other), other_before) << "the window's values went into a file it did not load";
    EXPECT_TRUE(S_ISLNK([&] { struct stat st; lstat(link.c_str(), &st); return st.st_mode; }()));
}
#endif

} // namespace
