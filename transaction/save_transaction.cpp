#include "save_transaction.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../backups/backups.h"
#include "../backups/state_folder.h"
#include "../savefile/file_io.h"
#include "../savefile/file_ops.h"
#include "../savefile/save_file.h"
#include "../text/printable.h"

constexpr mode_t ANY_WRITE_BITS = 0222;        // a file without any says "do not change me"
constexpr mode_t NEW_FILE_MODE = 0666;         // a recreated save, less the umask, as any new file
constexpr const char *RECREATE_SUFFIX = ".charedit-XXXXXX";

bool backups_skipped = false;
FILE *backup_log = nullptr;

static std::string failure_text;

// The one error route: records why, returns -1.
static int fail(const std::string &text)
{
    failure_text = text;
    return -1;
}

// Fails with the save file's own reason, keeping its errno.
static int fail_save()
{
    int saved = errno;
    fail(save_failure_text());
    errno = saved;
    return -1;
}

const char *transaction_failure_text() { return failure_text.c_str(); }

static std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// Returns true when the write-back would refuse the file before writing:
// shorter than min_size, or not writable (by this user, or by anyone). Asked
// first so that a refused save makes no backup; the write-back then gives
// the reason.
static bool save_is_refused(const char *path, const struct stat &st, long long min_size)
{
    return st.st_size < min_size || (st.st_mode & ANY_WRITE_BITS) == 0
        || retry_interrupted([&] { return file_ops.access(path, W_OK); }) != 0;
}

// Says on stderr, and in the backup log when that is another file, that
// this change of path keeps no backup, and why: one line.
static void report_no_backup(const char *what, const char *path, const std::string &why)
{
    const std::string line =
        "charedit: " + printable(std::string(what) + " of " + quoted(path) + " keeps no backup: " + why) + "\n";
    fputs(line.c_str(), stderr);
    if (!backup_log)
        return;
    struct stat log_st, err_st;
    bool same = fstat(fileno(backup_log), &log_st) == 0 && fstat(fileno(stderr), &err_st) == 0
                && log_st.st_dev == err_st.st_dev && log_st.st_ino == err_st.st_ino;
    if (!same) {
        fputs(line.c_str(), backup_log);
        fflush(backup_log);
    }
}

// The backup one save makes: removed when the guard's scope ends unless the
// save committed it, so a failed save leaves the kept backups as they were.
class BackupGuard {
public:
    BackupGuard(const char *what, const char *path) : what_(what), path_(path) {}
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
            report_no_backup(what_, path_, quoted(path_) + " has " + std::to_string((long long)st.st_size)
                                               + " bytes, more than the 64 MiB that backups are kept for.");
            return;
        }
        if (open_backup_place(path_, true, place_) != 0 || make_backup(place_, source, st.st_size, made_) != 0)
            report_no_backup(what_, path_, backup_failure_text());
    }

    // The save is on disk: the backup stays, and the oldest beyond the count
    // go, never keep (a backup being restored).
    void commit(const std::string &keep = "")
    {
        committed_ = true;
        if (count_ > 0 && place_.is_open())
            prune_backups(place_, count_, keep);
    }

private:
    const char *what_;
    const char *path_;
    BackupPlace place_;
    std::string made_;
    int count_ = 0;
    bool committed_ = false;
};

// Returns 0 when path still names the file that lock holds, or -1 with the
// reason recorded: another program put a new file in its place, which the
// backup does not hold, so writing over it would lose that file unkept.
static int check_still_locked(const SaveLock &lock, const char *path)
{
    if (fd_names_path(lock.fd.get(), path))
        return 0;
    return fail(quoted(path) + " was replaced or removed by another program while it was being saved; nothing was written.");
}

int save_transaction(const char *path, const std::function<int()> &change, int wait_ms)
{
    // The window passes save_path itself, which must not be copied onto itself.
    if (path != save_path && set_save_path(path) != 0)
        return fail_save();
    SaveLock lock;
    if (lock_save_file(save_path, lock, wait_ms) != 0)
        return fail_save();
    if (change && change() != 0)
        return fail_save();
    // Writing the same bytes would still make a new file and a backup of
    // what is already there, hiding the version before it.
    int same = stored_block_equals(lock.fd.get(), value_block);
    if (same < 0)
        return fail_save();
    if (same == 1)
        return 0;
    // As it is now: other programs than ours may have changed it meanwhile.
    struct stat st;
    if (retry_interrupted([&] { return file_ops.stat_fd(lock.fd.get(), &st); }) != 0)
        return fail("Cannot read " + quoted(save_path) + ": " + strerror(errno) + ".");
    BackupGuard backup("this save", save_path);
    if (!save_is_refused(save_path, st, MIN_SAVE_SIZE))
        backup.take(lock.fd.get(), st);
    if (check_still_locked(lock, save_path) != 0)
        return -1;
    if (write_back_values() != 0)
        return fail_save();
    backup.commit();
    return 0;
}

// Returns a path that opens the backup already open on fd, so that the
// restore reads the very file it checked: the descriptor's own on Linux,
// else the backup's path in its (checked) folder.
static std::string source_path(int fd, const BackupPlace &place, const std::string &name)
{
#ifdef __linux__
    std::string own = "/proc/self/fd/" + std::to_string(fd);
    if (access(own.c_str(), R_OK) == 0)
        return own;
#else
    (void)fd;
#endif
    return place.path_of(name);
}

// Returns the folder part of path.
static std::string folder_part(const std::string &path)
{
    size_t slash = path.find_last_of(
#ifdef _WIN32
        "\\/"
#else
        "/"
#endif
    );
    return slash == std::string::npos ? "." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Puts the new file temp in place of path, which must still be free: a
// file made there meanwhile is never replaced. Returns 0, or -1 with errno
// set (EEXIST: one was made).
static int move_into_free_name(const std::string &temp, const std::string &path)
{
#ifdef _WIN32
    if (access(path.c_str(), F_OK) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(temp.c_str(), path.c_str());  // the runtime's rename never replaces
#else
    if (link(temp.c_str(), path.c_str()) != 0)
        return -1;
    file_ops.unlink(temp.c_str());
    return 0;
#endif
}

// Makes the file at path, which is gone, again with the content of the
// open backup source: a new file beside where it was, flushed, given the
// mode a new file gets, then named path unless a file took that name
// meanwhile. Returns 0, or -1 with the reason recorded and nothing left.
static int recreate_file(const char *path, const std::string &resolved, int source)
{
    std::string temp = join_path(folder_part(resolved), ("." + file_name_of(resolved) + RECREATE_SUFFIX).c_str());
    int fd = file_ops.make_temp(&temp[0]);
    if (fd < 0)
        return fail("Cannot make " + quoted(path) + " again: " + strerror(errno) + ".");
    OwnedFd made(fd);
    mode_t mask = umask(0);
    umask(mask);
    int result = copy_file_content(source, made.get()) < 0 ? -1 : 0;
    if (result == 0)
        result = file_ops.chmod_fd(made.get(), NEW_FILE_MODE & ~mask);
    if (result == 0)
        result = retry_interrupted([&] { return file_ops.sync(made.get()); });
    if (made.close() != 0)
        result = -1;
    if (result == 0)
        result = move_into_free_name(temp, resolved);
    if (result != 0) {
        int saved = errno;
        file_ops.unlink(temp.c_str());
        return fail("Cannot make " + quoted(path) + " again: " + strerror(saved) + ".");
    }
    if (sync_folder(folder_part(resolved)) != 0)
        return fail("Made " + quoted(path) + " again, but its folder could not be flushed to disk: "
                    + strerror(errno) + ".");
    return 0;
}

int restore_transaction(const char *path, const std::string &from, RestoreOutcome &outcome, std::string &used,
                        int wait_ms)
{
    SaveLock lock;
    bool gone = false;
    if (lock_save_file(path, lock, wait_ms) != 0) {
        if (errno != ENOENT)
            return fail_save();
        gone = true;
    }
    BackupPlace place;
    if (open_backup_place(path, false, place) != 0)
        return fail(backup_failure_text());
    if (place.found.empty())
        return fail("No backup of " + quoted(path) + " is kept (they would be in " + quoted(backup_folder_of(path))
                    + ").");
    const FoundBackup *chosen = nullptr;
    if (!from.empty() && !(chosen = find_named_backup(place, from)))
        return fail(quoted(from) + " is not a kept backup of " + quoted(path) + " (charedit --backups "
                    + quoted(path) + " lists them).");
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
        return fail("Only unsaved edits of " + quoted(path) + " are kept; name one with --from (charedit --backups "
                    + quoted(path) + " lists them).");
    const FoundBackup &backup = chosen ? *chosen : *newest;
    used = place.path_of(backup.name);
    if (!gone && backup_holds(place, backup.name, lock.fd.get(), lock.st.st_size)) {
        outcome = RESTORE_UNCHANGED;
        return 0;
    }
    OwnedFd source(open_backup(place, backup.name));
    if (source.get() < 0)
        return fail(backup_failure_text());
    if (gone) {
        if (recreate_file(path, place.resolved, source.get()) != 0)
            return -1;
        outcome = RESTORE_RECREATED;
        return 0;
    }

    // What the restore replaces becomes a backup too, so a restore can be undone.
    BackupGuard guard("this restore", path);
    if (!save_is_refused(path, lock.st, 0))
        guard.take(lock.fd.get(), lock.st);
    if (check_still_locked(lock, path) != 0)
        return -1;
    if (replace_file_content(path, source_path(source.get(), place, backup.name).c_str()) != 0)
        return fail_save();
    guard.commit(backup.name);
    outcome = RESTORE_REPLACED;
    return 0;
}
