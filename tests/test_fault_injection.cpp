// Every file operation of a load, write-back or restore failing in turn: for
// each N up to the last call of a successful run, the Nth call fails with an
// error, is interrupted, or moves fewer bytes than asked. The file must then
// be the old one or the new one, complete; a reported failure gives its
// reason and leaves no temporary file; interruptions and short transfers are
// not failures at all. The saves and restores that ship (the transactions:
// lock, backup, write, prune or discard) run the same way, the backups'
// calls (the same table of file calls, in their own folders) failing too:
// the backups kept before are all still there, a failed save that left the
// file as it was leaves no new backup, and a save that succeeded keeps the
// version it replaced (or says it keeps none).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "backups/backups.h"
#include "catalogue/catalogue.h"
#include "savefile/failure.h"
#include "savefile/file_ops.h"
#include "savefile/folder.h"
#include "savefile/save_file.h"
#include "support/portable.h"
#include "support/sample_save.h"
#include "support/saves_by_path.h"
#include "support/temp_dir.h"
#include "transaction/save_transaction.h"

namespace {

enum FaultKind {
    FAIL_WITH_ERROR,  // the call does nothing and fails with the errno
    SHORT_TRANSFER,   // read and write move half of what was asked; other calls are left alone
};

struct Fault {
    const char *name;
    FaultKind kind;
    int error;
};

// name       kind             errno
const Fault faults[] = {
    {"EIO",     FAIL_WITH_ERROR, EIO},
    {"ENOSPC",  FAIL_WITH_ERROR, ENOSPC},
    {"EFBIG",   FAIL_WITH_ERROR, EFBIG},
    {"EINTR",   FAIL_WITH_ERROR, EINTR},
    {"short",   SHORT_TRANSFER,  0},
};

// The injector's state: which call fails, and how.
int calls_made;
int failing_call;
const Fault *active_fault;
const char *failed_operation;  // set when the fault was applied
std::set<int> written_fds;     // descriptors open for writing: losing their close loses data
bool backed_up;                // a transaction has passed the making of its backup
bool failed_before_backup;     // the fault was applied before that

void note_step(SaveStep step)
{
    backed_up = backed_up || step == STEP_BACKED_UP;
}

// Counts a call to operation. Returns true when this call is the one to break.
bool breaks_now(const char *operation, bool can_be_short)
{
    if (++calls_made != failing_call)
        return false;
    if (active_fault->kind == SHORT_TRANSFER && !can_be_short)
        return false;
    failed_operation = operation;
    failed_before_backup = !backed_up;
    return true;
}

// Whether operation only reads: its failure changes nothing on disk.
bool reads_only(const char *operation)
{
    for (const char *reading : {"read", "seek", "stat_fd", "stat_at", "access", "list_xattr_fd", "get_xattr_fd"})
        if (strcmp(operation, reading) == 0)
            return true;
    return false;
}

// Fails the way the fault says: -1 with its errno.
int fail_call()
{
    errno = active_fault->error;
    return -1;
}

// The saves and the backups share one table of file calls; a call in the
// user's state folder, where the backups live, is named "folder_" and the
// call, as its failure is judged by what the backups promise.
std::string state_root;           // the run's state folder
std::set<int> backup_folder_fds;  // descriptors of folders under it

bool in_state(const std::string &path)
{
    return !state_root.empty() && path.compare(0, state_root.size(), state_root) == 0;
}

const char *named(const char *save_call, const char *backup_call, const std::string &path)
{
    return in_state(path) ? backup_call : save_call;
}

// Notes fd, opened with flags at path, as a file written to or a backups' folder.
void note_open(int fd, int flags, const std::string &path, bool created_only)
{
    if (fd < 0)
        return;
    if (created_only ? (flags & O_CREAT) != 0 : (flags & O_ACCMODE) != O_RDONLY)
        written_fds.insert(fd);
    if ((flags & O_DIRECTORY) && in_state(path))
        backup_folder_fds.insert(fd);
}

int open_hook(const char *path, int flags, mode_t mode)
{
    if (breaks_now(named("open", "folder_open_path", path), false))
        return fail_call();
    int fd = system_file_ops.open(path, flags, mode);
    note_open(fd, flags, path, false);
    return fd;
}
int access_hook(const char *path, int mode)
{
    return breaks_now("access", false) ? fail_call() : system_file_ops.access(path, mode);
}
ssize_t read_hook(int fd, void *buf, size_t count)
{
    if (!breaks_now("read", count > 1))
        return system_file_ops.read(fd, buf, count);
    return active_fault->kind == SHORT_TRANSFER ? system_file_ops.read(fd, buf, count / 2) : fail_call();
}
ssize_t write_hook(int fd, const void *buf, size_t count)
{
    if (!breaks_now("write", count > 1))
        return system_file_ops.write(fd, buf, count);
    return active_fault->kind == SHORT_TRANSFER ? system_file_ops.write(fd, buf, count / 2) : fail_call();
}
off_t seek_hook(int fd, off_t offset, int whence)
{
    return breaks_now("seek", false) ? fail_call() : system_file_ops.seek(fd, offset, whence);
}
int stat_hook(int fd, struct stat *st)
{
    return breaks_now("stat_fd", false) ? fail_call() : system_file_ops.stat_fd(fd, st);
}
int sync_hook(int fd)
{
    const char *call = backup_folder_fds.count(fd) ? "folder_sync" : "sync";
    return breaks_now(call, false) ? fail_call() : system_file_ops.sync(fd);
}
int chmod_hook(int fd, mode_t mode)
{
    return breaks_now("chmod_fd", false) ? fail_call() : system_file_ops.chmod_fd(fd, mode);
}
int chown_hook(int fd, uid_t uid, gid_t gid)
{
    return breaks_now("chown_fd", false) ? fail_call() : system_file_ops.chown_fd(fd, uid, gid);
}
int rename_hook(const char *from, const char *to)
{
    return breaks_now("rename", false) ? fail_call() : system_file_ops.rename(from, to);
}
int unlink_hook(const char *path)
{
    return breaks_now("unlink", false) ? fail_call() : system_file_ops.unlink(path);
}
// Linux releases the descriptor whatever close reports, so a failing close
// still closes. A descriptor that was written to fails as "close_written".
int close_hook(int fd)
{
    int result = system_file_ops.close(fd);
    bool written = written_fds.erase(fd) > 0;
    backup_folder_fds.erase(fd);
    return breaks_now(written ? "close_written" : "close", false) ? fail_call() : result;
}
int truncate_hook(int fd, off_t length)
{
    return breaks_now("truncate_fd", false) ? fail_call() : system_file_ops.truncate_fd(fd, length);
}

ssize_t list_xattr_hook(int fd, char *names, size_t size)
{
    return breaks_now("list_xattr_fd", false) ? fail_call() : system_file_ops.list_xattr_fd(fd, names, size);
}
ssize_t get_xattr_hook(int fd, const char *name, void *value, size_t size)
{
    return breaks_now("get_xattr_fd", false) ? fail_call() : system_file_ops.get_xattr_fd(fd, name, value, size);
}
int set_xattr_hook(int fd, const char *name, const void *value, size_t size, int flags)
{
    return breaks_now("set_xattr_fd", false) ? fail_call()
                                             : system_file_ops.set_xattr_fd(fd, name, value, size, flags);
}
int remove_xattr_hook(int fd, const char *name)
{
    return breaks_now("remove_xattr_fd", false) ? fail_call() : system_file_ops.remove_xattr_fd(fd, name);
}

int open_at_hook(const Folder &folder, const char *name, int flags, mode_t mode)
{
    if (breaks_now(named("open_at", "folder_open_at", folder.path), false))
        return fail_call();
    // The locked file is opened read-write too; an in-place write flushes it
    // before it reports success, so only a new file's close can lose data.
    int fd = system_file_ops.open_at(folder, name, flags, mode);
    note_open(fd, flags, folder.path, true);
    return fd;
}
int stat_at_hook(const Folder &folder, const char *name, struct stat *st)
{
    return breaks_now(named("stat_at", "folder_stat_at", folder.path), false) ? fail_call()
                                                                            : system_file_ops.stat_at(folder, name, st);
}
int unlink_at_hook(const Folder &folder, const char *name)
{
    return breaks_now(named("unlink_at", "folder_unlink_at", folder.path), false)
               ? fail_call()
               : system_file_ops.unlink_at(folder, name);
}
int rename_at_hook(const Folder &folder, const char *from, const char *to)
{
    return breaks_now("rename_at", false) ? fail_call() : system_file_ops.rename_at(folder, from, to);
}
int make_folder_at_hook(const Folder &folder, const char *name)
{
    return breaks_now(named("make_folder_at", "folder_make_at", folder.path), false)
               ? fail_call()
               : system_file_ops.make_folder_at(folder, name);
}
int list_at_hook(const Folder &folder, std::vector<std::string> &names)
{
    return breaks_now(named("list_at", "folder_list_at", folder.path), false)
               ? fail_call()
               : system_file_ops.list_at(folder, names);
}
int place_at_hook(const Folder &folder, const char *from, const char *to)
{
    return breaks_now(named("place_at", "folder_rename_at", folder.path), false)
               ? fail_call()
               : system_file_ops.place_at(folder, from, to);
}
int exchange_at_hook(const Folder &folder, const char *from, const char *to)
{
    return breaks_now("exchange_at", false) ? fail_call() : system_file_ops.exchange_at(folder, from, to);
}
int reserve_hook(int fd, off_t offset, off_t length)
{
    return breaks_now("reserve", false) ? fail_call() : system_file_ops.reserve(fd, offset, length);
}

const FileOps injecting_file_ops = {
    open_hook, access_hook, read_hook, write_hook, seek_hook, stat_hook, sync_hook,
    chmod_hook, chown_hook, rename_hook, unlink_hook, close_hook, truncate_hook,
    list_xattr_hook, get_xattr_hook, set_xattr_hook, remove_xattr_hook,
    open_at_hook, stat_at_hook, unlink_at_hook, rename_at_hook, make_folder_at_hook, list_at_hook, place_at_hook,
    exchange_at_hook, reserve_hook,
};

// Puts the injector in place for one run and the system's operations back after it.
struct Injection {
    Injection(int failing, const Fault *fault)
    {
        calls_made = 0;
        failing_call = failing;
        active_fault = fault;
        failed_operation = nullptr;
        written_fds.clear();
        backup_folder_fds.clear();
        backed_up = false;
        failed_before_backup = false;
        file_ops = injecting_file_ops;
        save_step_seen = note_step;
    }
    ~Injection()
    {
        file_ops = system_file_ops;
        save_step_seen = nullptr;
    }
};

constexpr size_t SPARSE_SIZE = 4 * 1024 * 1024;    // bytes; ends in a hole
constexpr size_t SPARSE_DATA_AT = 1024 * 1024;     // one page of data inside the holes
constexpr size_t DENSE_SIZE = 600 * 1024;          // bytes; more than two copy chunks

enum Operation {
    LOAD,
    WRITE_BACK,            // with two values changed
    WRITE_BACK_UNCHANGED,  // with the values as loaded: nothing is to be written
    RESTORE,               // replace_file_content from backup.sav, unlike the file after the block
    SAVE,                  // save_transaction with two values changed, backups on (as --set)
    RESTORE_BACKUP,        // restore_transaction of the newest backup, unlike the file after the block
};

// Whether the operation is a transaction, with its lock and backups.
bool shipped(Operation operation) { return operation == SAVE || operation == RESTORE_BACKUP; }

struct Scenario {
    const char *name;
    Operation operation;
    void (*make)(const TempDir &dir);  // writes dir/game.sav, and any other names
};

void write_dense(const TempDir &dir)
{
    SampleSave sample = default_sample();
    sample.size = DENSE_SIZE;
    ASSERT_EQ(write_sample(dir.file("game.sav"), sample), 0);
}

void write_sparse(const TempDir &dir)
{
    write_dense(dir);
    std::vector<uint8_t> page(4096, 0x6B);
    int fd = open(dir.file("game.sav").c_str(), O_WRONLY | O_BINARY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 20000), 0);  // keeps the fields, drops the tail
    ASSERT_EQ(lseek(fd, SPARSE_DATA_AT, SEEK_SET), (off_t)SPARSE_DATA_AT);
    ASSERT_EQ(write(fd, page.data(), page.size()), (ssize_t)page.size());
    ASSERT_EQ(ftruncate(fd, SPARSE_SIZE), 0);
    close(fd);
}

void write_hard_linked(const TempDir &dir)
{
    write_dense(dir);
    ASSERT_EQ(make_hard_link(dir.file("game.sav"), dir.file("other.sav")), 0);
}

// name                   operation    file
const Scenario scenarios[] = {
    {"load",              LOAD,        write_dense},
    {"replace",           WRITE_BACK,  write_dense},
    {"replace_sparse",    WRITE_BACK,  write_sparse},
    {"in_place_hard_link", WRITE_BACK, write_hard_linked},
    {"unchanged",         WRITE_BACK_UNCHANGED, write_dense},
    {"restore",           RESTORE,     write_dense},
    {"save",              SAVE,        write_dense},
    {"save_sparse",       SAVE,        write_sparse},
    {"save_in_place_hard_link", SAVE,  write_hard_linked},
    {"restore_backup",    RESTORE_BACKUP, write_dense},
    {"restore_backup_in_place_hard_link", RESTORE_BACKUP, write_hard_linked},
};

// Where the transactions' runs work: on tmpfs when there is one, as each
// makes several flushed copies and a run is made for every call. Not on
// Windows: under Wine /dev/shm is a path without a drive, which the program
// refuses as LOCALAPPDATA, so no backup would be kept; the system's
// temporary folder there, TempDir's own choice.
#ifdef _WIN32
std::string quick_folder() { return ""; }
#else
std::string quick_folder() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : ""; }
#endif

// The backups of path, name and content, as they are now.
std::map<std::string, std::vector<uint8_t>> backups_now(const std::string &path)
{
    std::map<std::string, std::vector<uint8_t>> found;
    const std::string folder = backup_folder_of(path.c_str());
    if (!folder.empty())
        for (const std::string &name : names_in(folder))
            found[name] = read_file(folder + "/" + name);
    return found;
}

// One run: the file made, loaded, stepped, then the operation under faults.
struct FaultedRun {
    TempDir dir;
    TempDir state;  // the user's state folder, for the backups
    SavedVariable saved_state_home{STATE_HOME_VARIABLE};
    std::vector<std::string> names_before;
    std::vector<uint8_t> old_content, new_content;
    std::map<std::string, std::vector<uint8_t>> backups_before;
    std::string said;  // what the operation wrote on stderr
    int result = 0;

    ~FaultedRun() { state_root.clear(); }

    FaultedRun(const Scenario &scenario, int failing, const Fault *fault)
        : dir(shipped(scenario.operation) ? quick_folder() : ""), state(quick_folder())
    {
        setenv(STATE_HOME_VARIABLE, state.path().c_str(), 1);
        state_root = state.path();
        unsetenv("CHAREDIT_BACKUPS");
        backups_skipped = false;
        backup_log = nullptr;
        scenario.make(dir);
        names_before = dir.names();
        old_content = read_file(dir.file("game.sav"));
        EXPECT_EQ(set_save_path(dir.file("game.sav").c_str()), 0);
        if (scenario.operation != LOAD) {
            EXPECT_EQ(load_save_file(), 0) << failure_text();
            build_catalogue();
        }
        if (scenario.operation == WRITE_BACK || scenario.operation == RESTORE || scenario.operation == SAVE) {
            current_entry = 13;  // slot 16
            increment_current();
            current_entry = 0;   // slot 0
            decrement_current();
        }
        new_content = old_content;
        if (scenario.operation == WRITE_BACK || scenario.operation == RESTORE || scenario.operation == SAVE) {
            encode_value_block(value_block, &new_content[VALUE_BLOCK_OFFSET]);
            EXPECT_NE(new_content, old_content);
        }
        if (scenario.operation == RESTORE) {
            for (size_t at = MIN_SAVE_SIZE; at < new_content.size(); at++)
                new_content[at] ^= 0x5A;  // the whole tail differs, so a cut copy shows
            EXPECT_TRUE(write_file(dir.file("backup.sav"), new_content));
            names_before = dir.names();
        }
        const std::string path = dir.file("game.sav");
        if (scenario.operation == RESTORE_BACKUP) {
            // A kept backup of the file as it was once (the whole tail
            // different, so a cut copy shows), an older one beside it, and the
            // file as it is now.
            new_content = old_content;
            for (size_t at = MIN_SAVE_SIZE; at < new_content.size(); at++)
                new_content[at] ^= 0x5A;
            for (const std::vector<uint8_t> *kept : {&old_content, &new_content}) {
                EXPECT_TRUE(write_file(path, *kept));
                value_block[0]++;  // any change, so the version is kept
                EXPECT_EQ(save_transaction(path.c_str(), nullptr), 0) << failure_text();
            }
            EXPECT_TRUE(write_file(path, old_content));  // in place: hard links stay
        }
        if (shipped(scenario.operation))
            backups_before = backups_now(path);
        ValueBlock wanted;
        memcpy(wanted, value_block, sizeof wanted);
        if (scenario.operation == LOAD) {
            memset(&header_fields, 0xA5, sizeof header_fields);  // nothing stale can pass for loaded
            memset(value_block, 0xA5, sizeof value_block);
        }
        testing::internal::CaptureStderr();
        {
            Injection injection(failing, fault);
            RestoreOutcome outcome;
            std::string used;
            switch (scenario.operation) {
            case LOAD: result = load_save_file(); break;
            case WRITE_BACK:
            case WRITE_BACK_UNCHANGED: result = write_back_values(); break;
            case RESTORE: result = replace_file_content(path.c_str(), dir.file("backup.sav").c_str()); break;
            case SAVE:
                // As --set: the change runs on the file as loaded under the lock.
                result = save_transaction(path.c_str(), [&] {
                    memcpy(value_block, wanted, sizeof wanted);
                    return 0;
                });
                break;
            case RESTORE_BACKUP: result = restore_transaction(path.c_str(), "", outcome, used); break;
            }
        }
        said = testing::internal::GetCapturedStderr();
    }
};

// Whether the record holds the fields of the scenarios' sample.
::testing::AssertionResult holds_the_sample()
{
    const SampleSave sample = default_sample();
    if (sample.name != header_fields.char_name)
        return ::testing::AssertionFailure() << "name \"" << header_fields.char_name << "\"";
    if (header_fields.char_level != sample.level || header_fields.char_xp != sample.xp
        || header_fields.char_skill_points != sample.skill_points)
        return ::testing::AssertionFailure() << "level " << (int)header_fields.char_level << ", experience "
                                             << header_fields.char_xp << ", skill points "
                                             << (int)header_fields.char_skill_points;
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        if (value_block[slot] != sample.values[slot])
            return ::testing::AssertionFailure() << "slot " << slot << " is " << value_block[slot];
    return ::testing::AssertionSuccess();
}

// The number of file operations a run makes when nothing fails.
int calls_of_clean_run(const Scenario &scenario)
{
    Fault none = {"none", FAIL_WITH_ERROR, 0};
    FaultedRun run(scenario, 0, &none);
    EXPECT_EQ(run.result, 0) << failure_text();
    EXPECT_EQ(read_file(run.dir.file("game.sav")), run.new_content);
    if (scenario.operation == LOAD) {
        EXPECT_TRUE(holds_the_sample());
    }
    // Without a state folder that takes backups every verdict below would
    // judge saves that keep none.
    if (shipped(scenario.operation)) {
        EXPECT_FALSE(backups_now(run.dir.file("game.sav")).empty()) << "no backup is kept: " << run.said;
    }
    return calls_made;
}

std::ostream &operator<<(std::ostream &out, const Scenario &s) { return out << s.name; }
std::ostream &operator<<(std::ostream &out, const Fault &f) { return out << f.name; }

typedef std::tuple<Scenario, Fault> FaultCase;

class EveryCallFails : public ::testing::TestWithParam<FaultCase> {};

TEST_P(EveryCallFails, FileIsOldOrNewAndFailuresSayWhy)
{
    const Scenario &scenario = std::get<0>(GetParam());
    const Fault &fault = std::get<1>(GetParam());
    const int last_call = calls_of_clean_run(scenario);
    ASSERT_GT(last_call, 3);
    int applied = 0;
    bool reached_backups = false;  // a call in the backups' folders failed
    for (int n = 1; n <= last_call; n++) {
        FaultedRun run(scenario, n, &fault);
        if (!failed_operation)
            continue;  // a short transfer only applies to read and write
        applied++;
        reached_backups = reached_backups || strncmp(failed_operation, "folder_", 7) == 0;
        SCOPED_TRACE("call " + std::to_string(n) + " (" + failed_operation + ") fails with " + fault.name);
        std::vector<uint8_t> content = read_file(run.dir.file("game.sav"));
        const bool old_file = content == run.old_content, new_file = content == run.new_content;
        EXPECT_TRUE(old_file || new_file) << "the file is mixed or cut: " << content.size() << " bytes";
        // A file taken out of the name that could not be checked (looked at,
        // or compared with what the new file was made from) is kept under a
        // name of its own, said in the failure, with the new content at the
        // name; one that could not be removed is the next save's leftover.
        const bool kept_unchecked = run.result != 0 && new_file
                                    && strstr(failure_text(), "could not be checked") != nullptr;
        const bool leftover = strcmp(failed_operation, "unlink_at") == 0 && run.result == 0;
        // A listing of the save's folder that fails leaves killed saves'
        // leftovers for a later save to remove; the save goes on.
        const bool unlisted = strcmp(failed_operation, "list_at") == 0;
        // A backup's temporary file whose removal failed stays, for a later run to remove.
        const bool backup_leftover = strcmp(failed_operation, "folder_unlink_at") == 0;
        const size_t names = run.dir.names().size();
        EXPECT_TRUE(names == run.names_before.size() + (kept_unchecked ? 1 : 0)
                    || (leftover && names == run.names_before.size() + 1))
            << "a temporary file was left, or one was removed: " << names << " names";
        if (scenario.make == write_hard_linked) {
            EXPECT_EQ(read_file(run.dir.file("other.sav")), content) << "the hard links were split";
        }

        // A transaction's backups: the kept ones stay, and the version replaced is kept.
        bool holds_old = false;
        if (shipped(scenario.operation)) {
            const auto backups = backups_now(run.dir.file("game.sav"));
            for (const auto &kept : run.backups_before) {
                auto now = backups.find(kept.first);
                EXPECT_TRUE(now != backups.end() && now->second == kept.second)
                    << "the kept backup " << kept.first << " was lost or changed";
            }
            for (const auto &backup : backups) {
                const bool made = run.backups_before.count(backup.first) == 0;
                const bool temporary = backup.first.find('.') == 0;
                const bool a_backup = backup.first.rfind("game.sav.", 0) == 0;  // not the folder's sidecar
                holds_old = holds_old || (backup.second == run.old_content && a_backup);
                if (made && temporary) {
                    EXPECT_TRUE(backup_leftover) << "a temporary file was left in the backup folder: " << backup.first;
                } else if (made && a_backup && run.result != 0 && old_file) {
                    ADD_FAILURE() << "a failed save left a new backup: " << backup.first;
                }
            }
            if (run.result == 0 && new_file) {
                EXPECT_TRUE(holds_old || run.said.find("keeps no backup") != std::string::npos)
                    << "the version replaced is in no backup, and nothing says so: " << run.said;
            }
        }

        const bool must_succeed = fault.kind == SHORT_TRANSFER || fault.error == EINTR;
        // Closing a descriptor that was only read from loses nothing; either outcome is
        // fine. One that was written to may have lost data, which must be reported.
        // A transaction goes on without its backup, saying so, and a failure in its
        // backup folder once the file is written (the pruning) is no failure of the save.
        // A read that fails while the file becomes the new one with the old one
        // kept (the copy an in-place restore would put back) costs nothing.
        const bool backup_step = shipped(scenario.operation) && new_file
                                 && (failed_before_backup || strncmp(failed_operation, "folder_", 7) == 0
                                     || (holds_old && reads_only(failed_operation)));
        // Past the point of no return the save is done: a step after it that fails is
        // said in a warning, not as a failure, so a script does not run it again.
        const bool done_with_warning = shipped(scenario.operation) && new_file
                                       && run.said.find("The save is done: do not run it again.") != std::string::npos;
        const bool may_succeed = must_succeed || strcmp(failed_operation, "close") == 0 || leftover || unlisted
                                 || backup_step
                                 || done_with_warning;
        if (must_succeed) {
            EXPECT_EQ(run.result, 0) << "an interruption or short transfer was reported: "
                                     << failure_text();
        } else if (!may_succeed) {
            EXPECT_EQ(run.result, -1) << "the failure was not reported" << (new_file ? " (the file is the new one)" : "") << ": " << run.said;
        }
        if (run.result == 0) {
            EXPECT_TRUE(new_file) << "success was reported, but the file is not the new one";
            if (scenario.operation == LOAD) {
                EXPECT_TRUE(holds_the_sample()) << "the load reported success";
            }
        } else {
            EXPECT_NE(strstr(failure_text(), strerror(fault.error)), nullptr)
                << "the reason is missing: " << failure_text();
        }
    }
    EXPECT_GT(applied, 0);
    // The backups work through the same table of file calls as the save:
    // their folder calls fail in turn too.
    if (shipped(scenario.operation) && fault.kind == FAIL_WITH_ERROR) {
        EXPECT_TRUE(reached_backups) << "no call in the backups' folders failed";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryCallFails,
                         ::testing::Combine(::testing::ValuesIn(scenarios), ::testing::ValuesIn(faults)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_"
                                    + std::get<1>(info.param).name;
                         });

} // namespace
