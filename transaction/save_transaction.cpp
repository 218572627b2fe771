#include "save_transaction.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../backups/backups.h"
#include "../backups/state_folder.h"
#include "../savefile/durable_replace.h"
#include "../savefile/failure.h"
#include "../savefile/file_io.h"
#include "../savefile/file_ops.h"
#include "../savefile/hole_copy.h"
#include "../savefile/save_file.h"
#include "../savefile/temp_beside.h"
#include "../text/printable.h"
#include "../text/shell_words.h"

constexpr mode_t NEW_FILE_MODE = 0666;         // a recreated save, less the umask, as any new file
constexpr const char *DONE_NOTE = " The save is done: do not run it again.";

bool backups_skipped = false;
FILE *backup_log = nullptr;

static std::vector<std::string> notes;  // what the last transaction said besides its result
static std::string backup_kept;         // where the last one kept the file as it was

static std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// Returns true when the write-back would refuse the file before writing:
// shorter than min_size, or not writable (by this user, or by anyone). Asked
// first so that a refused save makes no backup; the write-back then gives
// the reason.
static bool save_is_refused(const SaveLock &lock, const struct stat &st, long long min_size)
{
    return st.st_size < min_size || !may_change(lock, st);
}

// Says text on stderr, and in the backup log when that is another file:
// one line.
static void say_line(const std::string &text)
{
    notes.push_back(text);
    const std::string line = "charedit: " + printable(text) + "\n";
    fputs(line.c_str(), stderr);
    if (!backup_log)
        return;
    if (!same_open_file(fileno(backup_log), fileno(stderr))) {
        fputs(line.c_str(), backup_log);
        fflush(backup_log);
    }
}

// Says that this change of path keeps no backup, and why.
static void report_no_backup(const char *what, const char *path, const std::string &why)
{
    say_line(std::string(what) + " of " + quoted(path) + " keeps no backup: " + why);
}

// The backup one save makes: removed when the guard's scope ends unless the
// save committed or kept it, so a failed save leaves the kept backups as
// they were.
class BackupGuard {
public:
    // path: the file's resolved path, whose backups these are; shown: as the user gave it.
    BackupGuard(const char *what, const char *path, const char *shown) : what_(what), path_(path), shown_(shown) {}
    ~BackupGuard()
    {
        if (!committed_ && !made_.empty())
            discard_backup(place_, made_);
    }
    BackupGuard(const BackupGuard &) = delete;
    BackupGuard &operator=(const BackupGuard &) = delete;

    // Keeps the open file source (status st) as a backup, unless none is
    // wanted. One that cannot be made is said, and the save goes on.
    void take(int source, const struct stat &st)
    {
        if (backups_skipped || (count_ = backup_count()) == 0)
            return;
        if (st.st_size > MAX_BACKUP_SIZE) {
            report_no_backup(what_, shown_, quoted(shown_) + " has " + std::to_string((long long)st.st_size)
                                               + " bytes, more than the 64 MiB that backups are kept for.");
            return;
        }
        if (open_backup_place(path_, true, place_) != 0 || make_backup(place_, source, st.st_size, made_) != 0) {
            report_no_backup(what_, shown_, failure_text());
            return;
        }
        // None made: the newest already holds these bytes.
        holding_ = !made_.empty() ? made_ : place_.found.empty() ? "" : place_.found.front().name;
    }

    // The name of the backup that holds the file as it was taken; "" when none does.
    const std::string &holding() const { return holding_; }
    const BackupPlace &place() const { return place_; }

    // Opens the backup that holds the file as it was. Returns its descriptor, or -1.
    int open_holding() const { return holding_.empty() ? -1 : open_backup(place_, holding_); }

    // The save is on disk: the backup stays, and the oldest beyond the count
    // go, never keep (a backup being restored).
    void commit(const std::string &keep = "")
    {
        committed_ = true;
        if (count_ > 0 && place_.is_open())
            prune_backups(place_, count_, keep);
    }

    // The file is damaged, or holds the new content though the save failed
    // after: the backup stays, and nothing is pruned.
    void keep() { committed_ = true; }

private:
    const char *what_;
    const char *path_;
    const char *shown_;
    BackupPlace place_;
    std::string made_;
    std::string holding_;
    int count_ = 0;
    bool committed_ = false;
};

// Keeps another program's version of path, which a save found at the name
// and could not put back (now lock.displaced in the lock's folder), as a
// backup, or failing that under a name of its own beside path. Returns the
// path where it is now.
static std::string keep_displaced(SaveLock &lock)
{
    const std::string beside = lock.folder.path + "/" + lock.displaced;
    OwnedFd source(file_ops.open_at(lock.folder, lock.displaced.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat st;
    BackupPlace place;
    std::string made;
    if (source.get() >= 0 && file_ops.stat_fd(source.get(), &st) == 0 && st.st_size <= MAX_BACKUP_SIZE
        && open_backup_place(lock.resolved, true, place) == 0
        && make_backup(place, source.get(), st.st_size, made) == 0) {
        const std::string kept = place.path_of(made.empty() ? place.found.front().name : made);
        source.close();  // Windows removes no file that is open
        file_ops.unlink_at(lock.folder, lock.displaced.c_str());
        return kept;
    }
    // No backup: a name of its own, which no removal of leftovers takes for ours.
    std::string kept;
    if (keep_beside(lock.folder, lock.displaced, lock.name, &kept) == 0)
        return lock.folder.path + "/" + kept;
    return beside;
}

// Returns true when the open files a and b hold characters of different
// names (a cut-short file holds none).
static bool other_character(int a, int b)
{
    char names[2][NAME_LENGTH];
    const int fds[2] = {a, b};
    bool differ = false;
    for (int i = 0; i < 2; i++)
        differ = differ || seek_fd(fds[i], NAME_OFFSET, SEEK_SET) < 0
                 || read_full(fds[i], names[i], NAME_LENGTH) != (ssize_t)NAME_LENGTH;
    differ = differ || memcmp(names[0], names[1], NAME_LENGTH) != 0;
    seek_fd(a, 0, SEEK_SET);  // as the steps after expect them
    seek_fd(b, 0, SEEK_SET);
    return differ;
}

// Keeps the locked file with value_block put in, as unsaved edits in its
// backup folder: what a damaged file without a backup is mended from.
// Returns the copy's path, or "" when none could be kept.
static std::string keep_intended_copy(const SaveLock &lock)
{
    struct stat st;
    int fd = lock.fd.get();
    if (stat_fd(fd, &st) != 0 || st.st_size < MIN_SAVE_SIZE || st.st_size > MAX_BACKUP_SIZE)
        return "";
    std::vector<uint8_t> bytes((size_t)st.st_size);
    if (seek_fd(fd, 0, SEEK_SET) < 0 || read_full(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
        return "";
    encode_value_block(value_block, &bytes[VALUE_BLOCK_OFFSET]);
    BackupPlace place;
    std::string made;
    if (open_backup_place(lock.resolved, true, place) != 0
        || keep_unsaved_copy(place, [&](int out) { return write_all(out, bytes.data(), bytes.size()); }, made) != 0)
        return "";
    return place.path_of(made);
}

// Ends a transaction whose write-back of lock failed. Another program's
// version left beside the save goes to the backups where it can. Past the
// point of no return (lock.replaced: the name holds the new content) the
// backup of the version replaced always stays and the save is done: the
// warning says what was not done. A damaged file keeps the backup that
// mends it and names the command; without one, mend_from (a restore's
// source) or a copy kept of the intended content (a save's) does. Returns
// 0 (done, warning said) or -1 with the reason recorded.
static int end_failed_write(SaveLock &lock, BackupGuard &backup, const std::string &mend_from)
{
    int saved = errno;
    std::string text = failure_text();
    if (!lock.displaced.empty()) {
        const std::string beside = lock.folder.path + "/" + lock.displaced, where = keep_displaced(lock);
        size_t at = text.find(beside);
        if (at != std::string::npos)
            text.replace(at, beside.size(), where);
    }
    if (lock.replaced) {
        backup.keep();
        if (!backup.holding().empty())
            text += " The version it replaced is kept as " + quoted(backup.place().path_of(backup.holding())) + ".";
        say_line(text + DONE_NOTE);
        return 0;
    }
    if (lock.damaged) {
        backup.keep();
        std::string from = !backup.holding().empty() ? backup.place().path_of(backup.holding()) : mend_from;
        if (from.empty())
            from = keep_intended_copy(lock);
        if (!from.empty())
            text += " To mend it: " + program_command() + " --restore " + shell_quoted(lock.resolved) + " --from "
                    + shell_quoted(from);
        else
            text += " No copy of it could be kept to mend it from.";
    }
    fail(text);
    errno = saved;
    return -1;
}

const std::vector<std::string> &transaction_notes() { return notes; }

const std::string &transaction_backup_path() { return backup_kept; }

int save_transaction(const char *path, const std::function<int()> &change, int wait_ms)
{
    notes.clear();
    backup_kept.clear();
    // The window passes save_path itself, which must not be copied onto itself.
    if (path != save_path && set_save_path(path) != 0)
        return -1;
    SaveLock resolution;
    if (resolve_save(save_path, resolution) != 0)
        return -1;
    return save_transaction_at(resolution, change, wait_ms);
}

int save_transaction_at(const SaveLock &resolution, const std::function<int()> &change, int wait_ms)
{
    SaveLock lock;
    if (copy_resolution(resolution, lock) != 0)
        return fail("Cannot open the folder of " + quoted(resolution.shown) + ": " + strerror(errno) + ".");
    if (lock_resolved_save(lock, wait_ms) != 0)
        return -1;
    const char *shown = lock.shown.c_str();
    remove_leftovers_beside(lock.folder, lock.name);
    // The change merges into the file as it is under the lock, read from the
    // locked descriptor: never from the path, which may lead elsewhere by now.
    if (change) {
        if (load_locked_save(lock) != 0)
            return -1;
        save_step(STEP_LOADED);
        if (change() != 0)
            return -1;
    }
    // Writing the same bytes would still make a new file and a backup of
    // what is already there, hiding the version before it.
    int same = stored_block_equals(lock.fd.get(), value_block);
    if (same < 0)
        return -1;
    if (same == 1)
        return 0;
    // As it is now: other programs than ours may have changed it meanwhile.
    struct stat st;
    if (retry_interrupted([&] { return file_ops.stat_fd(lock.fd.get(), &st); }) != 0)
        return fail("Cannot read " + quoted(shown) + ": " + strerror(errno) + ".");
    // The backups of the file locked, not of wherever the path leads by now.
    BackupGuard backup("this save", lock.resolved.c_str(), shown);
    if (!save_is_refused(lock, st, MIN_SAVE_SIZE))
        backup.take(lock.fd.get(), st);
    save_step(STEP_BACKED_UP);
    if (write_back_locked(lock) != 0)
        return end_failed_write(lock, backup, "");
    backup.commit();
    if (!backup.holding().empty())
        backup_kept = backup.place().path_of(backup.holding());
    return 0;
}

// Makes the file of lock, which is gone, again with the content of the
// open backup source: a new file in its folder, flushed, given the mode a
// new file gets, then put at the name unless a file took that name
// meanwhile, and the folder flushed. Returns 0, or -1 with the reason
// recorded and nothing left.
static int recreate_file(SaveLock &lock, int source)
{
    const char *path = lock.shown.c_str();
    TempFile temp;
    if (make_temp_beside(lock.folder, lock.name, &temp) != 0)
        return fail("Cannot make " + quoted(path) + " again: " + strerror(errno) + ".");
    mode_t mask = umask(0);
    umask(mask);
    int result = copy_file_content(source, temp.fd.get()) < 0 ? -1 : 0;
    if (result == 0)
        result = file_ops.chmod_fd(temp.fd.get(), NEW_FILE_MODE & ~mask);
    if (result == 0)
        result = sync_fd(temp.fd.get());
    if (temp.fd.close() != 0)
        result = -1;
    if (result == 0) {
        save_step(STEP_BEFORE_PUT);
        // Never over a file another program made at the name meanwhile.
        result = retry_interrupted([&] { return file_ops.place_at(lock.folder, temp.name.c_str(), lock.name.c_str()); });
    }
    if (result != 0)
        return fail("Cannot make " + quoted(path) + " again: " + strerror(errno) + ".");
    temp.kept = true;
    // Past the point of no return: the file is there again.
    if (sync_save_folder(lock.folder) != 0)
        say_line("Made " + quoted(path) + " again, but its folder could not be flushed to disk (" + strerror(errno)
                 + "), so a crash could still undo it. The restore is done: do not run it again.");
    return 0;
}

int restore_transaction(const char *path, const std::string &from, RestoreOutcome &outcome, std::string &used,
                        int wait_ms)
{
    SaveLock lock;
    bool gone = false;
    if (lock_save_file(path, lock, wait_ms) != 0) {
        if (errno != ENOENT || lock.name.empty())
            return -1;
        gone = true;
    }
    remove_leftovers_beside(lock.folder, lock.name);
    // The backups of the file the path led to when it was resolved, once.
    const std::string &locked_path = lock.resolved;
    BackupPlace place;
    if (open_backup_place(locked_path, false, place) != 0)
        return -1;
    if (place.found.empty())
        return fail("No backup of " + quoted(path) + " is kept (they would be in "
                    + quoted(backup_folder_for(locked_path)) + ").");
    const FoundBackup *chosen = nullptr;
    if (!from.empty() && !(chosen = find_named_backup(place, from)))
        return fail(quoted(from) + " is not a kept backup of " + quoted(path) + " (" + program_command()
                    + " --backups " + shell_quoted(locked_path) + " lists them).");
    // Without --from, the newest version that would change something:
    // putting back what is there already would undo nothing, and kept
    // unsaved edits go in only when named.
    const FoundBackup *newest = nullptr;
    for (size_t i = 0; !chosen && i < place.found.size(); i++) {
        if (place.found[i].stamp.unsaved)
            continue;
        newest = newest ? newest : &place.found[i];
        if (!gone && !backup_holds(place, place.found[i].name, lock.fd.get(), lock.st.st_size))
            chosen = &place.found[i];
    }
    if (!chosen && !newest)
        return fail("Only unsaved edits of " + quoted(path) + " are kept; name one with --from (" + program_command()
                    + " --backups " + shell_quoted(locked_path) + " lists them).");
    const FoundBackup &backup = chosen ? *chosen : *newest;
    used = place.path_of(backup.name);
    if (!gone && backup_holds(place, backup.name, lock.fd.get(), lock.st.st_size)) {
        outcome = RESTORE_UNCHANGED;
        return 0;
    }
    OwnedFd source(open_backup(place, backup.name));
    if (source.get() < 0)
        return -1;
    // A window's edits are its character's: never put into another's save.
    if (!gone && backup.stamp.unsaved && other_character(source.get(), lock.fd.get()))
        return fail(quoted(path) + " holds another character than the edits kept in " + quoted(used)
                    + "; nothing was changed.");
    if (gone) {
        if (recreate_file(lock, source.get()) != 0)
            return -1;
        outcome = RESTORE_RECREATED;
        return 0;
    }

    // What the restore replaces becomes a backup too, so a restore can be undone.
    BackupGuard guard("this restore", locked_path.c_str(), path);
    if (!save_is_refused(lock, lock.st, 0))
        guard.take(lock.fd.get(), lock.st);
    save_step(STEP_BACKED_UP);
    OwnedFd undo(guard.open_holding());
    if (replace_content_locked(lock, source.get(), undo.get()) != 0)
        return end_failed_write(lock, guard, used);
    guard.commit(backup.name);
    outcome = RESTORE_REPLACED;
    return 0;
}
