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
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backups/backup_names.h"
#include "backups/backups.h"
#include "backups/state_folder.h"
#include "savefile/file_ops.h"
#include "savefile/save_file.h"
#include "transaction/save_transaction.h"
#include "support/sample_save.h"
#include "support/temp_dir.h"

namespace {

// ---- names, counts and places: the pure rules ----

struct NameCase {
    const char *what;
    const char *name;
    bool is_backup;
    const char *time;
    unsigned suffix;
};

const NameCase name_cases[] = {
    // what                       name                                 backup time               suffix
    {"plain",                     "game.sav.20261212-154800",           true,  "20261212-154800", 0},
    {"suffix",                    "game.sav.20261212-154800-12",        true,  "20261212-154800", 12},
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

std::ostream &operator<<(std::ostream &out, const NameCase &c) { return out << c.what; }
class BackupNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(BackupNames, AreRecognisedByTheirStamp)
{
    const NameCase &c = GetParam();
    BackupStamp stamp = {"", 0};
    ASSERT_EQ(parse_backup_name(c.name, stamp), c.is_backup);
    if (c.is_backup) {
        EXPECT_EQ(stamp.time, c.time);
        EXPECT_EQ(stamp.suffix, c.suffix);
        std::string name = c.name;
        EXPECT_EQ(backup_name(name.substr(0, name.rfind('.')), stamp), name);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupNames, ::testing::ValuesIn(name_cases),
                         [](const auto &info) { return std::string(info.param.what); });

constexpr time_t NOON_2025_12_12 = 1765540800;  // 2025-12-12 12:00:00 UTC

struct StampCase {
    const char *what;
    time_t now;
    const char *newest_time;  // null: no backup yet
    unsigned newest_suffix;
    const char *time;
    unsigned suffix;
};

const StampCase stamp_cases[] = {
    // what                   now                  newest             suffix  expected time     suffix
    {"first",                 NOON_2025_12_12,     nullptr,           0,      "20251212-120000", 0},
    {"later_second",          NOON_2025_12_12,     "20251212-115959", 3,      "20251212-120000", 0},
    {"same_second",           NOON_2025_12_12,     "20251212-120000", 0,      "20251212-120000", 1},
    {"same_second_again",     NOON_2025_12_12,     "20251212-120000", 1,      "20251212-120000", 2},
    {"clock_went_back",       NOON_2025_12_12,     "20261212-120000", 4,      "20261212-120000", 5},
};

std::ostream &operator<<(std::ostream &out, const StampCase &c) { return out << c.what; }
class BackupStamps : public ::testing::TestWithParam<StampCase> {};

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

INSTANTIATE_TEST_SUITE_P(Cases, BackupStamps, ::testing::ValuesIn(stamp_cases),
                         [](const auto &info) { return std::string(info.param.what); });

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

std::ostream &operator<<(std::ostream &out, const CountCase &c) { return out << c.what; }
class BackupCounts : public ::testing::TestWithParam<CountCase> {};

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

INSTANTIATE_TEST_SUITE_P(Cases, BackupCounts, ::testing::ValuesIn(count_cases),
                         [](const auto &info) { return std::string(info.param.what); });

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

std::ostream &operator<<(std::ostream &out, const PlaceCase &c) { return out << c.what; }
class StateFolders : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(StateFolders, FollowThePlatformsRules)
{
    const PlaceCase &c = GetParam();
    EXPECT_EQ(c.windows ? windows_state_folder(c.state_home) : posix_state_folder(c.state_home, c.home),
              c.folder);
}

INSTANTIATE_TEST_SUITE_P(Cases, StateFolders, ::testing::ValuesIn(place_cases),
                         [](const auto &info) { return std::string(info.param.what); });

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
    std::string saved_state_home = getenv("XDG_STATE_HOME") ? getenv("XDG_STATE_HOME") : "";
    explicit StateFixture(const std::string &state_home = "")
    {
        setenv("XDG_STATE_HOME", state_home.empty() ? state.path().c_str() : state_home.c_str(), 1);
        unsetenv("CHAREDIT_BACKUPS");
        backups_skipped = false;
        backup_log = nullptr;
    }
    ~StateFixture()
    {
        setenv("XDG_STATE_HOME", saved_state_home.c_str(), 1);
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
    EXPECT_EQ(list_backups(path.c_str(), entries), 0) << backup_failure_text();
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

std::ostream &operator<<(std::ostream &out, const SaveCase &c) { return out << c.what; }
class SavesWithBackups : public ::testing::TestWithParam<SaveCase> {};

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
        ASSERT_EQ(save_value(path, (uint16_t)(1000 + i)), 0) << save_failure_text();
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

INSTANTIATE_TEST_SUITE_P(Cases, SavesWithBackups, ::testing::ValuesIn(save_cases),
                         [](const auto &info) { return std::string(info.param.what); });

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
    EXPECT_EQ(folder.rfind(fixture.state.path() + "/charedit/backups/game.sav-", 0), 0u) << folder;
    EXPECT_EQ(entries[0].path.rfind(folder + "/game.sav.", 0), 0u) << entries[0].path;
    for (const std::string &f : {fixture.state.path() + "/charedit", fixture.state.path() + "/charedit/backups", folder}) {
        struct stat st;
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
    }
    struct stat st;
    ASSERT_EQ(stat(entries[0].path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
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
    struct timespec two_hours_ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, stale.c_str(), two_hours_ago, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), two_hours_ago, 0), 0);
    ASSERT_EQ(save_value(path, 2), 0);
    EXPECT_NE(access(stale.c_str(), F_OK), 0) << "the stale one is still there";
    EXPECT_EQ(access(fresh.c_str(), F_OK), 0) << "a fresh one may be another run's";
    EXPECT_EQ(access(other.c_str(), F_OK), 0) << "only our own names are removed";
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
    ASSERT_EQ(restore(path, ""), 0) << transaction_failure_text();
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
    {"no_state_folder",             NO_STATE_FOLDER,       "neither XDG_STATE_HOME nor HOME"},
    {"disk_full_while_writing",     DISK_FULL,             "No space left on device"},
    {"two_gib_sparse_file",         HUGE_SPARSE_FILE,      "more than the 64 MiB"},
};

std::ostream &operator<<(std::ostream &out, const ObstacleCase &c) { return out << c.what; }
class BackupObstacles : public ::testing::TestWithParam<ObstacleCase> {};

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
        setenv("XDG_STATE_HOME", fixture.state.file("file").c_str(), 1);
        break;
    case NO_STATE_FOLDER:
        unsetenv("XDG_STATE_HOME");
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

    EXPECT_EQ(result, 0) << save_failure_text();
    EXPECT_EQ(set_save_path(path.c_str()), 0);
    ASSERT_EQ(load_save_file(), 0);
    EXPECT_EQ(value_block[0], 4242) << "the save did not go on";
    // One line, naming the file and why.
    EXPECT_EQ(std::count(stderr_text.begin(), stderr_text.end(), '\n'), 1) << stderr_text;
    EXPECT_EQ(stderr_text.rfind("charedit: this save of \"" + path + "\" keeps no backup: ", 0), 0u) << stderr_text;
    EXPECT_NE(stderr_text.find(c.reason_part), std::string::npos) << stderr_text;
    std::vector<uint8_t> logged = read_file(log_dir.file("Gdebug.txt"));
    EXPECT_EQ(std::string(logged.begin(), logged.end()), stderr_text) << "the debug log has the line too";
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

INSTANTIATE_TEST_SUITE_P(Cases, BackupObstacles, ::testing::ValuesIn(obstacle_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// A state folder this user may not write in: the save goes on. Root may
// write anywhere, so the save runs as nobody then.
TEST(BackupObstaclesAsAnotherUser, ReadOnlyStateFolderStillSaves)
{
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

std::ostream &operator<<(std::ostream &out, const RestoreCase &c) { return out << c.what; }
class Restores : public ::testing::TestWithParam<RestoreCase> {};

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
        ASSERT_EQ(save_value(path, (uint16_t)(500 + i)), 0) << save_failure_text();
    std::vector<uint8_t> last = read_file(path);
    // Owner and mode that a restore must keep: another user's where we may.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    uid_t owner = geteuid() == 0 ? 65534 : geteuid();
    gid_t group = geteuid() == 0 ? 65534 : getegid();
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    std::vector<BackupEntry> entries = backups_of(path);
    std::string from;
    if (c.from == OLDEST_BY_PATH)
        from = entries.back().path;
    else if (c.from == OLDEST_BY_NAME)
        from = entries.back().path.substr(entries.back().path.rfind('/') + 1);
    else if (c.from == NOT_A_BACKUP)
        from = dir.file("elsewhere.sav");
    if (c.from == NOT_A_BACKUP) {
        ASSERT_TRUE(write_file(from, first));
    }
    backups_skipped = c.no_backup;

    int result = 0;
    RestoreOutcome outcome = RESTORE_REPLACED;
    testing::internal::CaptureStderr();
    struct stat before_last = before;
    for (int i = 0; i < c.restores && result == 0; i++) {
        stat(path.c_str(), &before_last);
        result = restore(path, from, &outcome);
    }
    std::string stderr_text = testing::internal::GetCapturedStderr();
    backups_skipped = false;

    if (c.error_part) {
        EXPECT_EQ(result, -1);
        EXPECT_NE(std::string(transaction_failure_text()).find(c.error_part), std::string::npos)
            << transaction_failure_text();
    } else {
        EXPECT_EQ(result, 0) << transaction_failure_text();
        EXPECT_EQ(outcome, c.outcome);
    }
    EXPECT_EQ(stderr_text, "");
    const std::vector<uint8_t> &expected = c.content == BEFORE_FIRST_SAVE ? first : last;
    EXPECT_EQ(read_file(path), expected);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, owner);
    EXPECT_EQ(after.st_gid, group);
    if (c.content == UNCHANGED || (result == 0 && c.outcome == RESTORE_UNCHANGED)) {
        EXPECT_EQ(after.st_ino, before_last.st_ino) << "rewritten";
        EXPECT_EQ(after.st_mtim.tv_sec, before_last.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before_last.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before_last.st_ctim.tv_nsec);
    }
    EXPECT_EQ(dir.names().size(), c.from == NOT_A_BACKUP ? 2u : 1u) << "a temporary file was left";
    entries = backups_of(path);
    EXPECT_EQ(entries.size(), c.kept);
    // The version a successful restore replaced is the newest backup.
    if (result == 0 && !c.no_backup && c.restores == 1 && c.outcome == RESTORE_REPLACED) {
        EXPECT_EQ(read_file(entries.front().path), last);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Restores, ::testing::ValuesIn(restore_cases),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace
