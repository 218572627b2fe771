// A save killed between making its new file and renaming it leaves that file
// beside the save, as large as the save. The next save of the same file
// removes such a leftover, and nothing else: not another file's, not another
// user's, not one young enough to belong to a save still running, not a
// link or a folder that happens to have the name.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "catalogue/catalogue.h"
#include "savefile/failure.h"
#include "savefile/folder.h"
#include "savefile/file_ops.h"
#include "savefile/save_file.h"
#include "savefile/save_decision.h"
#include "support/portable.h"
#include "support/sample_save.h"
#include "support/saves_by_path.h"
#include "support/temp_dir.h"

namespace {

constexpr time_t MINUTE = 60;
constexpr time_t HOUR = 60 * MINUTE;
#ifndef _WIN32
constexpr uid_t OTHER_USER = 1234;  // a user with no name here
#endif
constexpr size_t LEFTOVER_SIZE = 5000;  // bytes; any content

enum EntryKind {
    REGULAR_FILE,
    SYMBOLIC_LINK,  // to target.bin, an old file of this user
    FOLDER,
};

enum SaveKind {
    CHANGED_SAVE,    // write_back_values with a value stepped
    UNCHANGED_SAVE,  // write_back_values with the values as loaded: nothing is written
    RESTORE,         // replace_file_content from backup.sav
};

struct LeftoverCase {
    const char *what;
    const char *name;  // beside game.sav
    EntryKind kind;
    bool other_users;  // owned by OTHER_USER (needs root to make)
    time_t age;        // seconds since it was last written
    SaveKind save;
    bool removed;
};

const LeftoverCase leftover_cases[] = {
    // what                                  name                            kind           other's age               save            removed
    {"killed_saves_file_is_removed",         ".game.sav.charedit-Ab3dE9",    REGULAR_FILE,  false,  2 * HOUR,         CHANGED_SAVE,   true},
    {"an_hour_and_a_minute_old_is_removed",  ".game.sav.charedit-x0Y1z2",    REGULAR_FILE,  false,  HOUR + MINUTE,    CHANGED_SAVE,   true},
    {"removed_by_a_save_that_writes_nothing", ".game.sav.charedit-Ab3dE9",   REGULAR_FILE,  false,  2 * HOUR,         UNCHANGED_SAVE, true},
    {"removed_by_a_restore",                 ".game.sav.charedit-Ab3dE9",    REGULAR_FILE,  false,  2 * HOUR,         RESTORE,        true},
    {"young_one_a_running_save_may_own",     ".game.sav.charedit-Ab3dE9",    REGULAR_FILE,  false,  MINUTE,           CHANGED_SAVE,   false},
    {"fifty_nine_minutes_old_is_kept",       ".game.sav.charedit-Ab3dE9",    REGULAR_FILE,  false,  HOUR - MINUTE,    CHANGED_SAVE,   false},
    {"written_in_the_future_is_kept",        ".game.sav.charedit-Ab3dE9",    REGULAR_FILE,  false,  -2 * HOUR,        CHANGED_SAVE,   false},
    {"another_files_leftover_is_kept",       ".other.sav.charedit-Ab3dE9",   REGULAR_FILE,  false,  2 * HOUR,         CHANGED_SAVE,   false},
    {"another_users_file_is_kept",           ".game.sav.charedit-Ab3dE9",    REGULAR_FILE,  true,   2 * HOUR,         CHANGED_SAVE,   false},
    {"symbolic_link_is_kept",                ".game.sav.charedit-Ab3dE9",    SYMBOLIC_LINK, false,  2 * HOUR,         CHANGED_SAVE,   false},
    {"folder_is_kept",                       ".game.sav.charedit-Ab3dE9",    FOLDER,        false,  2 * HOUR,         CHANGED_SAVE,   false},
    {"short_name_any_file_may_use_is_kept",  ".charedit-Ab3dE9",             REGULAR_FILE,  false,  2 * HOUR,         CHANGED_SAVE,   false},
    {"longer_tail_is_kept",                  ".game.sav.charedit-Ab3dE9x",   REGULAR_FILE,  false,  2 * HOUR,         CHANGED_SAVE,   false},
    {"shorter_tail_is_kept",                 ".game.sav.charedit-Ab3dE",     REGULAR_FILE,  false,  2 * HOUR,         CHANGED_SAVE,   false},
    {"tail_not_letters_or_digits_is_kept",   ".game.sav.charedit-Ab3d.9",    REGULAR_FILE,  false,  2 * HOUR,         CHANGED_SAVE,   false},
    {"name_without_the_dot_is_kept",         "game.sav.charedit-Ab3dE9",     REGULAR_FILE,  false,  2 * HOUR,         CHANGED_SAVE,   false},
};

std::ostream &operator<<(std::ostream &out, const LeftoverCase &c) { return out << c.what; }

// Sets the times of path (not of what a link names) to age seconds ago.
void age_entry(const std::string &path, time_t age)
{
    ASSERT_EQ(set_age(path, age), 0) << strerror(errno);
}

class LeftoverBesideTheSave : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftoverBesideTheSave, IsRemovedOnlyWhenAKilledSaveOfThisFileLeftIt)
{
    const LeftoverCase &c = GetParam();
#ifdef _WIN32
    if (c.other_users)
        GTEST_SKIP() << "Windows has no numeric owner a test could give a file; the owner check is the same call as in use";
#else
    if (c.other_users && geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a file of another user";
#endif
    TempDir dir;
    const std::string path = dir.file("game.sav"), entry = dir.file(c.name);
    const SampleSave sample = default_sample();
    ASSERT_EQ(write_sample(path, sample), 0);
    ASSERT_EQ(set_save_path(path.c_str()), 0);
    ASSERT_EQ(load_save_file(), 0) << failure_text();
    build_catalogue();
    if (c.save != UNCHANGED_SAVE) {
        current_entry = 13;  // slot 16
        increment_current();
    }
    std::vector<uint8_t> saved = sample_bytes(sample);
    encode_value_block(value_block, &saved[VALUE_BLOCK_OFFSET]);
    if (c.save == RESTORE) {
        ASSERT_TRUE(write_file(dir.file("backup.sav"), saved));
    }

    const std::vector<uint8_t> content(LEFTOVER_SIZE, 0x5C);
    switch (c.kind) {
    case REGULAR_FILE:
        ASSERT_TRUE(write_file(entry, content));
        break;
    case SYMBOLIC_LINK:
        ASSERT_TRUE(write_file(dir.file("target.bin"), content));
        age_entry(dir.file("target.bin"), c.age);
        if (make_symlink("target.bin", entry) != 0 && errno == EPERM)
            GTEST_SKIP() << NO_SYMLINKS;
        ASSERT_TRUE(entry_exists(entry)) << strerror(errno);
        break;
    case FOLDER:
        ASSERT_EQ(make_folder(entry), 0);
        break;
    }
#ifndef _WIN32
    if (c.other_users) {
        ASSERT_EQ(lchown(entry.c_str(), OTHER_USER, OTHER_USER), 0) << strerror(errno);
    }
#endif
    age_entry(entry, c.age);
    std::vector<std::string> names = dir.names();

    int result = c.save == RESTORE ? replace_file_content(path.c_str(), dir.file("backup.sav").c_str())
                                   : write_back_values();
    ASSERT_EQ(result, 0) << failure_text();
    EXPECT_EQ(last_save_decision().method, c.save == UNCHANGED_SAVE ? SAVE_NOT_DONE : SAVE_REPLACED)
        << last_save_decision().reason;
    EXPECT_EQ(read_file(path), saved);

    const bool present = entry_exists(entry);
    EXPECT_EQ(present, !c.removed) << (c.removed ? "the leftover was kept" : "it was removed");
    if (c.removed)
        names.erase(std::find(names.begin(), names.end(), std::string(c.name)));
    EXPECT_EQ(dir.names(), names) << "another name came or went";
    if (present && c.kind == REGULAR_FILE) {
        EXPECT_EQ(read_file(entry), content);
    }
    if (c.kind == SYMBOLIC_LINK) {
        EXPECT_EQ(read_file(dir.file("target.bin")), content) << "what the link names was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LeftoverBesideTheSave, ::testing::ValuesIn(leftover_cases),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace

#ifndef _WIN32  // the link-and-unlink rename is the POSIX fallback
namespace {

// The rename that never replaces, done by a link and an unlink where the
// file system has no such rename: the file always ends with one name, so it
// is not taken for a hard-linked save, and no temporary name is left.
struct LinkPlaceCase {
    const char *what;
    bool target_taken;
};

// what                   target taken
const LinkPlaceCase link_place_cases[] = {
    {"free_name",         false},
    {"taken_name",        true},
};

std::ostream &operator<<(std::ostream &out, const LinkPlaceCase &c) { return out << c.what; }
class PlaceByLink : public ::testing::TestWithParam<LinkPlaceCase> {};

TEST_P(PlaceByLink, LeavesTheFileWithOneName)
{
    const LinkPlaceCase &c = GetParam();
    TempDir dir;
    const std::vector<uint8_t> content = {1, 2, 3}, other = {9, 9};
    ASSERT_TRUE(write_file(dir.file(".game.sav.charedit-abcdef"), content));
    if (c.target_taken) {
        ASSERT_TRUE(write_file(dir.file("game.sav"), other));
    }
    Folder folder;
    ASSERT_EQ(open_save_folder(dir.path(), folder), 0);
    errno = 0;
    int result = place_by_link(folder, ".game.sav.charedit-abcdef", "game.sav");
    struct stat st;
    if (c.target_taken) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(read_file(dir.file("game.sav")), other) << "a file was replaced";
        ASSERT_EQ(stat(dir.file(".game.sav.charedit-abcdef").c_str(), &st), 0);
    } else {
        EXPECT_EQ(result, 0) << strerror(errno);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"game.sav"}) << "the temporary name stayed";
        EXPECT_EQ(read_file(dir.file("game.sav")), content);
        ASSERT_EQ(stat(dir.file("game.sav").c_str(), &st), 0);
    }
    EXPECT_EQ(st.st_nlink, 1u) << "the file has two names";
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaceByLink, ::testing::ValuesIn(link_place_cases),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace
#endif
