// Backups: every save keeps the file as it was in the user's state folder,
// the newest N per original file, and a backup that cannot be made never
// stops the save.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/wait.h>
#endif
#include <set>
#include <map>
#include <unistd.h>

#include "backups/backup_folder.h"
#include "backups/backup_names.h"
#include "backups/backups.h"
#include "backups/state_folder.h"
#include "savefile/failure.h"
#include "savefile/file_ops.h"
#include "savefile/save_file.h"
#include "transaction/save_transaction.h"
#include "support/portable.h"
#include "support/sample_save.h"
#include "support/temp_dir.h"

namespace {

// Every table below is run by one parameterised test; each case is a struct
// whose `what` names it, in the test's name and in a failure's report.
template <typename Case>
class CaseTable : public ::testing::TestWithParam<Case> {};

template <typename Case>
auto operator<<(std::ostream &out, const Case &c) -> decltype(c.what, out)
{
    return out << c.what;
}

struct NameOfCase {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        return info.param.what;
    }
};

#define RUN_CASES(Suite, table) INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::ValuesIn(table), NameOfCase())

// ---- names, counts and places: the pure rules ----

struct NameCase {
    const char *what;
    const char *name;
    bool is_backup;
    const char *time;
    unsigned long long suffix;
};

const NameCase name_cases[] = {
    // what                       name                                 backup time               suffix
    {"plain",                     "game.sav.20261212-154800",           true,  "20261212-154800", 0},
    {"suffix",                    "game.sav.20261212-154800-12",        true,  "20261212-154800", 12},
    {"ten_digit_suffix",          "game.sav.20261212-154800-4294967296", true,  "20261212-154800", 4294967296ULL},
    {"largest_suffix",            "game.sav.20261212-154800-18446744073709551615", true, "20261212-154800", MAX_BACKUP_SUFFIX},
    {"suffix_past_64_bits",       "game.sav.20261212-154800-18446744073709551616", true, "20261212-154800", MAX_BACKUP_SUFFIX},
    {"suffix_of_forty_digits",    "game.sav.20261212-154800-1234567890123456789012345678901234567890", true, "20261212-154800", MAX_BACKUP_SUFFIX},
    {"name_with_a_stamp",         "a.20250101-000000.20261212-154800",  true,  "20261212-154800", 0},
    {"no_dot_in_the_name",        "game.20261212-154800",               true,  "20261212-154800", 0},
    {"sidecar",                   "original-path",                      false, "",                0},
    {"temporary_file",            ".backup-Ab12Cd",                     false, "",                0},
    {"hidden_stamp_only",         ".20261212-154800",                   false, "",                0},
    {"short_stamp",               "game.sav.20261212-1548",             false, "",                0},
    {"letters_in_stamp",          "game.sav.2026121x-154800",           false, "",                0},
    {"empty_suffix",              "game.sav.20261212-154800-",          false, "",                0},
    {"zero_led_suffix",           "game.sav.20261212-154800-01",        false, "",                0},
    {"junk_after_stamp",          "game.sav.20261212-154800.tmp",       false, "",                0},
};

using BackupNames = CaseTable<NameCase>;

TEST_P(BackupNames, AreRecognisedByTheirStamp)
{
    const NameCase &c = GetParam();
    BackupStamp stamp = {"", 0};
    ASSERT_EQ(parse_backup_name(c.name, stamp), c.is_backup);
    if (c.is_backup) {
        EXPECT_EQ(stamp.time, c.time);
        EXPECT_EQ(stamp.suffix, c.suffix);
        std::string name = c.name, file_name = name.substr(0, name.rfind('.'));
        BackupStamp of = {"", 0};
        EXPECT_TRUE(parse_backup_name_of(name, file_name, of));
        EXPECT_FALSE(parse_backup_name_of(name, "other.sav", of));
        // A suffix read as the largest is not written back as it was.
        if (c.suffix < MAX_BACKUP_SUFFIX) {
            EXPECT_EQ(backup_name(file_name, stamp), name);
        }
    }
}

RUN_CASES(BackupNames, name_cases);

// Kept unsaved edits: a backup's name with the mark after it.
const NameCase unsaved_name_cases[] = {
    // what                       name                                        backup time               suffix
    {"unsaved_plain",             "game.sav.20261212-154800.unsaved",          true,  "20261212-154800", 0},
    {"unsaved_suffix",            "game.sav.20261212-154800-3.unsaved",        true,  "20261212-154800", 3},
    {"mark_alone",                "game.sav.unsaved",                          false, "",                0},
    {"mark_twice",                "game.sav.20261212-154800.unsaved.unsaved",  false, "",                0},
};

using UnsavedEditNames = CaseTable<NameCase>;

TEST_P(UnsavedEditNames, AreRecognisedAndMarked)
{
    const NameCase &c = GetParam();
    BackupStamp stamp = {"", 0};
    ASSERT_EQ(parse_backup_name(c.name, stamp), c.is_backup);
    if (c.is_backup) {
        EXPECT_EQ(stamp.time, c.time);
        EXPECT_EQ(stamp.suffix, c.suffix);
        const std::string name = c.name;
        const bool marked = name.size() > 8 && name.compare(name.size() - 8, 8, ".unsaved") == 0;
        EXPECT_EQ(stamp.unsaved, marked);
        EXPECT_EQ(backup_name("game.sav", stamp), name);
    }
}

RUN_CASES(UnsavedEditNames, unsaved_name_cases);

constexpr time_t NOON_2025_12_12 = 1765540800;  // 2025-12-12 12:00:00 UTC

struct StampCase {
    const char *what;
    time_t now;
    const char *newest_time;  // null: no backup yet
    unsigned long long newest_suffix;
    const char *time;
    unsigned long long suffix;
};

const StampCase stamp_cases[] = {
    // what                   now                  newest             suffix  expected time     suffix
    {"first",                 NOON_2025_12_12,     nullptr,           0,      "20251212-120000", 0},
    {"later_second",          NOON_2025_12_12,     "20251212-115959", 3,      "20251212-120000", 0},
    {"same_second",           NOON_2025_12_12,     "20251212-120000", 0,      "20251212-120000", 1},
    {"same_second_again",     NOON_2025_12_12,     "20251212-120000", 1,      "20251212-120000", 2},
    {"clock_went_back",       NOON_2025_12_12,     "20261212-120000", 4,      "20261212-120000", 5},
    {"suffix_to_ten_digits",  NOON_2025_12_12,     "20261212-120000", 999999999, "20261212-120000", 1000000000},
    {"after_the_largest",     NOON_2025_12_12,     "20261231-235959", MAX_BACKUP_SUFFIX, "20270101-000000", 0},
};

using BackupStamps = CaseTable<StampCase>;

TEST_P(BackupStamps, AreAlwaysNewerThanTheNewest)
{
    const StampCase &c = GetParam();
    BackupStamp newest = {c.newest_time ? c.newest_time : "", c.newest_suffix};
    BackupStamp stamp = next_backup_stamp(c.now, c.newest_time ? &newest : nullptr);
    EXPECT_EQ(stamp.time, c.time);
    EXPECT_EQ(stamp.suffix, c.suffix);
    if (c.newest_time) {
        EXPECT_TRUE(is_newer(stamp, newest));
    }
    EXPECT_GE(stamp_time(stamp), c.now);
}

RUN_CASES(BackupStamps, stamp_cases);

struct CountCase {
    const char *what;
    const char *value;  // null: unset
    int count;
    bool warns;
};

const CountCase count_cases[] = {
    // what                  value                    count                  warns
    {"unset",                nullptr,                 DEFAULT_BACKUP_COUNT,  false},
    {"empty",                "",                      DEFAULT_BACKUP_COUNT,  false},
    {"zero",                 "0",                     0,                     false},
    {"three",                "3",                     3,                     false},
    {"largest",              "1000",                  1000,                  false},
    {"too_large",            "1001",                  DEFAULT_BACKUP_COUNT,  true},
    {"overflowing",          "99999999999999999999",  DEFAULT_BACKUP_COUNT,  true},
    {"negative",             "-1",                    DEFAULT_BACKUP_COUNT,  true},
    {"word",                 "many",                  DEFAULT_BACKUP_COUNT,  true},
    {"trailing_junk",        "3x",                    DEFAULT_BACKUP_COUNT,  true},
    {"leading_space",        " 3",                    DEFAULT_BACKUP_COUNT,  true},
};

using BackupCounts = CaseTable<CountCase>;

TEST_P(BackupCounts, AcceptOnlyWholeNumbersInRange)
{
    const CountCase &c = GetParam();
    std::string warning;
    EXPECT_EQ(parse_backup_count(c.value, warning), c.count);
    EXPECT_EQ(!warning.empty(), c.warns) << warning;
    if (c.warns) {
        EXPECT_NE(warning.find("CHAREDIT_BACKUPS"), std::string::npos) << warning;
    }
}

RUN_CASES(BackupCounts, count_cases);

struct PlaceCase {
    const char *what;
    bool windows;
    const char *state_home;      // or %LOCALAPPDATA% on Windows; null: unset
    const char *home;
    const char *folder;          // "" means none
};

const PlaceCase place_cases[] = {
    // what                        windows state_home / LOCALAPPDATA       home   folder
    {"state_home",                 false, "/s",                            "/h",  "/s/charedit"},
    {"state_home_trailing_slash",  false, "/s/",                           "/h",  "/s/charedit"},
    {"unset_uses_home",            false, nullptr,                         "/h",  "/h/.local/state/charedit"},
    {"relative_is_ignored",        false, "state",                         "/h",  "/h/.local/state/charedit"},
    {"nothing_usable",             false, nullptr,                         "h",   ""},
    {"local_app_data",             true,  "C:\\Users\\u\\AppData\\Local",  "",    "C:\\Users\\u\\AppData\\Local\\charedit"},
    {"local_app_data_slash",       true,  "C:\\Users\\u\\AppData\\Local\\","",    "C:\\Users\\u\\AppData\\Local\\charedit"},
    {"local_app_data_drive_root",  true,  "D:\\",                          "",    "D:\\charedit"},
    {"local_app_data_forward",     true,  "C:/Users/u",                    "",    "C:/Users/u\\charedit"},
    {"local_app_data_unc",         true,  "\\\\srv\\u",                    "",    "\\\\srv\\u\\charedit"},
    {"local_app_data_relative",    true,  "AppData\\Local",                "",    ""},
    {"local_app_data_unset",       true,  nullptr,                         "",    ""},
};

using StateFolders = CaseTable<PlaceCase>;

TEST_P(StateFolders, FollowThePlatformsRules)
{
    const PlaceCase &c = GetParam();
#ifdef _WIN32
    if (!c.windows)
        GTEST_SKIP() << "the POSIX rule, never applied on Windows, joins its folders with Windows' separator there";
#endif
    EXPECT_EQ(c.windows ? windows_state_folder(c.state_home) : posix_state_folder(c.state_home, c.home),
              c.folder);
}

RUN_CASES(StateFolders, place_cases);

TEST(BackupFolders, DifferForTheSameNameInTwoFolders)
{
    std::string a = backup_folder_name("/games/one/game.sav");
    std::string b = backup_folder_name("/games/two/game.sav");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("game.sav-", 0), 0u) << a;
    EXPECT_EQ(backup_folder_name(std::string(300, 'x')).size(), NAME_PART_MAX + 17);
}

// ---- saves with their backups ----

// A private state folder and CHAREDIT_BACKUPS as the test sets it; the
// environment and the switches are put back afterwards.
struct StateFixture {
    TempDir state;
    SavedVariable saved_state_home{STATE_HOME_VARIABLE};
    explicit StateFixture(const std::string &state_home = "")
    {
        setenv(STATE_HOME_VARIABLE, state_home.empty() ? state.path().c_str() : state_home.c_str(), 1);
        unsetenv("CHAREDIT_BACKUPS");
        backups_skipped = false;
        backup_log = nullptr;
    }
    ~StateFixture()
    {
        unsetenv("CHAREDIT_BACKUPS");
        backups_skipped = false;
        backup_log = nullptr;
        file_ops = system_file_ops;
    }
};

// Loads path, sets slot 0 to value and saves as --set does. Returns what
// save_transaction returns.
int save_value(const std::string &path, uint16_t value)
{
    return save_transaction(path.c_str(), [&] {
        if (load_save_file() != 0)
            return -1;
        value_block[0] = value;
        return 0;
    });
}

// Restores path from from (empty: the newest that differs). Returns what
// restore_transaction returns, its outcome in *outcome when given.
int restore(const std::string &path, const std::string &from, RestoreOutcome *outcome = nullptr)
{
    RestoreOutcome ignored;
    std::string used;
    return restore_transaction(path.c_str(), from, outcome ? *outcome : ignored, used);
}

std::vector<BackupEntry> backups_of(const std::string &path)
{
    std::vector<BackupEntry> entries;
    EXPECT_EQ(list_backups(path.c_str(), entries), 0) << failure_text();
    return entries;
}

struct SaveCase {
    const char *what;
    const char *count;   // CHAREDIT_BACKUPS; null: unset
    bool no_backup;      // --no-backup
    int saves;           // each changes slot 0
    size_t kept;         // backups afterwards: the versions before the last `kept` saves
};

const SaveCase save_cases[] = {
    // what                           count   no_backup saves kept
    {"first_save_keeps_the_old_file", nullptr, false,   1,    1},
    {"second_save_keeps_first_result",nullptr, false,   2,    2},
    {"tenth_save_keeps_ten",          nullptr, false,   10,   10},
    {"eleventh_save_prunes_oldest",   nullptr, false,   11,   10},
    {"count_three_keeps_three",       "3",     false,   5,    3},
    {"count_zero_keeps_none",         "0",     false,   3,    0},
    {"no_backup_keeps_none",          nullptr, true,    3,    0},
    {"bad_count_keeps_the_default",   "lots",  false,   11,   10},
};

using SavesWithBackups = CaseTable<SaveCase>;

TEST_P(SavesWithBackups, KeepTheNewestVersionsBeforeEachSave)
{
    const SaveCase &c = GetParam();
    StateFixture fixture;
    if (c.count)
        setenv("CHAREDIT_BACKUPS", c.count, 1);
    backups_skipped = c.no_backup;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);

    std::vector<std::vector<uint8_t>> before;  // the file before each save
    testing::internal::CaptureStderr();
    for (int i = 0; i < c.saves; i++) {
        before.push_back(read_file(path));
        ASSERT_EQ(save_value(path, (uint16_t)(1000 + i)), 0) << failure_text();
    }
    std::string stderr_text = testing::internal::GetCapturedStderr();

    std::vector<BackupEntry> entries = backups_of(path);
    ASSERT_EQ(entries.size(), c.kept);
    for (size_t i = 0; i < entries.size(); i++)
        EXPECT_EQ(read_file(entries[i].path), before[before.size() - 1 - i]) << "backup " << i;
    for (size_t i = 1; i < entries.size(); i++)
        EXPECT_GE(entries[i - 1].time, entries[i].time);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"game.sav"}) << "nothing beside the save";
    // Only the bad count says anything, and once.
    bool bad_count = c.count && std::string(c.count) == "lots";
    EXPECT_EQ(stderr_text.empty(), !bad_count) << stderr_text;
    if (bad_count) {
        EXPECT_EQ(stderr_text.find("CHAREDIT_BACKUPS"), stderr_text.rfind("CHAREDIT_BACKUPS")) << stderr_text;
    }
}

RUN_CASES(SavesWithBackups, save_cases);

TEST(SavesWithBackupsPlace, KeepsPrivateFoldersAndFiles)
{
    StateFixture fixture;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    ASSERT_EQ(save_value(path, 7), 0);
    std::vector<BackupEntry> entries = backups_of(path);
    ASSERT_EQ(entries.size(), 1u);
    std::string folder = backup_folder_of(path.c_str());
    const std::string backups = join_path(join_path(fixture.state.path(), "charedit"), "backups");
    EXPECT_EQ(folder.rfind(join_path(backups, "game.sav-"), 0), 0u) << folder;
    EXPECT_EQ(entries[0].path.rfind(join_path(folder, "game.sav."), 0), 0u) << entries[0].path;
#ifndef _WIN32  // no modes there: %LOCALAPPDATA% is the user's own by its ACL
    for (const std::string &f : {fixture.state.path() + "/charedit", fixture.state.path() + "/charedit/backups", folder}) {
        struct stat st;
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
    }
    struct stat st;
    ASSERT_EQ(stat(entries[0].path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    // Only the sidecar and the backup: no temporary file is left.
    EXPECT_EQ(names_in(folder).size(), 2u);
}

TEST(SavesWithBackupsPlace, TwoFilesOfOneNameKeepTheirOwn)
{
    StateFixture fixture;
    TempDir one, two;
    std::string a = one.file("game.sav"), b = two.file("game.sav");
    SampleSave other = default_sample();
    other.name = "OTHER";
    ASSERT_EQ(write_sample(a, default_sample()), 0);
    ASSERT_EQ(write_sample(b, other), 0);
    std::vector<uint8_t> b_before = read_file(b);
    ASSERT_EQ(save_value(b, 1), 0);
    for (int i = 0; i < 11; i++)
        ASSERT_EQ(save_value(a, (uint16_t)(100 + i)), 0);
    EXPECT_EQ(backups_of(a).size(), 10u);
    std::vector<BackupEntry> b_entries = backups_of(b);
    ASSERT_EQ(b_entries.size(), 1u) << "the other file's saves pruned this one's backup";
    EXPECT_EQ(read_file(b_entries[0].path), b_before);
    EXPECT_NE(backup_folder_of(a.c_str()), backup_folder_of(b.c_str()));
}

// A run killed mid-backup leaves its temporary file; a later save removes
// it once it is old enough not to be another run's, at work.
TEST(SavesWithBackupsPlace, StaleTemporaryFilesAreRemoved)
{
    StateFixture fixture;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    ASSERT_EQ(save_value(path, 1), 0);
    std::string folder = backup_folder_of(path.c_str());
    const std::string stale = folder + "/.backup-Ab12Cd", fresh = folder + "/.backup-Ef34Gh",
                      other = folder + "/.backup-note";
    for (const std::string &name : {stale, fresh, other})
        ASSERT_TRUE(write_file(name, {1, 2, 3}));
    ASSERT_EQ(set_age(stale, 7200), 0);
    ASSERT_EQ(set_age(other, 7200), 0);
    ASSERT_EQ(save_value(path, 2), 0);
    EXPECT_FALSE(entry_exists(stale)) << "the stale one is still there";
    EXPECT_TRUE(entry_exists(fresh)) << "a fresh one may be another run's";
    EXPECT_TRUE(entry_exists(other)) << "only our own names are removed";
    EXPECT_EQ(backups_of(path).size(), 2u);
}

// A file that already holds the newest backup's bytes (put back without a
// backup of its own) adds no second copy of them when it is saved.
TEST(SavesWithBackupsPlace, AFileEqualToTheNewestBackupAddsNoCopy)
{
    StateFixture fixture;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    ASSERT_EQ(save_value(path, 5), 0);   // the original is kept
    backups_skipped = true;
    ASSERT_EQ(restore(path, ""), 0) << failure_text();
    backups_skipped = false;
    ASSERT_EQ(save_value(path, 6), 0);   // the original again: nothing new
    EXPECT_EQ(backups_of(path).size(), 1u);
}

TEST(SavesWithBackupsPlace, ListingAFileWithoutBackupsIsEmpty)
{
    StateFixture fixture;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    EXPECT_TRUE(backups_of(path).empty());
    EXPECT_TRUE(names_in(fixture.state.path()).empty()) << "listing made folders";
}

// ---- a backup that cannot be made ----

int failing_writes;  // how many of the next writes fail
ssize_t write_hook(int fd, const void *buf, size_t count)
{
    if (failing_writes > 0) {
        failing_writes--;
        errno = ENOSPC;
        return -1;
    }
    return system_file_ops.write(fd, buf, count);
}

constexpr off_t SPARSE_HUGE_SIZE = 2LL * 1024 * 1024 * 1024;  // bytes; all hole past the sample

enum Obstacle {
    STATE_HOME_IS_A_FILE,   // nothing can be made under it
    NO_STATE_FOLDER,        // neither XDG_STATE_HOME nor HOME is usable
    DISK_FULL,              // the backup's first write fails with ENOSPC
    HUGE_SPARSE_FILE,       // 2 GiB: over the size rule
};

struct ObstacleCase {
    const char *what;
    Obstacle obstacle;
    const char *reason_part;
};

const ObstacleCase obstacle_cases[] = {
    // what                         obstacle               reason
    {"state_home_is_a_file",        STATE_HOME_IS_A_FILE,  "Not a directory"},
#ifdef _WIN32
    {"no_state_folder",             NO_STATE_FOLDER,       "LOCALAPPDATA is not set"},
#else
    {"no_state_folder",             NO_STATE_FOLDER,       "neither XDG_STATE_HOME nor HOME"},
#endif
    {"disk_full_while_writing",     DISK_FULL,             "No space left on device"},
#ifndef _WIN32  // no holes there: the 2 GiB would be written
    {"two_gib_sparse_file",         HUGE_SPARSE_FILE,      "more than the 64 MiB"},
#endif
};

using BackupObstacles = CaseTable<ObstacleCase>;

TEST_P(BackupObstacles, SaveGoesOnAndSaysSo)
{
    const ObstacleCase &c = GetParam();
    // The 2 GiB case keeps its state on the disk the tests run on, not in
    // a memory file system, as a user's would be.
    std::unique_ptr<TempDir> disk_state;
    if (c.obstacle == HUGE_SPARSE_FILE) {
        char here[SAVE_PATH_SIZE];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        const char *tmpdir = getenv("TMPDIR");
        std::string saved_tmpdir = tmpdir ? tmpdir : "";
        setenv("TMPDIR", here, 1);
        disk_state.reset(new TempDir);
        if (tmpdir)
            setenv("TMPDIR", saved_tmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    StateFixture fixture(disk_state ? disk_state->path() : "");
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    const char *home = getenv("HOME");
    std::string saved_home = home ? home : "";
    switch (c.obstacle) {
    case STATE_HOME_IS_A_FILE:
        ASSERT_TRUE(write_file(fixture.state.file("file"), {1}));
        setenv(STATE_HOME_VARIABLE, fixture.state.file("file").c_str(), 1);
        break;
    case NO_STATE_FOLDER:
        unsetenv(STATE_HOME_VARIABLE);
        setenv("HOME", "relative-home", 1);
        break;
    case DISK_FULL:
        failing_writes = 1;  // the backup is written before the save
        file_ops.write = write_hook;
        break;
    case HUGE_SPARSE_FILE:
        ASSERT_EQ(truncate(path.c_str(), SPARSE_HUGE_SIZE), 0);
        break;
    }
    TempDir log_dir;
    FILE *log = fopen(log_dir.file("Gdebug.txt").c_str(), "w+");
    ASSERT_NE(log, nullptr);
    backup_log = log;

    testing::internal::CaptureStderr();
    int result = save_value(path, 4242);
    std::string stderr_text = testing::internal::GetCapturedStderr();
    fclose(log);
    if (c.obstacle == NO_STATE_FOLDER)
        setenv("HOME", saved_home.c_str(), 1);
    file_ops = system_file_ops;

    EXPECT_EQ(result, 0) << failure_text();
    EXPECT_EQ(set_save_path(path.c_str()), 0);
    ASSERT_EQ(load_save_file(), 0);
    EXPECT_EQ(value_block[0], 4242) << "the save did not go on";
    // One line, naming the file and why.
    EXPECT_EQ(std::count(stderr_text.begin(), stderr_text.end(), '\n'), 1) << stderr_text;
    EXPECT_EQ(stderr_text.rfind("charedit: this save of \"" + path + "\" keeps no backup: ", 0), 0u) << stderr_text;
    EXPECT_NE(stderr_text.find(c.reason_part), std::string::npos) << stderr_text;
    std::vector<uint8_t> logged = read_file(log_dir.file("Gdebug.txt"));
    std::string logged_text(logged.begin(), logged.end());
#ifdef _WIN32
    logged_text.erase(std::remove(logged_text.begin(), logged_text.end(), '\r'), logged_text.end());  // a text stream
#endif
    EXPECT_EQ(logged_text, stderr_text) << "the debug log has the line too";
    // No backup, and no part of one.
    if (c.obstacle != NO_STATE_FOLDER && c.obstacle != STATE_HOME_IS_A_FILE) {
        std::vector<BackupEntry> entries;
        EXPECT_EQ(list_backups(path.c_str(), entries), 0);
        EXPECT_TRUE(entries.empty());
        std::string folder = backup_folder_of(path.c_str());
        for (const std::string &name : names_in(folder))
            EXPECT_EQ(name, ORIGINAL_PATH_NAME) << "left in the backups folder";
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"game.sav"});
    if (c.obstacle == HUGE_SPARSE_FILE) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, SPARSE_HUGE_SIZE);
    }
}

RUN_CASES(BackupObstacles, obstacle_cases);

// The size rule at its edge. Written out rather than taken from the
// constant, so that moving the constant moves no test along with it.
constexpr off_t DOCUMENTED_BACKUP_LIMIT = 64LL * 1024 * 1024;  // bytes: 64 MiB

struct SizeEdgeCase {
    const char *what;
    off_t size;        // the save, sparse past the sample
    bool backed_up;
};

const SizeEdgeCase size_edge_cases[] = {
    // what                 size                              backed up
    {"exactly_the_limit",   DOCUMENTED_BACKUP_LIMIT,          true},
    {"one_byte_over",       DOCUMENTED_BACKUP_LIMIT + 1,      false},
};

using BackupSizeLimit = CaseTable<SizeEdgeCase>;

TEST_P(BackupSizeLimit, KeepsFilesUpToSixtyFourMebibytes)
{
    const SizeEdgeCase &c = GetParam();
    StateFixture fixture;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    std::vector<uint8_t> before = read_file(path);

    testing::internal::CaptureStderr();
    int result = save_value(path, 4242);
    std::string stderr_text = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, 0) << failure_text();
    std::vector<BackupEntry> entries = backups_of(path);
    if (c.backed_up) {
        EXPECT_EQ(stderr_text, "");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].size, (long long)c.size);
        EXPECT_TRUE(read_file(entries[0].path) == before) << "the backup is not the file as it was";
    } else {
        EXPECT_TRUE(entries.empty());
        EXPECT_NE(stderr_text.find("more than the 64 MiB that backups are kept for"), std::string::npos) << stderr_text;
    }
}

RUN_CASES(BackupSizeLimit, size_edge_cases);

// Backups whose suffix has ten digits or more (a clock once set years ahead
// makes every later save of that second count on): still listed and
// pruned, so the count stays what CHAREDIT_BACKUPS says.
struct LongSuffixCase {
    const char *what;
    const char *stamp;  // of a backup already kept, in the future
};

const LongSuffixCase long_suffix_cases[] = {
    // what                    stamp
    {"next_has_ten_digits",    "20991231-235959-999999999"},
    {"ten_digits",             "20991231-235959-9999999999"},
    {"past_64_bits",           "20991231-235959-99999999999999999999"},
};

using LongSuffixes = CaseTable<LongSuffixCase>;

TEST_P(LongSuffixes, AreListedAndPruned)
{
    constexpr int KEPT = 2;    // CHAREDIT_BACKUPS
    constexpr int SAVES = 4;   // each changes slot 0
    const LongSuffixCase &c = GetParam();
    StateFixture fixture;
    setenv("CHAREDIT_BACKUPS", std::to_string(KEPT).c_str(), 1);
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    ASSERT_EQ(save_value(path, 100), 0);
    const std::string folder = backup_folder_of(path.c_str());
    const std::string long_name = std::string("game.sav.") + c.stamp;
    ASSERT_TRUE(write_file(folder + "/" + long_name, std::vector<uint8_t>(SAMPLE_SIZE, 7)));
    std::vector<BackupEntry> listed = backups_of(path);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0].path, join_path(folder, long_name.c_str())) << "the newest is not listed first";

    std::vector<std::vector<uint8_t>> versions;
    for (int save = 1; save <= SAVES; save++) {
        versions.push_back(read_file(path));
        ASSERT_EQ(save_value(path, (uint16_t)save), 0) << failure_text();
        std::vector<std::string> names = names_in(folder);
        EXPECT_EQ(names.size(), (size_t)KEPT + 1) << "save " << save << ": more than the kept backups and the sidecar";
    }
    listed = backups_of(path);
    ASSERT_EQ(listed.size(), (size_t)KEPT);
    for (int i = 0; i < KEPT; i++)
        EXPECT_TRUE(read_file(listed[i].path) == versions[SAVES - 1 - i]) << listed[i].path;
}

RUN_CASES(LongSuffixes, long_suffix_cases);

// A state folder this user may not write in: the save goes on. Root may
// write anywhere, so the save runs as nobody then.
TEST(BackupObstaclesAsAnotherUser, ReadOnlyStateFolderStillSaves)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs fork(), another user and folder modes: Windows has none of them";
#else
    StateFixture fixture;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(fixture.state.path().c_str(), 0555), 0);
    std::string err_path = dir.file("stderr");
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0) {
            struct passwd *nobody = getpwnam("nobody");
            if (setgroups(0, nullptr) != 0 || setgid(nobody ? nobody->pw_gid : 65534) != 0
                || setuid(nobody ? nobody->pw_uid : 65534) != 0)
                _exit(99);
        }
        if (!freopen(err_path.c_str(), "w", stderr))
            _exit(98);
        int result = save_value(path, 4242);
        fflush(stderr);
        _exit(result == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not go on";
    std::vector<uint8_t> err = read_file(err_path);
    std::string text(err.begin(), err.end());
    EXPECT_NE(text.find("keeps no backup: Cannot make the folder"), std::string::npos) << "[" << text << "]";
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    ASSERT_EQ(set_save_path(path.c_str()), 0);
    ASSERT_EQ(load_save_file(), 0);
    EXPECT_EQ(value_block[0], 4242);
    EXPECT_TRUE(names_in(fixture.state.path()).empty());
#endif
}


// ---- the save as one transaction ----

// The kept backups of path with their bytes, newest first.
std::vector<std::pair<std::string, std::vector<uint8_t>>> kept_with_content(const std::string &path)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> kept;
    for (const BackupEntry &entry : backups_of(path))
        kept.push_back({entry.path, read_file(entry.path)});
    return kept;
}

// The inode and the modification and change times: equal only when the file
// was not touched.
std::string stamps_of(const std::string &path) { return change_stamp(path); }

// Two processes saving one file at once, each stepping its own value up one
// at a time: without the lock, one run's stale copy overwrites the other's
// step. Every step of both must be in the file.
TEST(SaveTransaction, TwoProcessesSavingAtOnceKeepEveryChange)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs fork(); two Windows runs at once are checked end to end (tests/windows/e2e.sh)";
#else
    constexpr int STEPS = 40;  // saves per process
    StateFixture fixture;
    setenv("CHAREDIT_BACKUPS", "3", 1);
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    const uint16_t start[2] = {default_sample().values[0], default_sample().values[1]};
    pid_t children[2];
    for (int slot = 0; slot < 2; slot++) {
        children[slot] = fork();
        ASSERT_GE(children[slot], 0);
        if (children[slot] == 0) {
            for (int i = 0; i < STEPS; i++) {
                int result = save_transaction(path.c_str(), [&] {
                    if (load_save_file() != 0)
                        return -1;
                    value_block[slot]++;
                    return 0;
                });
                if (result != 0)
                    _exit(1);
            }
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
    }
    ASSERT_EQ(set_save_path(path.c_str()), 0);
    ASSERT_EQ(load_save_file(), 0);
    int kept = (uint16_t)(value_block[0] - start[0]) + (uint16_t)(value_block[1] - start[1]);
    RecordProperty("changes_kept", std::to_string(kept) + " of " + std::to_string(2 * STEPS));
    printf("two processes, %d saves each: %d of %d changes kept\n", STEPS, kept, 2 * STEPS);
    EXPECT_EQ(value_block[0], (uint16_t)(start[0] + STEPS));
    EXPECT_EQ(value_block[1], (uint16_t)(start[1] + STEPS));
    EXPECT_EQ(backups_of(path).size(), 3u);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"game.sav"});
#endif
}

#ifdef _WIN32
// Windows does not tell who holds a byte-range lock.
constexpr const char *HELD_LOCK_TEXT = "is saving \"";
#else
constexpr const char *HELD_LOCK_TEXT = "holds the lock on \"";
#endif

constexpr int SHORT_LOCK_WAIT_MS = 100;

// Another run holding the lock throughout: after the wait, one line, and
// neither the file nor the backups change.
TEST(SaveTransaction, AHeldLockRefusesAfterTheWait)
{
    StateFixture fixture;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    ASSERT_EQ(save_value(path, 1), 0);
    auto kept = kept_with_content(path);
    std::string before = stamps_of(path);
    OwnedFd holder(open(path.c_str(), O_RDONLY | O_CLOEXEC));
#ifdef _WIN32
    ASSERT_EQ(try_lock_exclusive(holder.get()), 0);  // the byte-range lock another run takes
#else
    ASSERT_EQ(flock(holder.get(), LOCK_EX | LOCK_NB), 0);
#endif
    bool loaded = false;
    int result = save_transaction(path.c_str(), [&] {
        loaded = true;
        return 0;
    }, SHORT_LOCK_WAIT_MS);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    std::string text = failure_text();
    EXPECT_NE(text.find(HELD_LOCK_TEXT + path + "\""), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_FALSE(loaded) << "the file was read without the lock";
    EXPECT_EQ(stamps_of(path), before);
    EXPECT_EQ(kept_with_content(path), kept);

    RestoreOutcome outcome;
    std::string used;
    EXPECT_EQ(restore_transaction(path.c_str(), "", outcome, used, SHORT_LOCK_WAIT_MS), -1);
    EXPECT_NE(std::string(failure_text()).find(HELD_LOCK_TEXT), std::string::npos)
        << failure_text();
    EXPECT_EQ(stamps_of(path), before);
    EXPECT_EQ(kept_with_content(path), kept);
}

enum UnchangedWay {
    WINDOW_WITHOUT_CLICK,  // the block as loaded, saved as the window does
    STEP_BY_ZERO,          // --set STR+=0
    SET_TO_ITS_VALUE,      // --set STR=3 on a 3
};

struct UnchangedCase {
    const char *what;
    UnchangedWay way;
};

const UnchangedCase unchanged_cases[] = {
    // what                    way
    {"window_without_click",   WINDOW_WITHOUT_CLICK},
    {"step_by_zero",           STEP_BY_ZERO},
    {"set_to_its_value",       SET_TO_ITS_VALUE},
};

using UnchangedSaves = CaseTable<UnchangedCase>;

// A save that changes nothing touches nothing: same inode, modification and
// change times, and no backup, so the way back stays the one before.
TEST_P(UnchangedSaves, TouchNeitherTheFileNorTheBackups)
{
    const UnchangedCase &c = GetParam();
    StateFixture fixture;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    ASSERT_EQ(save_value(path, 77), 0);
    auto kept = kept_with_content(path);
    std::string before = stamps_of(path);
    std::vector<uint8_t> bytes = read_file(path);
    int result = -1;
    switch (c.way) {
    case WINDOW_WITHOUT_CLICK:
        ASSERT_EQ(set_save_path(path.c_str()), 0);
        ASSERT_EQ(load_save_file(), 0);
        result = save_transaction(path.c_str(), nullptr);
        break;
    case STEP_BY_ZERO:
    case SET_TO_ITS_VALUE:
        result = save_transaction(path.c_str(), [&] {
            if (load_save_file() != 0)
                return -1;
            value_block[0] = c.way == STEP_BY_ZERO ? (uint16_t)(value_block[0] + 0) : 77;
            return 0;
        });
        break;
    }
    EXPECT_EQ(result, 0) << failure_text();
    EXPECT_EQ(stamps_of(path), before) << "the file was rewritten";
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(kept_with_content(path), kept);
}

RUN_CASES(UnchangedSaves, unchanged_cases);

// The save's own file (its temporary name beside it), for hooks that fail it.
bool is_the_saves_temp(int fd)
{
    return path_of_fd(fd).find(".game.sav.charedit-") != std::string::npos;
}
ssize_t save_write_fails(int fd, const void *buf, size_t count)
{
    if (is_the_saves_temp(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return system_file_ops.write(fd, buf, count);
}
int save_rename_fails(const Folder &folder, const char *from, const char *to)
{
    if (strstr(from, ".game.sav.charedit-")) {
        errno = EIO;
        return -1;
    }
    return system_file_ops.exchange_at(folder, from, to);
}

// Puts replacement_bytes in place of replaced_path by a rename, as a game
// saving would, once the transaction has made its backup.
std::string replaced_path;
std::string replacement_source;
void step_replaces_file(SaveStep step)
{
    if (step == STEP_BACKED_UP && !replaced_path.empty()) {
        game_renames(replacement_source, replaced_path);
        replaced_path.clear();
    }
}

// The save opened for writing is refused, as for a user without the right.
int open_at_not_writable(const Folder &folder, const char *name, int flags, mode_t mode)
{
    if (strcmp(name, "game.sav") == 0 && (flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;
        return -1;
    }
    return system_file_ops.open_at(folder, name, flags, mode);
}

// What the backups folder held when a refused save came to its backup step.
std::string refused_folder;
std::vector<std::string> names_at_backup_step;
void step_notes_backups(SaveStep step)
{
    if (step == STEP_BACKED_UP)
        names_at_backup_step = names_in(refused_folder);
}

enum SaveFailure {
    READ_ONLY_FILE,       // refused before writing: no backup made at all
    NOT_WRITABLE_BY_USER, // writable by others, not by this user: refused the same way
    SHRUNK_AFTER_LOAD,    // no longer a save when it is written: refused
    DISK_FULL_ON_SAVE,    // the save's write fails after the backup was made
    RENAME_FAILS_ON_SAVE, // the save's rename fails after the backup was made
    RESTORE_READ_ONLY,    // --restore onto a read-only file
    REPLACED_WHILE_SAVED, // another program renames a new file over it after the lock
    REPLACED_WHILE_RESTORED,
};

struct FailedCase {
    const char *what;
    SaveFailure failure;
    const char *reason_part;
};

const FailedCase failed_cases[] = {
    // what                      failure               reason
    {"read_only_file",           READ_ONLY_FILE,       "Permission denied"},
    {"not_writable_by_user",     NOT_WRITABLE_BY_USER, "Permission denied"},
    {"shrunk_after_load",        SHRUNK_AFTER_LOAD,    "100 bytes"},
    {"disk_full_on_save",        DISK_FULL_ON_SAVE,    "No space left on device"},
    {"rename_fails_on_save",     RENAME_FAILS_ON_SAVE, "Input/output error"},
    {"restore_onto_read_only",   RESTORE_READ_ONLY,    "Permission denied"},
    {"replaced_while_saved",     REPLACED_WHILE_SAVED, "Another program replaced"},
    {"replaced_while_restored",  REPLACED_WHILE_RESTORED, "Another program replaced"},
};

using FailedSaves = CaseTable<FailedCase>;

// With 3 kept, a save that fails or is refused leaves exactly the 3 it
// found: the one it made is removed, none is pruned.
TEST_P(FailedSaves, KeepTheBackupsAsTheyWere)
{
    const FailedCase &c = GetParam();
    StateFixture fixture;
    game_rename_refused = false;  // an earlier test's refusal is not this row's
    setenv("CHAREDIT_BACKUPS", "3", 1);
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(save_value(path, (uint16_t)(10 + i)), 0);
    auto kept = kept_with_content(path);
    ASSERT_EQ(kept.size(), 3u);
    const std::string folder = backup_folder_of(path.c_str());
    std::vector<std::string> folder_names = names_in(folder);
    std::sort(folder_names.begin(), folder_names.end());
    if (c.failure == READ_ONLY_FILE || c.failure == RESTORE_READ_ONLY) {
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    }
    const bool refused = c.failure == READ_ONLY_FILE || c.failure == RESTORE_READ_ONLY
                         || c.failure == NOT_WRITABLE_BY_USER;
    if (c.failure == NOT_WRITABLE_BY_USER)
        file_ops.open_at = open_at_not_writable;
    if (refused) {
        refused_folder = folder;
        names_at_backup_step = {"(the step was not reached)"};
        save_step_seen = step_notes_backups;
    }
    if (c.failure == DISK_FULL_ON_SAVE)
        file_ops.write = save_write_fails;
    if (c.failure == RENAME_FAILS_ON_SAVE)
        file_ops.exchange_at = save_rename_fails;
    TempDir other;
    if (c.failure == REPLACED_WHILE_SAVED || c.failure == REPLACED_WHILE_RESTORED) {
        SampleSave replacement = default_sample();
        replacement.name = "REPLACEMENT";
        replacement.values[0] = 4242;
        replacement_source = other.file("new.sav");
        ASSERT_EQ(write_sample(replacement_source, replacement), 0);
        replaced_path = path;
        save_step_seen = step_replaces_file;
    }
    std::vector<uint8_t> bytes = c.failure == REPLACED_WHILE_SAVED || c.failure == REPLACED_WHILE_RESTORED
                                     ? read_file(replacement_source) : read_file(path);

    testing::internal::CaptureStderr();
    int result;
    if (c.failure == RESTORE_READ_ONLY || c.failure == REPLACED_WHILE_RESTORED) {
        result = restore(path, "");
    } else {
        result = save_transaction(path.c_str(), [&] {
            if (load_save_file() != 0)
                return -1;
            value_block[0] = 999;
            if (c.failure == SHRUNK_AFTER_LOAD && truncate(path.c_str(), 100) != 0)
                return -1;
            return 0;
        });
    }
    std::string stderr_text = testing::internal::GetCapturedStderr();
    file_ops = system_file_ops;
    save_step_seen = nullptr;
    CHECK_GAME_RENAME();

    EXPECT_EQ(result, -1);
    EXPECT_NE(std::string(failure_text()).find(c.reason_part), std::string::npos)
        << failure_text();
    EXPECT_EQ(stderr_text, "");
    if (refused) {
        std::sort(names_at_backup_step.begin(), names_at_backup_step.end());
        EXPECT_EQ(names_at_backup_step, folder_names) << "a refused save copied a backup";
    }
    EXPECT_EQ(kept_with_content(path), kept) << "the kept backups changed";
    std::vector<std::string> names_after = names_in(folder);
    std::sort(names_after.begin(), names_after.end());
    EXPECT_EQ(names_after, folder_names) << "something was left in the backups folder";
    if (c.failure != SHRUNK_AFTER_LOAD) {
        EXPECT_EQ(read_file(path), bytes);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"game.sav"});
    chmod(path.c_str(), 0644);
}

RUN_CASES(FailedSaves, failed_cases);

// ---- backups folders that are not the user's own ----

enum FolderTrap {
    FILE_FOLDER_IS_A_LINK,     // the per-file folder replaced by a link to another folder
    BACKUPS_FOLDER_IS_A_LINK,  // charedit/backups replaced by a link
    STATE_FOLDER_IS_A_LINK,    // the state folder (charedit) replaced by a link
    STATE_FOLDER_IS_A_DANGLING_LINK,  // ... by a link to nothing
    FOLDER_OPEN_TO_OTHERS,     // the per-file folder writable by the group and others
    FOLDER_OPEN_TO_THE_GROUP,  // the per-file folder writable by its group alone
    FOLDER_OF_ANOTHER_USER,    // the per-file folder owned by nobody (root only)
    STATE_FOLDER_OPEN_TO_OTHERS,   // the state folder writable by others
    STATE_FOLDER_OF_ANOTHER_USER,  // the state folder owned by nobody (root only)
    FOLDER_OF_ANOTHER_FILE,    // its original-path names another file
    SIDECAR_IS_A_FIFO,         // its original-path is a FIFO
    SIDECAR_IS_HUGE,           // its original-path is larger than any path
};

struct TrapCase {
    const char *what;
    FolderTrap trap;
    const char *reason_part;
};

const TrapCase trap_cases[] = {
    // what                       trap                      reason
    {"file_folder_is_a_link",     FILE_FOLDER_IS_A_LINK,    "is a symbolic link, which is not followed"},
    {"backups_folder_is_a_link",  BACKUPS_FOLDER_IS_A_LINK, "/backups\" is not used for backups: it is a symbolic link, which is not followed"},
    {"state_folder_is_a_link",    STATE_FOLDER_IS_A_LINK,   "/charedit\" is not used for backups: it is a symbolic link, which is not followed"},
    {"state_folder_is_a_dangling_link", STATE_FOLDER_IS_A_DANGLING_LINK, "/charedit\" is not used for backups: it is a symbolic link, which is not followed"},
    {"folder_open_to_others",     FOLDER_OPEN_TO_OTHERS,    "others may write in it"},
    {"folder_open_to_the_group",  FOLDER_OPEN_TO_THE_GROUP, "others may write in it"},
    {"folder_of_another_user",    FOLDER_OF_ANOTHER_USER,   "it belongs to another user"},
    {"state_folder_open_to_others", STATE_FOLDER_OPEN_TO_OTHERS, "/charedit\" is not used for backups: others may write in it"},
    {"state_folder_of_another_user", STATE_FOLDER_OF_ANOTHER_USER, "/charedit\" is not used for backups: it belongs to another user"},
    {"folder_of_another_file",    FOLDER_OF_ANOTHER_FILE,   "holds the backups of another file"},
    {"sidecar_is_a_fifo",         SIDECAR_IS_A_FIFO,        "is not a regular file"},
    {"sidecar_is_huge",           SIDECAR_IS_HUGE,          "is larger than any path"},
};

using UntrustedFolders = CaseTable<TrapCase>;

// A backups folder that may lead elsewhere, or is not this file's: the save
// goes on without a backup and says why in one line; listing and restoring
// refuse; nothing that was in the folders is touched or pruned.
TEST_P(UntrustedFolders, AreNeitherWrittenNorPruned)
{
    const TrapCase &c = GetParam();
#ifdef _WIN32
    (void)c;
    GTEST_SKIP() << "makes links, other users' folders and folder modes, which a Windows test cannot make;"
                    " the Windows folders are checked by their reparse-point attribute";
#else
    const bool needs_another_owner = c.trap == FOLDER_OF_ANOTHER_USER || c.trap == STATE_FOLDER_OF_ANOTHER_USER;
    if (needs_another_owner && geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to nobody";
    StateFixture fixture;
    setenv("CHAREDIT_BACKUPS", "1", 1);
    TempDir dir, elsewhere;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    ASSERT_EQ(save_value(path, 1), 0);
    const std::string folder = backup_folder_of(path.c_str());
    const std::string state = fixture.state.path() + "/charedit";
    const std::string backups = state + "/backups";
    const std::string folder_name = folder.substr(folder.rfind('/') + 1);
    const struct passwd *nobody = getpwnam("nobody");
    const uid_t nobody_uid = nobody ? nobody->pw_uid : 65534;
    // Files that a pruning or a backup through the trap would remove or add to.
    std::vector<std::string> bait = {"game.sav.20200101-000000", "game.sav.20200101-000001"};
    std::string trapped;  // the folder whose content must stay
    switch (c.trap) {
    case FILE_FOLDER_IS_A_LINK:
        ASSERT_EQ(rename(folder.c_str(), dir.file("moved").c_str()), 0);
        ASSERT_TRUE(write_file(elsewhere.file(ORIGINAL_PATH_NAME), std::vector<uint8_t>(path.begin(), path.end())));
        ASSERT_EQ(symlink(elsewhere.path().c_str(), folder.c_str()), 0);
        trapped = elsewhere.path();
        break;
    case BACKUPS_FOLDER_IS_A_LINK:
        ASSERT_EQ(rename(backups.c_str(), dir.file("moved").c_str()), 0);
        ASSERT_EQ(mkdir(elsewhere.file(folder.substr(folder.rfind('/') + 1)).c_str(), 0700), 0);
        trapped = elsewhere.file(folder.substr(folder.rfind('/') + 1));
        ASSERT_TRUE(write_file(trapped + "/" + ORIGINAL_PATH_NAME, std::vector<uint8_t>(path.begin(), path.end())));
        ASSERT_EQ(symlink(elsewhere.path().c_str(), backups.c_str()), 0);
        break;
    case STATE_FOLDER_IS_A_LINK:
        // A whole state folder of the user's own, just reached through a link.
        ASSERT_EQ(rename(state.c_str(), elsewhere.file("charedit").c_str()), 0);
        ASSERT_EQ(symlink(elsewhere.file("charedit").c_str(), state.c_str()), 0);
        trapped = elsewhere.file("charedit") + "/backups/" + folder_name;
        break;
    case STATE_FOLDER_IS_A_DANGLING_LINK:
        ASSERT_EQ(rename(state.c_str(), elsewhere.file("charedit").c_str()), 0);
        ASSERT_EQ(symlink(elsewhere.file("nothing").c_str(), state.c_str()), 0);
        trapped = elsewhere.file("charedit") + "/backups/" + folder_name;
        break;
    case FOLDER_OPEN_TO_OTHERS:
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
        trapped = folder;
        break;
    case FOLDER_OPEN_TO_THE_GROUP:
        ASSERT_EQ(chmod(folder.c_str(), 0770), 0);
        trapped = folder;
        break;
    case FOLDER_OF_ANOTHER_USER:
        ASSERT_EQ(chown(folder.c_str(), nobody_uid, (gid_t)-1), 0);
        trapped = folder;
        break;
    case STATE_FOLDER_OPEN_TO_OTHERS:
        ASSERT_EQ(chmod(state.c_str(), 0777), 0);
        trapped = folder;
        break;
    case STATE_FOLDER_OF_ANOTHER_USER:
        ASSERT_EQ(chown(state.c_str(), nobody_uid, (gid_t)-1), 0);
        trapped = folder;
        break;
    case FOLDER_OF_ANOTHER_FILE: {
        std::string other = "/games/other.sav";
        ASSERT_TRUE(write_file(folder + "/" + ORIGINAL_PATH_NAME, std::vector<uint8_t>(other.begin(), other.end())));
        trapped = folder;
        break;
    }
    case SIDECAR_IS_A_FIFO:
        ASSERT_EQ(unlink((folder + "/" + ORIGINAL_PATH_NAME).c_str()), 0);
        ASSERT_EQ(mkfifo((folder + "/" + ORIGINAL_PATH_NAME).c_str(), 0600), 0);
        trapped = folder;
        break;
    case SIDECAR_IS_HUGE:
        ASSERT_TRUE(write_file(folder + "/" + ORIGINAL_PATH_NAME, std::vector<uint8_t>(SAVE_PATH_SIZE + 1, 'x')));
        trapped = folder;
        break;
    }
    for (const std::string &name : bait)
        ASSERT_TRUE(write_file(trapped + "/" + name, std::vector<uint8_t>(SAMPLE_SIZE, 7)));
    std::vector<std::string> before = names_in(trapped);
    std::sort(before.begin(), before.end());

    testing::internal::CaptureStderr();
    int result = save_value(path, 2);
    std::string stderr_text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0) << failure_text();
    EXPECT_EQ(std::count(stderr_text.begin(), stderr_text.end(), '\n'), 1) << stderr_text;
    EXPECT_EQ(stderr_text.rfind("charedit: this save of \"" + path + "\" keeps no backup: ", 0), 0u) << stderr_text;
    EXPECT_NE(stderr_text.find(c.reason_part), std::string::npos) << stderr_text;
    ASSERT_EQ(set_save_path(path.c_str()), 0);
    ASSERT_EQ(load_save_file(), 0);
    EXPECT_EQ(value_block[0], 2) << "the save did not go on";

    std::vector<BackupEntry> entries;
    EXPECT_EQ(list_backups(path.c_str(), entries), -1) << "listed through the trap";
    EXPECT_NE(std::string(failure_text()).find(c.reason_part), std::string::npos) << failure_text();
    std::string bytes_before = stamps_of(path);
    EXPECT_EQ(restore(path, ""), -1) << "restored through the trap";
    EXPECT_EQ(stamps_of(path), bytes_before);

    std::vector<std::string> after = names_in(trapped);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before) << "the trapped folder changed";
    for (const std::string &name : bait)
        EXPECT_EQ(read_file(trapped + "/" + name), std::vector<uint8_t>(SAMPLE_SIZE, 7)) << name;
    struct stat made;
    EXPECT_NE(lstat(elsewhere.file("nothing").c_str(), &made), 0) << "a folder was made through the link";
#endif
}

RUN_CASES(UntrustedFolders, trap_cases);

// Only NAME.YYYYMMDD-HHMMSS[-N] regular files of this file are its backups:
// a note, another file's, a link and a folder under a backup's name are
// neither listed nor pruned.
TEST(BackupFolderContent, OnlyThisFilesBackupsCount)
{
    StateFixture fixture;
    setenv("CHAREDIT_BACKUPS", "1", 1);
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    ASSERT_EQ(save_value(path, 1), 0);
    const std::string folder = backup_folder_of(path.c_str());
    const std::vector<std::string> strays = {"notes.20200101-000000", "other.sav.20200101-000000",
                                             "game.sav.20200101-000001", "game.sav.20200101-000002"};
    ASSERT_TRUE(write_file(folder + "/" + strays[0], {1}));
    ASSERT_TRUE(write_file(folder + "/" + strays[1], {2}));
    if (make_symlink(path, folder + "/" + strays[2]) != 0) {
        ASSERT_EQ(errno, EPERM) << strerror(errno);
        ASSERT_EQ(make_folder(folder + "/" + strays[2]), 0);  // no links here: a folder is no backup either
    }
    ASSERT_EQ(make_folder(folder + "/" + strays[3]), 0);
    EXPECT_EQ(backups_of(path).size(), 1u);
    ASSERT_EQ(save_value(path, 2), 0);
    ASSERT_EQ(save_value(path, 3), 0);
    EXPECT_EQ(backups_of(path).size(), 1u);
    for (const std::string &name : strays)
        EXPECT_TRUE(entry_exists(folder + "/" + name)) << name << " was pruned";
    EXPECT_EQ(restore(path, strays[0]), -1);
    EXPECT_EQ(restore(path, strays[2]), -1);
}

// A backup under a backup's name that cannot be a save (a short text) is
// refused before the file is touched.
TEST(BackupFolderContent, ARestoreChecksTheBackupFirst)
{
    StateFixture fixture;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    ASSERT_EQ(save_value(path, 1), 0);
    const std::string folder = backup_folder_of(path.c_str());
    const std::string text = "hello world";
    ASSERT_TRUE(write_file(folder + "/game.sav.20991231-235959", std::vector<uint8_t>(text.begin(), text.end())));
    std::string before = stamps_of(path);
    auto kept = kept_with_content(path);
    EXPECT_EQ(restore(path, ""), -1);
    EXPECT_NE(std::string(failure_text()).find("has 11 bytes, too few for a saved game"), std::string::npos)
        << failure_text();
    EXPECT_EQ(stamps_of(path), before);
    EXPECT_EQ(kept_with_content(path), kept);
}

// Without --from, a restore skips the backups that hold what the file holds.
TEST(BackupFolderContent, ARestoreSkipsBackupsEqualToTheFile)
{
    StateFixture fixture;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    std::vector<uint8_t> original = read_file(path);
    ASSERT_EQ(save_value(path, 1), 0);
    std::vector<uint8_t> first = read_file(path);
    ASSERT_EQ(save_value(path, 2), 0);
    std::vector<BackupEntry> entries = backups_of(path);
    ASSERT_EQ(entries.size(), 2u);
    backups_skipped = true;
    ASSERT_EQ(restore(path, entries[0].path), 0);  // the file holds the newest now
    backups_skipped = false;
    entries = backups_of(path);
    EXPECT_TRUE(entries[0].same_as_file);
    EXPECT_FALSE(entries[1].same_as_file);
    RestoreOutcome outcome;
    ASSERT_EQ(restore(path, "", &outcome), 0) << failure_text();
    EXPECT_EQ(outcome, RESTORE_REPLACED);
    EXPECT_EQ(read_file(path), original);
    (void)first;
}

// A save that was deleted is made again from its newest backup.
TEST(BackupFolderContent, ADeletedSaveIsMadeAgain)
{
    StateFixture fixture;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    std::vector<uint8_t> original = read_file(path);
    ASSERT_EQ(save_value(path, 1), 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    RestoreOutcome outcome;
    ASSERT_EQ(restore(path, "", &outcome), 0) << failure_text();
    EXPECT_EQ(outcome, RESTORE_RECREATED);
    EXPECT_EQ(read_file(path), original);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"game.sav"}) << "a temporary file was left";
    EXPECT_EQ(backups_of(path).size(), 1u);
}

// ---- how a backup is written ----

std::set<std::pair<dev_t, ino_t>> synced;  // files and folders flushed, by identity
int recording_sync(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0)
        synced.insert({st.st_dev, st.st_ino});
    return system_file_ops.sync(fd);
}

// The backup and its folder are flushed before the save goes on: a crash
// must not leave a backup name with nothing, or part of the file, behind it.
TEST(BackupWrites, AreFlushedWithTheirFolder)
{
#ifdef _WIN32
    GTEST_SKIP() << "tells the flushed files apart by st_ino, which the Windows runtime's fstat leaves 0;"
                    " a Windows folder is not flushed (the rename is written through)";
#endif
    StateFixture fixture;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    ASSERT_EQ(save_value(path, 1), 0);  // the folder exists from here on
    synced.clear();
    file_ops.sync = recording_sync;
    ASSERT_EQ(save_value(path, 2), 0);
    file_ops = system_file_ops;
    std::vector<BackupEntry> entries = backups_of(path);
    ASSERT_EQ(entries.size(), 2u);
    struct stat backup, folder;
    ASSERT_EQ(stat(entries[0].path.c_str(), &backup), 0);
    ASSERT_EQ(stat(backup_folder_of(path.c_str()).c_str(), &folder), 0);
    EXPECT_EQ(synced.count({backup.st_dev, backup.st_ino}), 1u) << "the backup was not flushed";
    EXPECT_EQ(synced.count({folder.st_dev, folder.st_ino}), 1u) << "its folder was not flushed";
}

std::string failing_folder;  // the backup folder whose renames fail
int failing_renames_at(const Folder &folder, const char *from, const char *to)
{
    if (!same_file(folder.path.c_str(), failing_folder.c_str()))
        return system_file_ops.place_at(folder, from, to);
    errno = EIO;
    return -1;
}

// A backup that cannot be renamed into place was not made: the save says so
// and leaves no temporary file.
TEST(BackupWrites, AFailedRenameIsNoBackup)
{
    StateFixture fixture;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    ASSERT_EQ(save_value(path, 1), 0);
    failing_folder = backup_folder_of(path.c_str());
    file_ops.place_at = failing_renames_at;
    testing::internal::CaptureStderr();
    int result = save_value(path, 2);
    std::string stderr_text = testing::internal::GetCapturedStderr();
    file_ops = system_file_ops;
    EXPECT_EQ(result, 0) << failure_text();
    EXPECT_NE(stderr_text.find("keeps no backup: Cannot write a backup in"), std::string::npos) << stderr_text;
    EXPECT_NE(stderr_text.find("Input/output error"), std::string::npos) << stderr_text;
    EXPECT_EQ(backups_of(path).size(), 1u);
    for (const std::string &name : names_in(backup_folder_of(path.c_str())))
        EXPECT_NE(name.rfind(".backup-", 0), 0u) << name << " was left";
}

// Names another run takes while this one writes: the backup never replaces
// one, it takes the next -N.
std::string squat_folder;
int squatting_open_at(const Folder &folder, const char *name, int flags, mode_t mode)
{
    if ((flags & O_CREAT) && !squat_folder.empty() && same_file(folder.path.c_str(), squat_folder.c_str())) {
        time_t now = time(nullptr);
        for (time_t t = now - 2; t <= now; t++) {
            BackupStamp stamp = next_backup_stamp(t, nullptr);
            std::string taken = squat_folder + "/" + backup_name("game.sav", stamp);
            write_file(taken, std::vector<uint8_t>(SAMPLE_SIZE, 9));
        }
        squat_folder.clear();
    }
    return system_file_ops.open_at(folder, name, flags, mode);
}

TEST(BackupWrites, NeverTakeAnExistingName)
{
    StateFixture fixture;
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    ASSERT_EQ(save_value(path, 1), 0);
    const std::string folder = backup_folder_of(path.c_str());
    for (const std::string &name : names_in(folder)) {
        if (name != ORIGINAL_PATH_NAME) {
            ASSERT_EQ(unlink((folder + "/" + name).c_str()), 0);
        }
    }
    std::vector<uint8_t> before = read_file(path);
    squat_folder = folder;
    file_ops.open_at = squatting_open_at;
    ASSERT_EQ(save_value(path, 2), 0) << failure_text();
    file_ops = system_file_ops;
    std::vector<BackupEntry> entries = backups_of(path);
    size_t ours = 0, squatted = 0;
    for (const BackupEntry &entry : entries) {
        std::vector<uint8_t> bytes = read_file(entry.path);
        if (bytes == before)
            ours++;
        else if (bytes == std::vector<uint8_t>(SAMPLE_SIZE, 9))
            squatted++;
    }
    EXPECT_EQ(ours, 1u) << "the backup was lost";
    EXPECT_EQ(squatted, 3u) << "another run's backup was replaced";
}

// ---- restores ----

enum RestoreFrom {
    NEWEST,          // --restore FILE
    OLDEST_BY_PATH,  // --from the oldest backup's path
    OLDEST_BY_NAME,  // --from the oldest backup's file name
    NOT_A_BACKUP,    // --from a file that is no backup of FILE
};

enum Expected {
    BEFORE_FIRST_SAVE,  // the file as it was made
    AFTER_LAST_SAVE,    // as the last save left it
    UNCHANGED,          // the restore failed: as the last save left it, not even rewritten
};

struct RestoreCase {
    const char *what;
    const char *count;   // CHAREDIT_BACKUPS; null: unset
    bool no_backup;      // --no-backup on the restores
    int saves;           // each changes slot 0
    RestoreFrom from;
    int restores;
    Expected content;
    size_t kept;         // backups afterwards
    RestoreOutcome outcome;  // of the last restore, when it succeeds
    const char *error_part;  // null: every restore succeeds
};

const RestoreCase restore_cases[] = {
    // what                              count  no_backup saves from            restores content            kept outcome of the last / error
    {"newest_brings_back_the_old_bytes", nullptr, false,  1,    NEWEST,         1,       BEFORE_FIRST_SAVE, 2,   RESTORE_REPLACED,  nullptr},
    {"second_restore_undoes_the_first",  nullptr, false,  1,    NEWEST,         2,       AFTER_LAST_SAVE,   3,   RESTORE_REPLACED,  nullptr},
    {"from_path_names_an_older_one",     nullptr, false,  2,    OLDEST_BY_PATH, 1,       BEFORE_FIRST_SAVE, 3,   RESTORE_REPLACED,  nullptr},
    {"from_file_name_names_it_too",      nullptr, false,  2,    OLDEST_BY_NAME, 1,       BEFORE_FIRST_SAVE, 3,   RESTORE_REPLACED,  nullptr},
    {"pruning_spares_the_one_restored",  "2",     false,  2,    OLDEST_BY_PATH, 1,       BEFORE_FIRST_SAVE, 3,   RESTORE_REPLACED,  nullptr},
    {"no_backup_option_keeps_no_copy",   nullptr, true,   1,    NEWEST,         1,       BEFORE_FIRST_SAVE, 1,   RESTORE_REPLACED,  nullptr},
    {"backup_equal_to_file_changes_nothing", nullptr, false, 2, OLDEST_BY_PATH, 2,       BEFORE_FIRST_SAVE, 3,   RESTORE_UNCHANGED, nullptr},
    {"without_backups_fails",            nullptr, false,  0,    NEWEST,         1,       UNCHANGED,         0,   RESTORE_REPLACED,  "No backup of"},
    {"from_elsewhere_fails",             nullptr, false,  1,    NOT_A_BACKUP,   1,       UNCHANGED,         1,   RESTORE_REPLACED,  "is not a kept backup of"},
};

using Restores = CaseTable<RestoreCase>;

TEST_P(Restores, PutTheBackupBackAndKeepWhatTheyReplace)
{
    const RestoreCase &c = GetParam();
    StateFixture fixture;
    if (c.count)
        setenv("CHAREDIT_BACKUPS", c.count, 1);
    TempDir dir;
    std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    std::vector<uint8_t> first = read_file(path);
    for (int i = 0; i < c.saves; i++)
        ASSERT_EQ(save_value(path, (uint16_t)(500 + i)), 0) << failure_text();
    std::vector<uint8_t> last = read_file(path);
#ifndef _WIN32  // no owner ids or modes there
    // Owner and mode that a restore must keep: another user's where we may.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    uid_t owner = geteuid() == 0 ? 65534 : geteuid();
    gid_t group = geteuid() == 0 ? 65534 : getegid();
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);
#endif
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    std::vector<BackupEntry> entries = backups_of(path);
    std::string from;
    if (c.from == OLDEST_BY_PATH)
        from = entries.back().path;
    else if (c.from == OLDEST_BY_NAME)
        from = base_name(entries.back().path);
    else if (c.from == NOT_A_BACKUP)
        from = dir.file("elsewhere.sav");
    if (c.from == NOT_A_BACKUP) {
        ASSERT_TRUE(write_file(from, first));
    }
    backups_skipped = c.no_backup;

    int result = 0;
    RestoreOutcome outcome = RESTORE_REPLACED;
    testing::internal::CaptureStderr();
    std::string stamp_before_last = change_stamp(path);
    for (int i = 0; i < c.restores && result == 0; i++) {
        stamp_before_last = change_stamp(path);
        result = restore(path, from, &outcome);
    }
    std::string stderr_text = testing::internal::GetCapturedStderr();
    backups_skipped = false;

    if (c.error_part) {
        EXPECT_EQ(result, -1);
        EXPECT_NE(std::string(failure_text()).find(c.error_part), std::string::npos)
            << failure_text();
    } else {
        EXPECT_EQ(result, 0) << failure_text();
        EXPECT_EQ(outcome, c.outcome);
    }
    EXPECT_EQ(stderr_text, "");
    const std::vector<uint8_t> &expected = c.content == BEFORE_FIRST_SAVE ? first : last;
    EXPECT_EQ(read_file(path), expected);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
#ifndef _WIN32
    EXPECT_EQ(after.st_uid, owner);
    EXPECT_EQ(after.st_gid, group);
#endif
    if (c.content == UNCHANGED || (result == 0 && c.outcome == RESTORE_UNCHANGED)) {
        EXPECT_EQ(change_stamp(path), stamp_before_last) << "rewritten";
    }
    EXPECT_EQ(dir.names().size(), c.from == NOT_A_BACKUP ? 2u : 1u) << "a temporary file was left";
    entries = backups_of(path);
    EXPECT_EQ(entries.size(), c.kept);
    // The version a successful restore replaced is the newest backup.
    if (result == 0 && !c.no_backup && c.restores == 1 && c.outcome == RESTORE_REPLACED) {
        EXPECT_EQ(read_file(entries.front().path), last);
    }
}

RUN_CASES(Restores, restore_cases);

} // namespace
