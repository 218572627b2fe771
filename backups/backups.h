// Backups: the steps a save's transaction (transaction/) takes on the kept
// copies of one file in the user's state folder: find their folder, add one,
// take it back, prune the oldest, list them. Every folder is the user's own
// and is worked on through its descriptor (backup_folder.h).
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "../savefile/save_file.h"
#include "backup_folder.h"
#include "backup_names.h"

// One kept backup as found in its folder.
struct FoundBackup {
    BackupStamp stamp;
    std::string name;  // in the folder
};

// The backups folder of one original file, open and checked, with what it holds.
struct BackupPlace {
    std::string resolved;            // the original's full path
    Folder folder;                   // fd -1: there is no folder yet
    std::vector<FoundBackup> found;  // newest first

    bool is_open() const;
    // Returns the full path of the backup name, for messages and listings.
    std::string path_of(const std::string &name) const;
};

struct BackupEntry {
    std::string path;  // the backup file
    time_t time;       // when it was taken
    long long size;    // bytes
    bool same_as_file; // it holds exactly what the file holds now
    bool unsaved_edits; // a window's edits that did not reach the file
    bool has_block;     // block holds its values (it is long enough and was read)
    ValueBlock block;
};

// Returns how many backups to keep per file, from CHAREDIT_BACKUPS; a bad
// value is said once per run.
int backup_count();

// Opens the backups folder of the original, the full path its save's lock
// resolved (never resolved again here), and reads what it holds; with make,
// the folders and the sidecar are made where missing. Without make, a
// folder that does not exist leaves place closed and empty. Returns 0, or
// -1 with the reason in failure_text(): no state folder, a folder
// that is not the user's own, or another file's folder.
int open_backup_place(const std::string &original, bool make, BackupPlace &place);

// Copies source (size bytes, from its start) as a new backup: written and
// flushed under a temporary name, then renamed to a name no backup has.
// When the newest backup already holds these bytes, none is added (made
// stays ""). Returns 0 with the new name in made, or -1 with the reason in
// failure_text() and nothing left behind.
int make_backup(BackupPlace &place, int source, long long size, std::string &made);

// Writes a new file of place named as unsaved edits (NAME.STAMP.unsaved),
// its content written by fill(fd) (0, or -1 with errno set), flushed, never
// replacing a file. Returns 0 with the new name in made, or -1 with the
// reason in failure_text() and nothing left behind.
int keep_unsaved_copy(BackupPlace &place, const std::function<int(int fd)> &fill, std::string &made);

// Writes content as the file name of place, flushed, in the place of one
// of that name. Returns 0, or -1 with the reason in failure_text().
int write_small_file(BackupPlace &place, const std::string &name, const std::string &content);

// What read_small_file found besides a failed call: results of their own,
// as the system's errno values may come from the calls themselves.
constexpr int SMALL_FILE_NOT_REGULAR = 1;
constexpr int SMALL_FILE_TOO_LARGE = 2;

// Reads a small regular file name of folder into out, up to limit bytes,
// without blocking and without following a link. Returns 0,
// SMALL_FILE_NOT_REGULAR, SMALL_FILE_TOO_LARGE, or -1 with errno set.
int read_small_file(const Folder &folder, const char *name, size_t limit, std::string &out);

// Removes the backup name, which this run made for a save that failed.
void discard_backup(BackupPlace &place, const std::string &name);

// Removes the oldest backups beyond count, never keep nor unsaved edits,
// and the temporary files a killed run left.
void prune_backups(BackupPlace &place, int count, const std::string &keep);

// Returns 1 when the backup name holds exactly the size bytes of source, 0
// when it differs or cannot be read.
int backup_holds(const BackupPlace &place, const std::string &name, int source, long long size);

// Opens the backup name for reading and checks it is a regular file long
// enough to be a saved game. Returns the descriptor, or -1 with the reason
// in failure_text().
int open_backup(const BackupPlace &place, const std::string &name);

// Returns the backup of place that from names (its path, or its file name),
// or null.
const FoundBackup *find_named_backup(const BackupPlace &place, const std::string &from);

// Returns 0 with the value block stored in the open file fd in out, or -1
// when it is too short to hold one or cannot be read.
int read_stored_block(int fd, ValueBlock out);

// Fills out with the kept backups of path (resolved once, as a save
// resolves it), newest first, each marked when it equals the file as it is,
// with its values. Returns 0, or -1 with the reason in failure_text().
int list_backups(const char *path, std::vector<BackupEntry> &out);

// Returns the folder that holds the backups of the original at its full
// path as resolved, or "" with the reason in failure_text().
std::string backup_folder_for(const std::string &original);

// Returns the folder that holds the backups of path, resolved as a save
// resolves it, or "" with the reason in failure_text().
std::string backup_folder_of(const char *path);
