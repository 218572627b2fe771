#include "backups.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../savefile/failure.h"
#include "../savefile/file_io.h"
#include "../savefile/file_lock.h"
#include "../savefile/file_ops.h"
#include "../savefile/hole_copy.h"
#include "../savefile/save_file.h"
#include "../savefile/temp_name.h"
#include "../text/printable.h"
#include "state_folder.h"

constexpr const char *BACKUP_TEMP_PREFIX = ".backup-";              // never parses as a backup
constexpr const char *ORIGINAL_TEMP_PREFIX = ".original-path-";
constexpr time_t STALE_TEMP_AGE = 60 * 60;                           // seconds; older ones a killed run left
constexpr size_t COMPARE_CHUNK_SIZE = 64 * 1024;                     // bytes per read; bounds memory
constexpr size_t ORIGINAL_PATH_MAX = SAVE_PATH_SIZE;                 // the sidecar is never larger
constexpr int SUFFIX_TRIES = 1000;                                   // taken names stepped over before giving up
constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC;        // a FIFO must not block the open
#ifdef _WIN32
constexpr const char *PATH_SEPARATORS = "\\/";
#else
constexpr const char *PATH_SEPARATORS = "/";
#endif
constexpr int NO_SIDECAR = 1;  // claim_folder: a folder without one, not made here

static unsigned char compare_buffers[2][COMPARE_CHUNK_SIZE];

static std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// Records why the folder at path could not be opened (errno, kept), as
// "Cannot DOING the folder ..."; a link in its place is said as such.
static int folder_failure(const char *doing, const std::string &path)
{
    int saved = errno;
    if (saved == ELOOP)
        fail("The folder " + quoted(path) + " is not used for backups: it is a symbolic link, which is not followed.");
    else
        fail(std::string("Cannot ") + doing + " the folder " + quoted(path) + ": " + strerror(saved) + ".");
    errno = saved;
    return -1;
}

bool BackupPlace::is_open() const { return folder.fd.get() >= 0; }

std::string BackupPlace::path_of(const std::string &name) const { return join_path(folder.path, name.c_str()); }

// Returns the state folder, or "" with the reason recorded.
static std::string state_folder_or_fail()
{
    std::string state = user_state_folder();
    if (state.empty()) {
#ifdef _WIN32
        fail("There is no folder for backups: LOCALAPPDATA is not set.");
#else
        fail("There is no folder for backups: neither XDG_STATE_HOME nor HOME names one.");
#endif
    }
    return state;
}

std::string backup_folder_for(const std::string &original)
{
    std::string state = state_folder_or_fail();
    if (state.empty())
        return "";
    return join_path(join_path(state, BACKUPS_FOLDER_NAME), backup_folder_name(original).c_str());
}

std::string backup_folder_of(const char *path)
{
    SaveLock resolution;
    if (resolve_save(path, resolution) != 0 && resolution.resolved.empty())
        return "";
    return backup_folder_for(resolution.resolved);
}

int read_small_file(const Folder &folder, const char *name, size_t limit, std::string &out)
{
    OwnedFd fd(open_in(folder, name, READ_FLAGS, 0));
    struct stat st;
    if (fd.get() < 0 || retry_interrupted([&] { return file_ops.stat_fd(fd.get(), &st); }) != 0)
        return -1;
    if (!S_ISREG(st.st_mode))
        return SMALL_FILE_NOT_REGULAR;
    if ((unsigned long long)st.st_size > limit)
        return SMALL_FILE_TOO_LARGE;
    out.assign(limit + 1, '\0');
    ssize_t n = read_full(fd.get(), &out[0], limit + 1);
    if (n < 0)
        return -1;
    if ((size_t)n > limit)
        return SMALL_FILE_TOO_LARGE;  // it grew while it was read
    out.resize((size_t)n);
    return 0;
}

// Fills a new temporary file in folder by fill(fd), flushes it and renames
// it to the name that name_for(attempt) gives, the next attempt when that
// name is taken ("" when there is none): no name ever holds a partial file, and none is replaced.
// Returns 0 with the name used in made, or -1 with errno set and nothing
// left behind.
template <typename Fill, typename NameFor>
static int write_new_file(const Folder &folder, const char *temp_prefix, Fill fill, NameFor name_for,
                          std::string &made)
{
    std::string temp_name;
    int fd = make_temp_at(folder, temp_prefix, temp_name, file_ops.open_at);
    if (fd < 0)
        return -1;
    OwnedFd temp(fd);
    int result = fill(temp.get());
    if (result == 0)
        result = retry_interrupted([&] { return file_ops.sync(temp.get()); });
    int saved = errno;
    if (temp.close() != 0 && result == 0) {
        result = -1;
        saved = errno;
    }
    for (int attempt = 0; result == 0; attempt++) {
        std::string name = name_for(attempt);
        if (name.empty() || attempt >= SUFFIX_TRIES) {
            result = -1;
            saved = EEXIST;  // every name it may take is taken
            break;
        }
        if (place_in(folder, temp_name.c_str(), name.c_str()) == 0) {
            made = name;
            break;
        }
        saved = errno;
        if (saved != EEXIST)
            result = -1;
    }
    if (result != 0) {
        unlink_in(folder, temp_name.c_str());
        errno = saved;
        return -1;
    }
    if (sync_save_folder(folder) != 0) {
        saved = errno;
        unlink_in(folder, made.c_str());
        errno = saved;
        return -1;
    }
    return 0;
}

// Opens name in parent as a folder that must be the user's own. Returns 0,
// or -1 with the reason recorded and errno set (ENOENT: there is none, and
// make is not set).
static int open_own_folder_at(const Folder &parent, const char *name, bool make, Folder &out)
{
    if (open_folder_at(parent, name, make, out) != 0)
        return folder_failure("open", join_path(parent.path, name));
    std::string reason = untrusted_folder_reason(out);
    if (!reason.empty()) {
        errno = EPERM;
        return fail("The folder " + quoted(out.path) + " is not used for backups: " + reason + ".");
    }
    return 0;
}

// Checks that place's folder holds this file's backups (its sidecar names
// it), writing the sidecar into a new folder when make is set. Returns 0,
// NO_SIDECAR when there is none and make is not set, or -1 with the reason
// recorded.
static int claim_folder(BackupPlace &place, bool make, const std::string &recorded_as)
{
    std::string recorded;
    const int found = read_small_file(place.folder, ORIGINAL_PATH_NAME, ORIGINAL_PATH_MAX, recorded);
    if (found == 0) {
        if (recorded != recorded_as)
            return fail(quoted(place.folder.path) + " holds the backups of another file, " + quoted(recorded) + ".");
        return 0;
    }
    const std::string sidecar = quoted(place.path_of(ORIGINAL_PATH_NAME));
    if (found == SMALL_FILE_NOT_REGULAR)
        return fail(sidecar + " is not a regular file.");
    if (found == SMALL_FILE_TOO_LARGE)
        return fail(sidecar + " is larger than any path (" + std::to_string(ORIGINAL_PATH_MAX) + " bytes).");
    if (errno == ENOENT && !make)
        return NO_SIDECAR;
    if (errno != ENOENT)
        return fail("Cannot read " + sidecar + ": " + strerror(errno) + ".");
    std::string made;
    int result = write_new_file(
        place.folder, ORIGINAL_TEMP_PREFIX,
        [&](int fd) { return write_all(fd, place.resolved.data(), place.resolved.size()); },
        [](int attempt) { return attempt == 0 ? std::string(ORIGINAL_PATH_NAME) : std::string(); }, made);
    if (result != 0 && errno == EEXIST)  // another run of this file wrote it meanwhile
        return claim_folder(place, false, recorded_as) == 0 ? 0 : fail("Cannot read " + quoted(place.path_of(ORIGINAL_PATH_NAME)) + ".");
    if (result != 0)
        return fail("Cannot write in " + quoted(place.folder.path) + ": " + strerror(errno) + ".");
    return 0;
}

// Reads the backups of place's file from its folder into place.found,
// newest first: only regular files named NAME.STAMP for this file's NAME.
static int read_backups(BackupPlace &place)
{
    place.found.clear();
    std::vector<std::string> names;
    if (list_in(place.folder, names) != 0)
        return fail("Cannot list " + quoted(place.folder.path) + ": " + strerror(errno) + ".");
    const std::string file_name = file_name_of(place.resolved);
    for (const std::string &name : names) {
        FoundBackup backup;
        struct stat st;
        if (!parse_backup_name_of(name, file_name, backup.stamp))
            continue;
        // A backup that cannot be looked at is not skipped: a restore would
        // silently put back an older one.
        if (stat_in(place.folder, name.c_str(), &st) != 0) {
            if (errno == ENOENT)
                continue;  // pruned by another run meanwhile
            return fail("Cannot read the backup " + quoted(place.path_of(name)) + ": " + strerror(errno) + ".");
        }
        if (S_ISREG(st.st_mode)) {
            backup.name = name;
            place.found.push_back(backup);
        }
    }
    std::sort(place.found.begin(), place.found.end(),
              [](const FoundBackup &a, const FoundBackup &b) {
                  return is_newer_backup(a.stamp, a.name, b.stamp, b.name);
              });
    return 0;
}

int open_backup_place(const std::string &original, bool make, BackupPlace &place)
{
    place.found.clear();
    place.folder.fd.reset(-1);
    place.folder.path.clear();
    place.resolved = original;
    std::string state_path = state_folder_or_fail();
    if (state_path.empty())
        return -1;
    Folder state, backups;
    if (open_folder(state_path, make, state) != 0) {
        if (errno == ENOENT && !make)
            return 0;
        return folder_failure(make ? "make" : "open", state_path);
    }
    std::string reason = untrusted_folder_reason(state);
    if (!reason.empty())
        return fail("The folder " + quoted(state_path) + " is not used for backups: " + reason + ".");
    if (open_own_folder_at(state, BACKUPS_FOLDER_NAME, make, backups) != 0)
        return errno == ENOENT && !make ? 0 : -1;
    std::string own_name = backup_folder_name(place.resolved), recorded_as = place.resolved;
#ifdef _WIN32
    // Earlier versions spelled the path in the ANSI code page: their folder
    // (named and recorded in that spelling) goes on serving the file until
    // one of the new spelling exists.
    std::string earlier_path, earlier_name;
    struct stat st;
    if (earlier_spelling(place.resolved, earlier_path) && earlier_path != place.resolved
        && earlier_folder_name(backup_folder_name(earlier_path), earlier_name)
        && stat_in(backups, own_name.c_str(), &st) != 0
        && stat_in(backups, earlier_name.c_str(), &st) == 0) {
        own_name = earlier_name;
        recorded_as = earlier_path;
    }
#endif
    Folder own;
    if (open_own_folder_at(backups, own_name.c_str(), make, own) != 0)
        return errno == ENOENT && !make ? 0 : -1;
    place.folder.fd.reset(own.fd.release());
    place.folder.path = own.path;
    int claimed = claim_folder(place, make, recorded_as);
    int result = claimed < 0 ? -1 : claimed == NO_SIDECAR ? 0 : read_backups(place);
    if (result != 0 || claimed == NO_SIDECAR) {
        place.folder.fd.reset(-1);
        place.found.clear();
    }
    return result;
}

// Returns true when the open files a and b hold the same size bytes, read
// from their starts; false when they differ or cannot be read.
static bool same_bytes(int a, int b, long long size)
{
    struct stat st;
    if (retry_interrupted([&] { return file_ops.stat_fd(b, &st); }) != 0 || st.st_size != size
        || retry_interrupted([&] { return file_ops.seek(a, 0, SEEK_SET); }) != 0
        || retry_interrupted([&] { return file_ops.seek(b, 0, SEEK_SET); }) != 0)
        return false;
    for (;;) {
        ssize_t got_a = read_full(a, compare_buffers[0], COMPARE_CHUNK_SIZE);
        ssize_t got_b = read_full(b, compare_buffers[1], COMPARE_CHUNK_SIZE);
        if (got_a < 0 || got_a != got_b || memcmp(compare_buffers[0], compare_buffers[1], (size_t)got_a) != 0)
            return false;
        if (got_a == 0)
            return true;
    }
}

int backup_holds(const BackupPlace &place, const std::string &name, int source, long long size)
{
    OwnedFd backup(open_in(place.folder, name.c_str(), READ_FLAGS, 0));
    return backup.get() >= 0 && same_bytes(source, backup.get(), size) ? 1 : 0;
}

int make_backup(BackupPlace &place, int source, long long size, std::string &made)
{
    made.clear();
    // Saving an unchanged file must not push older, different versions out.
    if (!place.found.empty() && backup_holds(place, place.found.front().name, source, size))
        return 0;
    const time_t now = time(nullptr);
    BackupStamp next = next_backup_stamp(now, place.found.empty() ? nullptr : &place.found.front().stamp);
    const std::string file_name = file_name_of(place.resolved);
    int result = write_new_file(
        place.folder, BACKUP_TEMP_PREFIX,
        [&](int fd) {
            long long copied = copy_file_content(source, fd);
            if (copied >= 0 && copied != size) {
                errno = EAGAIN;  // the file changed size while it was copied
                return -1;
            }
            return copied < 0 ? -1 : 0;
        },
        // Another run may have taken the name meanwhile: the next stamp.
        [&](int) {
            std::string name = backup_name(file_name, next);
            next = next_backup_stamp(now, &next);
            return name;
        },
        made);
    if (result != 0)
        return fail("Cannot write a backup in " + quoted(place.folder.path) + ": " + strerror(errno) + ".");
    BackupStamp stamp;
    parse_backup_name(made, stamp);
    place.found.insert(place.found.begin(), {stamp, made});
    return 0;
}

int keep_unsaved_copy(BackupPlace &place, const std::function<int(int fd)> &fill, std::string &made)
{
    BackupStamp first = next_backup_stamp(time(nullptr), place.found.empty() ? nullptr : &place.found.front().stamp);
    first.unsaved = true;
    const std::string file_name = file_name_of(place.resolved);
    int result = write_new_file(
        place.folder, BACKUP_TEMP_PREFIX, fill,
        [&](int attempt) { return backup_name(file_name, {first.time, first.suffix + (unsigned)attempt, true}); },
        made);
    if (result != 0)
        return fail("Cannot write in " + quoted(place.folder.path) + ": " + strerror(errno) + ".");
    place.found.insert(place.found.begin(), {first, made});
    parse_backup_name(made, place.found.front().stamp);
    return 0;
}

int write_small_file(BackupPlace &place, const std::string &name, const std::string &content)
{
    std::string made;
    unlink_in(place.folder, name.c_str());
    int result = write_new_file(
        place.folder, BACKUP_TEMP_PREFIX, [&](int fd) { return write_all(fd, content.data(), content.size()); },
        [&](int attempt) { return attempt == 0 ? name : std::string(); }, made);
    if (result != 0)
        return fail("Cannot write in " + quoted(place.folder.path) + ": " + strerror(errno) + ".");
    return 0;
}

void discard_backup(BackupPlace &place, const std::string &name)
{
    int saved = errno;
    if (unlink_in(place.folder, name.c_str()) == 0)
        sync_save_folder(place.folder);
    place.found.erase(std::remove_if(place.found.begin(), place.found.end(),
                                     [&](const FoundBackup &b) { return b.name == name; }),
                      place.found.end());
    errno = saved;
}

// Returns true for the name of one of our temporary files.
static bool is_temporary_name(const std::string &name)
{
    for (const char *prefix : {BACKUP_TEMP_PREFIX, ORIGINAL_TEMP_PREFIX})
        if (name.size() == strlen(prefix) + TEMP_RANDOM_LENGTH && name.compare(0, strlen(prefix), prefix) == 0)
            return true;
    return false;
}

// Removes the temporary files in folder that a run killed mid-backup left
// (up to 64 MiB each); one younger than an hour may be another run's, at work.
static void remove_stale_temporaries(const Folder &folder)
{
    std::vector<std::string> names;
    if (list_in(folder, names) != 0)
        return;
    time_t now = time(nullptr);
    for (const std::string &name : names) {
        struct stat st;
        if (is_temporary_name(name) && stat_in(folder, name.c_str(), &st) == 0 && S_ISREG(st.st_mode)
            && now - st.st_mtime > STALE_TEMP_AGE)
            unlink_in(folder, name.c_str());
    }
}

void prune_backups(BackupPlace &place, int count, const std::string &keep)
{
    remove_stale_temporaries(place.folder);
    int kept = 0;
    std::vector<FoundBackup> still;
    for (const FoundBackup &backup : place.found) {
        if (backup.stamp.unsaved) {  // the user's work, not a version of the file
            still.push_back(backup);
        } else if (kept < count || backup.name == keep) {
            kept++;
            still.push_back(backup);
        } else {
            unlink_in(place.folder, backup.name.c_str());
        }
    }
    place.found = still;
}

int open_backup(const BackupPlace &place, const std::string &name)
{
    const std::string shown = quoted(place.path_of(name));
    OwnedFd fd(open_in(place.folder, name.c_str(), READ_FLAGS, 0));
    struct stat st;
    if (fd.get() < 0 || retry_interrupted([&] { return file_ops.stat_fd(fd.get(), &st); }) != 0)
        return fail("Cannot read the backup " + shown + ": " + strerror(errno) + ".");
    if (!S_ISREG(st.st_mode))
        return fail("The backup " + shown + " is not a regular file; nothing was changed.");
    if (st.st_size < MIN_SAVE_SIZE)
        return fail("The backup " + shown + " has " + std::to_string((long long)st.st_size)
                    + " bytes, too few for a saved game; nothing was changed.");
    return fd.release();
}

const FoundBackup *find_named_backup(const BackupPlace &place, const std::string &from)
{
    char resolved_from[SAVE_PATH_SIZE];
    bool resolvable = realpath(from.c_str(), resolved_from) != nullptr;
    for (const FoundBackup &backup : place.found) {
        const std::string path = place.path_of(backup.name);
        char resolved[SAVE_PATH_SIZE];
        if (from == backup.name || from == path
            || (resolvable && realpath(path.c_str(), resolved) && strcmp(resolved, resolved_from) == 0))
            return &backup;
    }
    return nullptr;
}

int read_stored_block(int fd, ValueBlock out)
{
    uint8_t bytes[VALUE_BLOCK_SIZE];
    if (file_ops.seek(fd, VALUE_BLOCK_OFFSET, SEEK_SET) < 0 || read_full(fd, bytes, sizeof bytes) != (ssize_t)sizeof bytes)
        return -1;
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        out[slot] = (uint16_t)(bytes[2 * slot] | bytes[2 * slot + 1] << 8);
    return 0;
}

int list_backups(const char *path, std::vector<BackupEntry> &out)
{
    out.clear();
    SaveLock resolution;
    if (resolve_save(path, resolution) != 0 && resolution.resolved.empty())
        return -1;
    BackupPlace place;
    if (open_backup_place(resolution.resolved, false, place) != 0)
        return -1;
    if (!place.is_open())
        return 0;
    // The file as it is now, to mark the backup that holds it; none when it is gone.
    OwnedFd file(resolution.name.empty() ? -1
                                         : file_ops.open_at(resolution.folder, resolution.name.c_str(), READ_FLAGS, 0));
    struct stat file_st;
    bool comparable = file.get() >= 0 && retry_interrupted([&] { return file_ops.stat_fd(file.get(), &file_st); }) == 0
                      && S_ISREG(file_st.st_mode);
    for (const FoundBackup &backup : place.found) {
        struct stat st;
        if (stat_in(place.folder, backup.name.c_str(), &st) != 0)
            continue;  // pruned meanwhile
        bool same = comparable && st.st_size == file_st.st_size
                    && backup_holds(place, backup.name, file.get(), file_st.st_size);
        BackupEntry entry = {place.path_of(backup.name), stamp_time(backup.stamp), (long long)st.st_size, same,
                             backup.stamp.unsaved, false, {}};
        OwnedFd fd(open_in(place.folder, backup.name.c_str(), READ_FLAGS, 0));
        entry.has_block = fd.get() >= 0 && read_stored_block(fd.get(), entry.block) == 0;
        out.push_back(entry);
    }
    return 0;
}

int backup_count()
{
    static bool warned = false;
    std::string warning;
    int count = parse_backup_count(getenv(BACKUP_COUNT_VARIABLE), warning);
    if (!warning.empty() && !warned) {
        fprintf(stderr, "charedit: %s\n", printable(warning).c_str());
        warned = true;
    }
    return count;
}
