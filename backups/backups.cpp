#include "backups.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../savefile/file_ops.h"
#include "../savefile/file_io.h"
#include "../savefile/save_file.h"
#include "backup_names.h"
#include "state_folder.h"


constexpr const char *BACKUP_TEMP_NAME = ".backup-XXXXXX";       // never parses as a backup
constexpr const char *ORIGINAL_TEMP_NAME = ".original-path-XXXXXX";
constexpr size_t TEMP_SUFFIX_LENGTH = 6;                         // the XXXXXX
constexpr time_t STALE_TEMP_AGE = 60 * 60;                       // seconds; older ones a killed run left
constexpr size_t COMPARE_CHUNK_SIZE = 64 * 1024;                 // bytes per read; bounds memory
constexpr size_t ORIGINAL_PATH_MAX = SAVE_PATH_SIZE;             // the sidecar is never larger

bool backups_skipped = false;
FILE *backup_log = nullptr;

static std::string failure_text;
static unsigned char compare_buffers[2][COMPARE_CHUNK_SIZE];

// The one error route: records why, returns -1.
static int fail(const std::string &text)
{
    failure_text = text;
    return -1;
}

const char *backup_failure_text() { return failure_text.c_str(); }

static std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// One kept backup as found in its folder.
struct FoundBackup {
    BackupStamp stamp;
    std::string path;
};

// Returns the full path of the original, following links as the save does;
// a file that is gone is named by its folder's full path. "" with the
// reason recorded when neither can be found.
static std::string resolve_original(const char *path)
{
    char resolved[SAVE_PATH_SIZE];
    if (realpath(path, resolved))
        return resolved;
    int saved = errno;
    std::string text = path;
    size_t slash = text.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (saved == ENOENT && !name.empty() && name != "." && name != ".." && realpath(folder.c_str(), resolved))
        return join_path(resolved, name.c_str());
    fail("Cannot find " + quoted(path) + ": " + strerror(saved) + ".");
    return "";
}

// Returns the backups folder of the original at resolved, or "" with the
// reason recorded.
static std::string folder_for(const std::string &resolved)
{
    std::string state = user_state_folder();
    if (state.empty()) {
#ifdef _WIN32
        fail("There is no folder for backups: LOCALAPPDATA is not set.");
#else
        fail("There is no folder for backups: neither XDG_STATE_HOME nor HOME names one.");
#endif
        return "";
    }
    return join_path(join_path(state, BACKUPS_FOLDER_NAME), backup_folder_name(resolved).c_str());
}

std::string backup_folder_of(const char *path)
{
    std::string resolved = resolve_original(path);
    return resolved.empty() ? "" : folder_for(resolved);
}

// Reads the sidecar of folder into out. Returns 0, or -1 with errno set.
static int read_original_path(const std::string &folder, std::string &out)
{
    OwnedFd fd(file_ops.open(join_path(folder, ORIGINAL_PATH_NAME).c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (fd.get() < 0)
        return -1;
    out.clear();
    char chunk[512];
    for (;;) {
        ssize_t n = file_ops.read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        out.append(chunk, (size_t)n);
        if (out.size() > ORIGINAL_PATH_MAX) {
            errno = EFBIG;
            return -1;
        }
    }
}

// Fills a new temporary file in folder by fill(fd), flushes it and renames
// it to name: the name never holds a partial file. Returns 0, or -1 with
// errno set and nothing left behind.
template <typename Fill>
static int write_whole_file(const std::string &folder, const char *temp_name, const std::string &name, Fill fill)
{
    std::string temp_path = join_path(folder, temp_name);
    int made = file_ops.make_temp(&temp_path[0]);
    if (made < 0)
        return -1;
    OwnedFd temp(made);
    int result = fill(temp.get());
    if (result == 0)
        result = file_ops.sync(temp.get());
    int saved = errno;
    if (temp.close() != 0 && result == 0) {
        result = -1;
        saved = errno;
    }
    if (result == 0 && (result = file_ops.rename(temp_path.c_str(), join_path(folder, name.c_str()).c_str())) != 0)
        saved = errno;
    if (result != 0) {
        file_ops.unlink(temp_path.c_str());
        errno = saved;
        return -1;
    }
    return sync_folder(folder);
}

// Makes the backups folder of resolved and its sidecar, or checks that an
// existing one is this file's. Returns 0, or -1 with the reason recorded.
static int prepare_folder(const std::string &folder, const std::string &resolved)
{
    if (make_folders(folder) != 0)
        return fail("Cannot make the folder " + quoted(folder) + ": " + strerror(errno) + ".");
    std::string recorded;
    if (read_original_path(folder, recorded) == 0) {
        if (recorded != resolved)
            return fail(quoted(folder) + " holds the backups of another file, " + quoted(recorded) + ".");
        return 0;
    }
    if (errno != ENOENT)
        return fail("Cannot read " + quoted(join_path(folder, ORIGINAL_PATH_NAME)) + ": " + strerror(errno) + ".");
    int result = write_whole_file(folder, ORIGINAL_TEMP_NAME, ORIGINAL_PATH_NAME,
                                  [&](int fd) { return write_all(fd, resolved.data(), resolved.size()); });
    if (result != 0)
        return fail("Cannot write in " + quoted(folder) + ": " + strerror(errno) + ".");
    return 0;
}

// Returns the names in folder; none when it cannot be read.
static std::vector<std::string> names_in_folder(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (struct dirent *entry = readdir(dir))
        names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

// Returns the backups in folder, newest first; none when it does not exist.
static std::vector<FoundBackup> find_backups(const std::string &folder)
{
    std::vector<FoundBackup> found;
    for (const std::string &name : names_in_folder(folder)) {
        FoundBackup backup;
        if (parse_backup_name(name, backup.stamp)) {
            backup.path = join_path(folder, name.c_str());
            found.push_back(backup);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const FoundBackup &a, const FoundBackup &b) { return is_newer(a.stamp, b.stamp); });
    return found;
}

// Returns the backups of the original at resolved (in folder), newest
// first, or -1 with the reason recorded when the folder is another file's.
static int backups_of(const std::string &folder, const std::string &resolved, std::vector<FoundBackup> &out)
{
    out.clear();
    std::string recorded;
    if (read_original_path(folder, recorded) != 0)
        return errno == ENOENT ? 0 : fail("Cannot read " + quoted(join_path(folder, ORIGINAL_PATH_NAME)) + ": "
                                          + strerror(errno) + ".");
    if (recorded != resolved)
        return fail(quoted(folder) + " holds the backups of another file, " + quoted(recorded) + ".");
    out = find_backups(folder);
    return 0;
}

// Returns true when the file at path holds exactly the bytes of source (of
// size bytes), read from its start; false when they differ or cannot be read.
static bool same_content(int source, long long size, const std::string &path)
{
    OwnedFd other(file_ops.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
    struct stat st;
    if (other.get() < 0 || file_ops.stat_fd(other.get(), &st) != 0 || st.st_size != size
        || file_ops.seek(source, 0, SEEK_SET) != 0)
        return false;
    for (;;) {
        ssize_t a = read_full(source, compare_buffers[0], COMPARE_CHUNK_SIZE);
        ssize_t b = read_full(other.get(), compare_buffers[1], COMPARE_CHUNK_SIZE);
        if (a < 0 || a != b || memcmp(compare_buffers[0], compare_buffers[1], (size_t)a) != 0)
            return false;
        if (a == 0)
            return true;
    }
}

// Returns how many backups to keep, from the environment; a bad value is
// said once per run.
static int backup_count()
{
    static bool warned = false;
    std::string warning;
    int count = parse_backup_count(getenv(BACKUP_COUNT_VARIABLE), warning);
    if (!warning.empty() && !warned) {
        fprintf(stderr, "charedit: %s\n", warning.c_str());
        warned = true;
    }
    return count;
}

// Returns true for the name of one of our temporary files.
static bool is_temporary_name(const std::string &name)
{
    for (const char *pattern : {BACKUP_TEMP_NAME, ORIGINAL_TEMP_NAME}) {
        std::string prefix(pattern, strlen(pattern) - TEMP_SUFFIX_LENGTH);
        if (name.size() == strlen(pattern) && name.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

// Removes the temporary files in folder that a run killed mid-backup left
// (up to 64 MiB each); one younger than an hour may be another run's, at work.
static void remove_stale_temporaries(const std::string &folder)
{
    time_t now = time(nullptr);
    for (const std::string &name : names_in_folder(folder)) {
        std::string path = join_path(folder, name.c_str());
        struct stat st;
        if (is_temporary_name(name) && stat(path.c_str(), &st) == 0 && now - st.st_mtime > STALE_TEMP_AGE)
            file_ops.unlink(path.c_str());
    }
}

// Removes the oldest of found (newest first) beyond count, never keep.
static void prune(const std::string &folder, const std::vector<FoundBackup> &found, int count,
                  const std::string &keep)
{
    remove_stale_temporaries(folder);
    int kept = 0;
    for (const FoundBackup &backup : found) {
        if (kept < count || backup.path == keep)
            kept++;
        else
            file_ops.unlink(backup.path.c_str());
    }
}

// backup_before_save, whose pruning spares keep (a backup about to be restored).
static int backup_keeping(const char *path, const std::string &keep)
{
    if (backups_skipped)
        return 0;
    int count = backup_count();
    if (count == 0)
        return 0;
    std::string resolved = resolve_original(path);
    if (resolved.empty())
        return -1;
    OwnedFd source(file_ops.open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat st;
    if (source.get() < 0 || file_ops.stat_fd(source.get(), &st) != 0)
        return fail("Cannot read " + quoted(path) + ": " + strerror(errno) + ".");
    if (!S_ISREG(st.st_mode))
        return fail(quoted(path) + " is not a regular file.");
    if (st.st_size > MAX_BACKUP_SIZE)
        return fail(quoted(path) + " has " + std::to_string((long long)st.st_size)
                    + " bytes, more than the 64 MiB that backups are kept for.");
    std::string folder = folder_for(resolved);
    if (folder.empty() || prepare_folder(folder, resolved) != 0)
        return -1;

    std::vector<FoundBackup> found = find_backups(folder);
    // Saving an unchanged file must not push older, different versions out.
    if (!found.empty() && same_content(source.get(), st.st_size, found.front().path))
        return 0;
    BackupStamp stamp = next_backup_stamp(time(nullptr), found.empty() ? nullptr : &found.front().stamp);
    std::string name = backup_name(file_name_of(resolved), stamp);
    int result = write_whole_file(folder, BACKUP_TEMP_NAME, name, [&](int fd) {
        long long copied = copy_file_content(source.get(), fd);
        if (copied >= 0 && copied != (long long)st.st_size) {
            errno = EAGAIN;  // the file changed size while it was copied
            return -1;
        }
        return copied < 0 ? -1 : 0;
    });
    if (result != 0)
        return fail("Cannot write a backup in " + quoted(folder) + ": " + strerror(errno) + ".");
    found.insert(found.begin(), {stamp, join_path(folder, name.c_str())});
    prune(folder, found, count, keep);
    return 0;
}

int backup_before_save(const char *path) { return backup_keeping(path, ""); }

// Says on stderr, and in the backup log when that is another file, that
// this change of path keeps no backup, and why.
static void report_no_backup(const char *what, const char *path)
{
    std::string line = std::string("charedit: ") + what + " of " + quoted(path) + " keeps no backup: "
                       + failure_text + "\n";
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

int save_with_backup()
{
    if (backup_before_save(save_path) != 0)
        report_no_backup("this save", save_path);
    return write_back_values();
}

// Finds the kept backups of path: its full path, its backups folder and
// what that holds. Returns 0, or -1 with the reason recorded.
static int kept_backups(const char *path, std::string &resolved, std::string &folder,
                        std::vector<FoundBackup> &found)
{
    resolved = resolve_original(path);
    if (resolved.empty())
        return -1;
    folder = folder_for(resolved);
    if (folder.empty() || backups_of(folder, resolved, found) != 0)
        return -1;
    return 0;
}

int list_backups(const char *path, std::vector<BackupEntry> &out)
{
    out.clear();
    std::string resolved, folder;
    std::vector<FoundBackup> found;
    if (kept_backups(path, resolved, folder, found) != 0)
        return -1;
    for (const FoundBackup &backup : found) {
        struct stat st;
        if (stat(backup.path.c_str(), &st) != 0)
            continue;  // pruned meanwhile
        out.push_back({backup.path, stamp_time(backup.stamp), (long long)st.st_size});
    }
    return 0;
}

// Returns the backup among found that from names (a path to it, or its
// file name), or null.
static const FoundBackup *find_named(const std::vector<FoundBackup> &found, const std::string &from)
{
    char resolved_from[SAVE_PATH_SIZE];
    bool resolvable = realpath(from.c_str(), resolved_from) != nullptr;
    for (const FoundBackup &backup : found) {
        char resolved[SAVE_PATH_SIZE];
        if (from == file_name_of(backup.path) || from == backup.path
            || (resolvable && realpath(backup.path.c_str(), resolved) && strcmp(resolved, resolved_from) == 0))
            return &backup;
    }
    return nullptr;
}

int restore_backup(const char *path, const std::string &from, std::string *used)
{
    std::string resolved, folder;
    std::vector<FoundBackup> found;
    if (kept_backups(path, resolved, folder, found) != 0)
        return -1;
    if (found.empty())
        return fail("No backup of " + quoted(path) + " is kept (they would be in " + quoted(folder) + ").");
    const FoundBackup *chosen = from.empty() ? &found.front() : find_named(found, from);
    if (!chosen)
        return fail(quoted(from) + " is not a kept backup of " + quoted(path) + " (charedit --backups "
                    + quoted(path) + " lists them).");
    const std::string source = chosen->path;

    // What the restore replaces becomes a backup too, so a restore can be undone.
    struct stat st;
    if (stat(resolved.c_str(), &st) == 0 && backup_keeping(path, source) != 0)
        report_no_backup("this restore", path);
    if (replace_file_content(path, source.c_str()) != 0)
        return fail(save_failure_text());
    if (used)
        *used = source;
    return 0;
}
