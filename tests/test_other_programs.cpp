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
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#endif
#include <vector>

#include "backups/backups.h"
#include "savefile/failure.h"
#include "savefile/file_lock.h"
#include "savefile/file_ops.h"
#include "savefile/save_file.h"
#include "savefile/save_decision.h"
#include "support/portable.h"
#include "support/sample_save.h"
#include "support/stepped_save.h"
#include "support/temp_dir.h"
#include "text/shell_words.h"
#include "transaction/save_transaction.h"

namespace {

constexpr size_t LARGE_BACKUP_SIZE = 60000;  // bytes; more than the limit below allows
#ifndef _WIN32
constexpr rlim_t SIZE_LIMIT = 40960;         // bytes, as ulimit -f 40
#endif

// A private state folder for the backups, and the seams put back afterwards.
struct Fixture {
    SavedVariable saved_state_home{STATE_HOME_VARIABLE};
    TempDir state, dir;
    Fixture()
    {
        setenv(STATE_HOME_VARIABLE, state.path().c_str(), 1);
        unsetenv("CHAREDIT_BACKUPS");
        backups_skipped = false;
    }
    ~Fixture()
    {
        file_ops = system_file_ops;
        save_step_seen = nullptr;
    }
};

std::function<void(SaveStep)> act_at_step;
void step_hook(SaveStep step)
{
    if (act_at_step)
        act_at_step(step);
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
    // Where no link can be made, a game's new version is saved beside the file itself.
    std::string saved = link;
    if (make_symlink("t1.sav", link) != 0) {
        ASSERT_EQ(errno, EPERM) << strerror(errno);
        if (c.act != NEW_FILE_RENAMED_IN)
            GTEST_SKIP() << NO_SYMLINKS;
        saved = t1;
    }
    ASSERT_TRUE(entry_exists(saved));
    game_rename_refused = false;
    if (c.mode == SAVE_IN_PLACE) {
        // Two more names, so the file stays hard-linked when a game renames over t1.sav.
        ASSERT_EQ(make_hard_link(t1, f.dir.file("t1-second-name.sav")), 0);
        ASSERT_EQ(make_hard_link(t1, f.dir.file("t1-third-name.sav")), 0);
    }
    if (c.mode == RESTORE) {
        // A backup to put back: the save keeps first and leaves first stepped.
        ASSERT_EQ(step_save(t1), 0) << failure_text();
    }
    const std::vector<uint8_t> t1_before = read_file(t1);
    ASSERT_TRUE(write_file(f.dir.file("game.tmp"), game));
    bool acted = false;
    act_at_step = [&](SaveStep step) {
        if (step != c.step || acted)
            return;
        acted = true;
        if (c.act == NEW_FILE_RENAMED_IN) {
            game_renames(f.dir.file("game.tmp"), t1);
            return;
        }
        ASSERT_EQ(make_symlink("t2.sav", f.dir.file("link.tmp")), 0);
        ASSERT_EQ(rename_over(f.dir.file("link.tmp"), link), 0);
        if (c.act == LINK_REPOINTED_BACK) {
            ASSERT_EQ(make_symlink("t1.sav", f.dir.file("link.tmp")), 0);
            ASSERT_EQ(rename_over(f.dir.file("link.tmp"), link), 0);
        }
    };
    save_step_seen = step_hook;
    int result;
    if (c.mode == RESTORE) {
        RestoreOutcome outcome;
        std::string used;
        result = restore_transaction(saved.c_str(), "", outcome, used);
    } else {
        result = step_save(saved);
    }
    save_step_seen = nullptr;
    act_at_step = nullptr;
    CHECK_GAME_RENAME();
    const std::string failure = failure_text();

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

#ifndef _WIN32  // links to folders need a privilege on Windows
// The path is resolved once, when the lock is taken: a folder on the way
// repointed afterwards (moved away, a link to another save's folder put in
// its place) leads neither the backup, nor the backup put back, nor the
// message naming the backups' folder to the other save's.
enum ResolvedMode {
    STEP_SAVE,         // --set STR+=1 of a/game.sav
    RESTORE_NEWEST,    // --restore of a/game.sav, both saves with a backup
    RESTORE_NONE_KEPT, // --restore of a/game.sav, which has none
};

struct ResolvedCase {
    const char *what;
    SaveStep step;
    ResolvedMode mode;
};

const ResolvedCase resolved_cases[] = {
    // what                          step            mode
    {"save_repointed_after_lock",    STEP_LOCKED,    STEP_SAVE},
    {"save_repointed_after_load",    STEP_LOADED,    STEP_SAVE},
    {"restore_repointed_after_lock", STEP_LOCKED,    RESTORE_NEWEST},
    {"restore_without_backups",      STEP_LOCKED,    RESTORE_NONE_KEPT},
};

std::ostream &operator<<(std::ostream &out, const ResolvedCase &c) { return out << c.what; }
class ResolvedOnce : public ::testing::TestWithParam<ResolvedCase> {};

TEST_P(ResolvedOnce, KeepsTheBackupsOfTheFileLocked)
{
    const ResolvedCase &c = GetParam();
    Fixture f;
    ASSERT_EQ(mkdir(f.dir.file("a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(f.dir.file("b").c_str(), 0700), 0);
    const std::string a = f.dir.file("a/game.sav"), b = f.dir.file("b/game.sav");
    const std::string moved = f.dir.file("a-moved/game.sav");
    const std::vector<uint8_t> first = save_bytes("ALPHA", 10), other = save_bytes("BETA", 20);
    ASSERT_TRUE(write_file(a, first));
    ASSERT_TRUE(write_file(b, other));
    char real[4096];
    ASSERT_NE(realpath(a.c_str(), real), nullptr);
    const std::string a_folder = backup_folder_for(real);
    if (c.mode == RESTORE_NEWEST) {
        ASSERT_EQ(step_save(a), 0) << failure_text();
        ASSERT_EQ(step_save(b), 0) << failure_text();
    }
    const std::vector<uint8_t> a_before = read_file(a), b_before = read_file(b);
    std::vector<BackupEntry> b_kept;
    ASSERT_EQ(list_backups(b.c_str(), b_kept), 0);
    const size_t b_count = b_kept.size();
    bool acted = false;
    act_at_step = [&](SaveStep step) {
        if (step != c.step || acted)
            return;
        acted = true;
        ASSERT_EQ(rename(f.dir.file("a").c_str(), f.dir.file("a-moved").c_str()), 0);
        ASSERT_EQ(symlink("b", f.dir.file("a").c_str()), 0);
    };
    save_step_seen = step_hook;
    int result;
    if (c.mode == STEP_SAVE) {
        result = step_save(a);
    } else {
        RestoreOutcome outcome;
        std::string used;
        result = restore_transaction(a.c_str(), "", outcome, used);
    }
    save_step_seen = nullptr;
    act_at_step = nullptr;
    const std::string failure = failure_text();

    ASSERT_TRUE(acted) << failure;
    EXPECT_EQ(read_file(b), b_before) << "the other save was written";
    ASSERT_EQ(list_backups(b.c_str(), b_kept), 0);
    EXPECT_EQ(b_kept.size(), b_count) << "a backup went among the other save's";
    if (c.mode == RESTORE_NONE_KEPT) {
        EXPECT_EQ(result, -1);
        EXPECT_NE(failure.find("(they would be in \"" + a_folder + "\")"), std::string::npos) << failure;
        EXPECT_EQ(read_file(moved), a_before);
        return;
    }
    ASSERT_EQ(result, 0) << failure;
    // The file locked is written, and the version it replaced is in its own backups.
    EXPECT_EQ(read_file(moved), c.mode == STEP_SAVE ? stepped(a_before) : first);
    bool kept = false;
    for (const std::string &name : names_in(a_folder))
        kept = kept || read_file(a_folder + "/" + name) == a_before;
    EXPECT_TRUE(kept) << "the version replaced is not among the backups of " << real;
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolvedOnce, ::testing::ValuesIn(resolved_cases),
                         [](const auto &info) { return std::string(info.param.what); });
#endif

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
    file_ops.exchange_at = [](const Folder &, const char *, const char *) {
        errno = EINVAL;
        return -1;
    };
    game_rename_refused = false;
    act_at_step = [&](SaveStep step) {
        if (step == STEP_BEFORE_REPLACE)
            game_renames(f.dir.file("game.tmp"), path);
    };
    save_step_seen = step_hook;
    int result = step_save(path);
    act_at_step = nullptr;
    CHECK_GAME_RENAME();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(read_file(path), game);
    EXPECT_NE(std::string(failure_text()).find("Another program replaced"), std::string::npos);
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
    file_ops.exchange_at = [](const Folder &folder, const char *from, const char *to) {
        int result = system_file_ops.exchange_at(folder, from, to);
        if (result == 0 && !v2_from.empty()) {
            game_renames(v2_from, v2_to);
            v2_from.clear();
        }
        return result;
    };
    game_rename_refused = false;
    act_at_step = [&](SaveStep step) {
        if (step == STEP_BEFORE_REPLACE)
            game_renames(f.dir.file("v1.tmp"), path);
    };
    save_step_seen = step_hook;
    int result = step_save(path);
    act_at_step = nullptr;
    CHECK_GAME_RENAME();
    EXPECT_EQ(result, -1);
    const std::string failure = failure_text();
    EXPECT_EQ(read_file(path), v2);
    EXPECT_TRUE(findable(path, v1)) << failure;
    EXPECT_NE(failure.find("is kept as"), std::string::npos) << failure;
    for (const std::string &name : f.dir.names())
        EXPECT_EQ(name.find(".charedit-"), std::string::npos) << "left beside the save: " << name;
}

#ifndef _WIN32  // the game writes with pwrite and links as POSIX does
// ---- a game that writes its save in place, into the file itself ----

// Writes bytes into the file at path itself (same inode), as a game that
// saves in place does.
void write_in_place(const std::string &path, const std::vector<uint8_t> &bytes)
{
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
    close(fd);
}

enum InPlaceMoment {
    AFTER_LOAD,        // the game writes between the load and the backup
    BEFORE_EXCHANGE,   // ... once the new file is complete, just before it takes the name
    AFTER_EXCHANGE,    // ... into the file the exchange just took out of the name
    INTO_NEW_FILE,     // ... into the new file, just after the exchange put it at the name
};

struct GameCase {
    const char *what;
    InPlaceMoment moment;
    bool hard_linked;  // the save is written in place too
    bool restore;
    bool game_changes_values;  // the game's version differs in the block (else only after it)
};

// what                                   moment           hard linked  restore  game changes values
const GameCase game_cases[] = {
    {"values_after_load",                 AFTER_LOAD,      false,       false,   true},
    {"values_before_exchange",            BEFORE_EXCHANGE, false,       false,   true},
    {"tail_before_exchange",              BEFORE_EXCHANGE, false,       false,   false},
    {"tail_after_exchange",               AFTER_EXCHANGE,  false,       false,   false},
    {"values_after_exchange",             AFTER_EXCHANGE,  false,       false,   true},
    {"in_place_values_after_load",        AFTER_LOAD,      true,        false,   true},
    {"restore_before_exchange",           BEFORE_EXCHANGE, false,       true,    false},
    {"restore_after_exchange",            AFTER_EXCHANGE,  false,       true,    true},
    {"in_place_restore_after_load",       AFTER_LOAD,      true,        true,    false},
    {"into_new_file",                     INTO_NEW_FILE,   false,       false,   false},
    {"restore_into_new_file",             INTO_NEW_FILE,   false,       true,    true},
};

std::ostream &operator<<(std::ostream &out, const GameCase &c) { return out << c.what; }
class GameWritingInPlace : public ::testing::TestWithParam<GameCase> {};

std::vector<uint8_t> game_bytes_after_exchange;
bool game_writes_new_file;  // else the file taken out

// The exchange, and at once the game's write into one of the two files.
int exchange_then_game_writes(const Folder &folder, const char *from, const char *to)
{
    int result = system_file_ops.exchange_at(folder, from, to);
    if (result == 0 && !game_bytes_after_exchange.empty()) {
        write_in_place(folder.path + "/" + (game_writes_new_file ? to : from), game_bytes_after_exchange);
        game_bytes_after_exchange.clear();
    }
    return result;
}

// The game's version is never lost: it stays at the name (nothing of ours
// is written over it), and the run says so and fails. A version it writes
// into the new file once that is at the name is simply the newest.
TEST_P(GameWritingInPlace, ItsVersionStaysAndTheSaveSaysSo)
{
    const GameCase &c = GetParam();
    Fixture f;
    const std::string path = f.dir.file("game.sav");
    const std::vector<uint8_t> first = save_bytes("HERO", 10);
    ASSERT_TRUE(write_file(path, first));
    if (c.restore) {
        ASSERT_EQ(step_save(path), 0) << failure_text();
    }
    if (c.hard_linked) {
        ASSERT_EQ(::link(path.c_str(), f.dir.file("second-name.sav").c_str()), 0);
    }
    // Same size and name: only the bytes tell it from the file as loaded.
    std::vector<uint8_t> game = read_file(path);
    if (c.game_changes_values)
        game[VALUE_BLOCK_OFFSET + 2] ^= 0x55;  // slot 1
    else
        game[MIN_SAVE_SIZE + 10] ^= 0x55;      // past the block
    if (c.moment == AFTER_EXCHANGE || c.moment == INTO_NEW_FILE) {
        game_bytes_after_exchange = game;
        game_writes_new_file = c.moment == INTO_NEW_FILE;
        file_ops.exchange_at = exchange_then_game_writes;
    }
    act_at_step = [&](SaveStep step) {
        if ((c.moment == AFTER_LOAD && step == STEP_BACKED_UP) || (c.moment == BEFORE_EXCHANGE && step == STEP_BEFORE_REPLACE))
            write_in_place(path, game);
    };
    save_step_seen = step_hook;
    int result;
    if (c.restore) {
        RestoreOutcome outcome;
        std::string used;
        result = restore_transaction(path.c_str(), "", outcome, used);
    } else {
        result = step_save(path);
    }
    save_step_seen = nullptr;
    act_at_step = nullptr;
    file_ops = system_file_ops;
    game_bytes_after_exchange.clear();
    const std::string failure = failure_text();

    EXPECT_EQ(read_file(path), game) << "the game's version is not at its name: " << failure;
    for (const std::string &name : f.dir.names())
        EXPECT_EQ(name.find(".other-"), std::string::npos) << "kept beside the save: " << name;
    if (c.moment == INTO_NEW_FILE) {
        EXPECT_EQ(result, 0) << failure;
        return;
    }
    EXPECT_EQ(result, -1) << "a save over the game's version reported success";
    EXPECT_NE(failure.find("Another program wrote into"), std::string::npos) << failure;
    for (const std::string &name : f.dir.names())
        EXPECT_EQ(name.find(".charedit-"), std::string::npos) << "left beside the save: " << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, GameWritingInPlace, ::testing::ValuesIn(game_cases),
                         [](const auto &info) { return std::string(info.param.what); });

std::string game_path;
std::vector<uint8_t> game_version;

// Space reserved for the in-place write, just after its check: the game's write lands there.
int reserve_after_game_writes(int fd, off_t offset, off_t length)
{
    if (!game_version.empty()) {
        write_in_place(game_path, game_version);
        game_version.clear();
    }
    return system_file_ops.reserve(fd, offset, length);
}

// A game's in-place write between the check and our write of a hard-linked
// save cannot be seen; only the bytes we changed are written, so every
// other slot and byte of its version stays.
TEST(GameWritingInPlace, BetweenTheCheckAndTheWriteKeepsAllButOurSlot)
{
    Fixture f;
    game_path = f.dir.file("game.sav");
    ASSERT_TRUE(write_file(game_path, save_bytes("HERO", 10)));
    ASSERT_EQ(::link(game_path.c_str(), f.dir.file("second-name.sav").c_str()), 0);
    game_version = read_file(game_path);
    game_version[VALUE_BLOCK_OFFSET + 2 * 5] ^= 0x55;  // slot 5
    game_version[MIN_SAVE_SIZE + 10] ^= 0x55;          // past the block
    std::vector<uint8_t> expected = stepped(game_version);
    file_ops.reserve = reserve_after_game_writes;
    int result = step_save(game_path);
    file_ops = system_file_ops;
    ASSERT_TRUE(game_version.empty()) << "the write never reserved its space";
    ASSERT_EQ(result, 0) << failure_text();
    EXPECT_EQ(read_file(game_path), expected);
}
#endif

} // namespace

namespace {

// ---- in-place writes that cannot be done ----

enum InPlaceTrouble {
    SIZE_LIMIT_RESTORE,   // a restore of a larger backup under a size limit
    SIZE_LIMIT_SAVE,      // a save whose block lies past the size limit
    WRITE_FAILS_ONCE,     // the block's write stops half way once; putting it back works
    WRITE_FAILS_ALWAYS,   // every write into the file stops: it cannot be put back
    RESTORE_WRITE_FAILS,  // a restore's write stops half way; the backup puts it back
};

struct TroubleCase {
    const char *what;
    InPlaceTrouble trouble;
    const char *text;   // part of the failure text
    bool damaged;       // the file is left damaged, with the way to mend it
};

// what                     trouble              failure text                  damaged
const TroubleCase trouble_cases[] = {
    {"size_limit_restore",  SIZE_LIMIT_RESTORE,  "File too large; it was left as it was", false},
    {"size_limit_save",     SIZE_LIMIT_SAVE,     "File too large; it was left as it was", false},
    {"write_fails_once",    WRITE_FAILS_ONCE,    "it was put back as it was",  false},
    {"write_fails_always",  WRITE_FAILS_ALWAYS,  "it is damaged. To mend it: ", true},
    {"restore_write_fails", RESTORE_WRITE_FAILS, "it was put back as it was",  false},
};

std::ostream &operator<<(std::ostream &out, const TroubleCase &c) { return out << c.what; }
class InPlaceWrite : public ::testing::TestWithParam<TroubleCase> {};

std::string troubled_path;  // the save whose writes fail
int failed_writes;
bool fail_every_write;

// Half of the first write into the save reaches it, then the disk is full
// for the next write only; or, for good, after one byte, which tears the
// value stepped.
ssize_t troubled_write(int fd, const void *buf, size_t count)
{
    if (path_of_fd(fd) != troubled_path || (failed_writes >= 2 && !fail_every_write))
        return system_file_ops.write(fd, buf, count);
    if (failed_writes++ == 0 && count > 1)
        return system_file_ops.write(fd, buf, fail_every_write ? 1 : count / 2);
    errno = ENOSPC;
    return -1;
}

// A hard-linked save (written in place) whose write cannot be done: the file
// is as it was, or, where even that failed, the backup that mends it is kept
// and named.
TEST_P(InPlaceWrite, LeavesTheFileAsItWasOrSaysHowToMendIt)
{
    const TroubleCase &c = GetParam();
#ifdef _WIN32
    if (c.trouble == SIZE_LIMIT_RESTORE || c.trouble == SIZE_LIMIT_SAVE)
        GTEST_SKIP() << "Windows has no file size limit per process (RLIMIT_FSIZE)";
#endif
    Fixture f;
    const std::string path = f.dir.file("game.sav");
    // 255 steps to 256: both of its bytes change (only changed bytes are
    // written), so a write can stop between them, and one of them written
    // is neither value.
    const bool torn = c.trouble == WRITE_FAILS_ALWAYS || c.trouble == WRITE_FAILS_ONCE;
    std::vector<uint8_t> before = save_bytes("HERO", torn ? 255 : 10);
    const bool restore = c.trouble == SIZE_LIMIT_RESTORE || c.trouble == RESTORE_WRITE_FAILS;
    if (restore) {
        // The newest backup is larger than the limit allows; the file is not.
        std::vector<uint8_t> large = save_bytes("LARGER", 11);
        large.resize(LARGE_BACKUP_SIZE, 0x42);
        ASSERT_TRUE(write_file(path, large));
        ASSERT_EQ(step_save(path), 0) << failure_text();
        ASSERT_TRUE(write_file(path, before));  // the game saved a smaller version meanwhile
    } else {
        ASSERT_TRUE(write_file(path, before));
    }
    ASSERT_EQ(make_hard_link(path, f.dir.file("second-name.sav")), 0);
    std::vector<BackupEntry> kept_before;
    ASSERT_EQ(list_backups(path.c_str(), kept_before), 0);

    troubled_path = path;
    failed_writes = 0;
    fail_every_write = c.trouble == WRITE_FAILS_ALWAYS;
    // What the save returned and said.
    auto save_and_tell = [&] {
        int result;
        if (restore) {
            RestoreOutcome outcome;
            std::string used;
            result = restore_transaction(path.c_str(), "", outcome, used);
        } else {
            result = step_save(path);
        }
        return std::to_string(result) + "\n" + failure_text();
    };
#ifdef _WIN32
    file_ops.write = troubled_write;
    std::string said = save_and_tell();
    file_ops = system_file_ops;
#else
    // In a child: a size limit must not stay with the test process.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);  // as the program does: the write fails with EFBIG instead
        if (c.trouble == SIZE_LIMIT_RESTORE || c.trouble == SIZE_LIMIT_SAVE) {
            struct rlimit limit = {c.trouble == SIZE_LIMIT_SAVE ? (rlim_t)VALUE_BLOCK_OFFSET + 100 : SIZE_LIMIT,
                                   RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
        } else {
            file_ops.write = troubled_write;
        }
        std::string text = save_and_tell();
        (void)!write(report[1], text.data(), text.size());
        _exit(0);
    }
    close(report[1]);
    std::string said;
    char chunk[512];
    ssize_t n;
    while ((n = read(report[0], chunk, sizeof chunk)) > 0)
        said.append(chunk, (size_t)n);
    close(report[0]);
    waitpid(child, nullptr, 0);
#endif

    EXPECT_EQ(said.substr(0, 3), "-1\n") << said;
    EXPECT_NE(said.find(c.text), std::string::npos) << said;
    std::vector<BackupEntry> kept_after;
    ASSERT_EQ(list_backups(path.c_str(), kept_after), 0);
    if (!c.damaged) {
        EXPECT_EQ(read_file(path), before) << "the file is not as it was";
        EXPECT_EQ(kept_after.size(), kept_before.size()) << "a backup of an unchanged file stayed";
        return;
    }
    // The way to mend it, to be pasted, names a backup that holds the file as it was.
    EXPECT_NE(said.find(program_command() + " --restore " + shell_quoted(path) + " --from "), std::string::npos) << said;
    size_t from = said.find("--from ");
    ASSERT_NE(from, std::string::npos) << said;
    std::string backup = said.substr(from + 7);
    backup = backup.substr(0, backup.find_first_of(" \n"));
    // Quoted for the shell the command is pasted into: single quotes, or cmd.exe's double.
    if (backup.size() >= 2 && (backup[0] == '\'' || backup[0] == '"'))
        backup = backup.substr(1, backup.size() - 2);
    EXPECT_EQ(read_file(backup), before) << backup;
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlaceWrite, ::testing::ValuesIn(trouble_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// ---- a file that shrinks or changes size while it is saved ----

struct ShrinkCase {
    const char *what;
    bool in_place;  // hard-linked: written in place
};

const ShrinkCase shrink_cases[] = {
    // what         in place
    {"replaced",    false},
    {"in_place",    true},
};

std::ostream &operator<<(std::ostream &out, const ShrinkCase &c) { return out << c.what; }
class ShrunkDuringSave : public ::testing::TestWithParam<ShrinkCase> {};

// Cut by another program after the backup: nothing is written, no success
// is reported, and the file stays as that program left it.
TEST_P(ShrunkDuringSave, IsLeftAsItIs)
{
    Fixture f;
    const std::string path = f.dir.file("game.sav");
    ASSERT_TRUE(write_file(path, save_bytes("HERO", 10)));
    if (GetParam().in_place) {
        ASSERT_EQ(make_hard_link(path, f.dir.file("second-name.sav")), 0);
    }
    act_at_step = [&](SaveStep step) {
        if (step == STEP_BACKED_UP) {
            ASSERT_EQ(truncate(path.c_str(), 100), 0);
        }
    };
    save_step_seen = step_hook;
    EXPECT_EQ(step_save(path), -1) << "a cut file was saved";
    act_at_step = nullptr;
    EXPECT_EQ(read_file(path).size(), 100u) << "the cut file was written";
}

INSTANTIATE_TEST_SUITE_P(Cases, ShrunkDuringSave, ::testing::ValuesIn(shrink_cases),
                         [](const auto &info) { return std::string(info.param.what); });

constexpr size_t REWRITTEN_SIZE = 700 * 1024;  // bytes; more than one copy chunk
std::string rewritten_path;
std::vector<uint8_t> rewritten_content;
int reads_of_save;

// The game rewrites the file in place, to another size, while the backup
// reads it: before the backup's second chunk.
ssize_t read_while_rewritten(int fd, void *buf, size_t count)
{
    if (path_of_fd(fd) == rewritten_path && ++reads_of_save == 2 && !rewritten_content.empty()) {
        write_file(rewritten_path, rewritten_content);
        rewritten_content.clear();
    }
    return system_file_ops.read(fd, buf, count);
}

// A backup whose source changed size while it was copied would hold a mix of
// two versions: none is kept, and the save goes on.
TEST(BackupOfAChangingFile, IsNotKept)
{
    Fixture f;
    const std::string path = f.dir.file("game.sav");
    std::vector<uint8_t> original = save_bytes("HERO", 10);
    original.resize(REWRITTEN_SIZE, 0x11);
    ASSERT_TRUE(write_file(path, original));
    std::vector<uint8_t> rewritten = save_bytes("GAME", 30);
    rewritten.resize(REWRITTEN_SIZE + 4096, 0x77);
    rewritten_path = path;
    rewritten_content = rewritten;
    reads_of_save = 0;
    // The load reads the fields first; count the reads from the backup on.
    act_at_step = [&](SaveStep step) {
        if (step == STEP_LOADED) {
            reads_of_save = 0;
            file_ops.read = read_while_rewritten;
        }
    };
    save_step_seen = step_hook;
    testing::internal::CaptureStderr();
    int result = step_save(path);
    std::string said = testing::internal::GetCapturedStderr();
    act_at_step = nullptr;
    file_ops = system_file_ops;
    // The game's version is never written over: the save says so, and keeps no backup of a mix.
    EXPECT_EQ(result, -1);
    EXPECT_NE(std::string(failure_text()).find("Another program wrote into"), std::string::npos)
        << failure_text();
    EXPECT_EQ(read_file(path), rewritten);
    EXPECT_NE(said.find("keeps no backup"), std::string::npos) << said;
    std::vector<BackupEntry> kept;
    ASSERT_EQ(list_backups(path.c_str(), kept), 0);
    for (const BackupEntry &entry : kept) {
        std::vector<uint8_t> bytes = read_file(entry.path);
        EXPECT_TRUE(bytes == original || bytes == rewritten) << entry.path << " mixes two versions";
    }
}

// ---- a deleted save made again ----

std::vector<std::string> recreate_events;
int new_file_fd = -1, folder_fd = -1;

// Whether path lies in the user's state folder: the backups' folders are
// opened through the same table as the save's.
bool in_state_folder(const std::string &path)
{
    const char *state = getenv(STATE_HOME_VARIABLE);
    return state && *state && path.compare(0, strlen(state), state) == 0;
}
int open_at_recorded(const Folder &folder, const char *name, int flags, mode_t mode)
{
    int fd = system_file_ops.open_at(folder, name, flags, mode);
#ifdef O_DIRECTORY
    if ((flags & O_DIRECTORY) && !in_state_folder(folder.path))
        folder_fd = fd;
#endif  // the save's folder, opened where its path was resolved
    if ((flags & O_CREAT) && !in_state_folder(folder.path))
        new_file_fd = fd;
    return fd;
}
int open_recorded(const char *path, int flags, mode_t mode)
{
    int fd = system_file_ops.open(path, flags, mode);
#ifdef O_DIRECTORY
    if ((flags & O_DIRECTORY) && !in_state_folder(path))
        folder_fd = fd;
#endif
    return fd;
}

#ifdef _WIN32
// A folder there is not opened to be flushed: the name is put on disk by the
// move itself (MOVEFILE_WRITE_THROUGH), and the file is flushed once more
// under its new name.
const std::vector<std::string> RECREATE_EVENTS = {"fsync new file", "put at the name", "fsync new file"};
#else
const std::vector<std::string> RECREATE_EVENTS = {"fsync new file", "put at the name", "fsync folder"};
#endif
int sync_recorded(int fd)
{
    if (fd == new_file_fd)
        recreate_events.push_back("fsync new file");
    if (fd == folder_fd)
        recreate_events.push_back("fsync folder");
    return system_file_ops.sync(fd);
}
int place_recorded(const Folder &folder, const char *from, const char *to)
{
    recreate_events.push_back("put at the name");
    return system_file_ops.place_at(folder, from, to);
}

// The new file reaches the disk before its name does, and the name before
// success is reported.
TEST(DeletedSave, IsMadeAgainDurably)
{
    Fixture f;
    const std::string path = f.dir.file("game.sav");
    const std::vector<uint8_t> first = save_bytes("HERO", 10);
    ASSERT_TRUE(write_file(path, first));
    ASSERT_EQ(step_save(path), 0) << failure_text();
    ASSERT_EQ(unlink(path.c_str()), 0);
    recreate_events.clear();
    new_file_fd = folder_fd = -1;
    file_ops.open_at = open_at_recorded;
    file_ops.open = open_recorded;
    file_ops.sync = sync_recorded;
    file_ops.place_at = place_recorded;
    RestoreOutcome outcome;
    std::string used;
    int result = restore_transaction(path.c_str(), "", outcome, used);
    file_ops = system_file_ops;
    ASSERT_EQ(result, 0) << failure_text();
    EXPECT_EQ(outcome, RESTORE_RECREATED);
    EXPECT_EQ(read_file(path), first);
    EXPECT_EQ(recreate_events, RECREATE_EVENTS);
}

// A game that saves at the name while the restore makes it again keeps its
// file: the restore never puts its copy over it.
TEST(DeletedSave, IsNotMadeOverAGamesNewFile)
{
    Fixture f;
    const std::string path = f.dir.file("game.sav");
    const std::vector<uint8_t> game = save_bytes("GAME", 30);
    ASSERT_TRUE(write_file(path, save_bytes("HERO", 10)));
    ASSERT_EQ(step_save(path), 0) << failure_text();
    ASSERT_EQ(unlink(path.c_str()), 0);
    act_at_step = [&](SaveStep step) {
        if (step == STEP_BEFORE_PUT) {
            ASSERT_TRUE(write_file(path, game));
        }
    };
    save_step_seen = step_hook;
    RestoreOutcome outcome;
    std::string used;
    EXPECT_EQ(restore_transaction(path.c_str(), "", outcome, used), -1);
    act_at_step = nullptr;
    EXPECT_NE(std::string(failure_text()).find("File exists"), std::string::npos)
        << failure_text();
    EXPECT_EQ(read_file(path), game);
    for (const std::string &name : f.dir.names())
        EXPECT_EQ(name.find(".charedit-"), std::string::npos) << "left beside the save: " << name;
}

// ---- a name too long for the full temporary name ----

constexpr size_t LONG_NAME_LENGTH = 250;  // bytes; with "." and ".charedit-XXXXXX" past NAME_MAX
constexpr time_t LEFTOVER_AGE = 2 * 60 * 60;  // seconds; older than a running save's file

std::string made_temp_name;
int open_at_noting_temp(const Folder &folder, const char *name, int flags, mode_t mode)
{
    int fd = system_file_ops.open_at(folder, name, flags, mode);
    if (fd >= 0 && (flags & O_CREAT))
        made_temp_name = name;
    return fd;
}

// The save is replaced as any other (no in-place write), its short temporary
// name's leftovers are removed like the others, and a deleted one is made again.
TEST(LongName, IsSavedRecreatedAndItsLeftoversRemoved)
{
    Fixture f;
    const std::string path = f.dir.file(std::string(LONG_NAME_LENGTH, 'n'));
    ASSERT_TRUE(write_file(path, save_bytes("HERO", 10)));
    struct stat before, after;
    ASSERT_EQ(entry_status(path, &before), 0);
    file_ops.open_at = open_at_noting_temp;
    int result = step_save(path);
    file_ops = system_file_ops;
#ifdef _WIN32
    if (result != 0 && std::string(failure_text()).find("The path is too long") != std::string::npos)
        GTEST_SKIP() << "Windows fault: a path past 259 characters is refused: " << failure_text();
#endif
    ASSERT_EQ(result, 0) << failure_text();
    ASSERT_EQ(entry_status(path, &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    ASSERT_FALSE(made_temp_name.empty());
    EXPECT_LT(made_temp_name.size(), LONG_NAME_LENGTH);

    // A killed save's leftover under that name, old enough to be no running save's.
    const std::string leftover = f.dir.file(made_temp_name);
    ASSERT_TRUE(write_file(leftover, {1, 2, 3}));
    ASSERT_EQ(set_age(leftover, LEFTOVER_AGE), 0);
    ASSERT_EQ(step_save(path), 0) << failure_text();
    EXPECT_FALSE(entry_exists(leftover)) << "the leftover was not removed";

    const std::vector<uint8_t> saved = read_file(path);
    ASSERT_EQ(remove_file(path), 0);
    RestoreOutcome outcome;
    std::string used;
    ASSERT_EQ(restore_transaction(path.c_str(), "", outcome, used), 0) << failure_text();
    EXPECT_EQ(outcome, RESTORE_RECREATED);
    EXPECT_EQ(f.dir.names(), std::vector<std::string>{std::string(LONG_NAME_LENGTH, 'n')});
}

} // namespace
