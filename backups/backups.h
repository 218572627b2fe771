// Backups: the steps a save's transaction (transaction/) takes on the kept
// copies of one file in the user's state folder: find their folder, add one,
// take it back, prune the oldest, list them. Every folder is the user's own
// and is worked on through its descriptor (backup_folder.h).
#pragma once

#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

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
};

// Returns how many backups to keep per file, from CHAREDIT_BACKUPS; a bad
// value is said once per run.
int backup_count();

// Opens the backups folder of the original, the full path its save's lock
// resolved (never resolved again here), and reads what it holds; with make,
// the folders and the sidecar are made where missing. Without make, a
// folder that does not exist leaves place closed and empty. Returns 0, or
// -1 with the reason in backup_failure_text(): no state folder, a folder
// that is not the user's own, or another file's folder.
int open_backup_place(const std::string &original, bool make, BackupPlace &place);

// Copies source (size bytes, from its start) as a new backup: written and
// flushed under a temporary name, then renamed to a name no backup has.
// When the newest backup already holds these bytes, none is added (made
// stays ""). Returns 0 with the new name in made, or -1 with the reason in
// backup_failure_text() and nothing left behind.
int make_backup(BackupPlace &place, int source, long long size, std::string &made);

// Writes the size bytes of content as a new file of place named as unsaved
// edits (NAME.STAMP.unsaved), flushed, never replacing a file; such copies
// are never pruned. Returns 0 with the new name in made, or -1 with the
// reason in backup_failure_text() and nothing left behind.
int keep_unsaved_copy(BackupPlace &place, const void *content, size_t size, std::string &made);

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
// in backup_failure_text().
int open_backup(const BackupPlace &place, const std::string &name);

// Returns the backup of place that from names (its path, or its file name),
// or null.
const FoundBackup *find_named_backup(const BackupPlace &place, const std::string &from);

// Fills out with the kept backups of path (resolved once, as a save
// resolves it), newest first, each marked when it equals the file as it is.
// Returns 0, or -1 with the reason in backup_failure_text().
int list_backups(const char *path, std::vector<BackupEntry> &out);

// Returns the folder that holds the backups of the original at its full
// path as resolved, or "" with the reason in backup_failure_text().
std::string backup_folder_for(const std::string &original);

// Returns the folder that holds the backups of path, resolved as a save
// resolves it, or "" with the reason in backup_failure_text().
std::string backup_folder_of(const char *path);

// Why the last of the functions above failed, one line.
const char *backup_failure_text();
