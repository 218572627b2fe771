// A save as one transaction, for the window and every command-line mode:
// lock the file, load or compare, back it up, write, then prune the old
// backups or discard the new one. Above backups/ and savefile/, below the
// window and the commands.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../savefile/file_lock.h"

// Set by --no-backup: this run's saves keep no backup.
extern bool backups_skipped;

// Where a save without backup is also recorded besides stderr: the window
// run's debug log. Null: stderr only.
extern FILE *backup_log;

// Saves value_block into path as one transaction: resolves the path once
// and takes the lock on the file (waiting up to wait_ms for another run),
// removes what killed saves left beside it, and when change is given loads
// the file from the locked descriptor into header_fields and value_block
// and runs change (which may change value_block, returning 0 or -1 with the
// reason in failure_text()); without change, value_block is saved as
// it is. When the block then differs from the file's, backs the file up and
// writes the block through the lock's descriptors; the backup is discarded
// only when the write fails with the file as before (kept, and named in the
// failure with the command that mends it, when the file is damaged), and
// the oldest are pruned only after it succeeded. A failure after the point
// of no return (the file holds the new values, but its folder could not be
// flushed or the file it replaced could not be checked) keeps the backup,
// is said in one warning line on stderr (and in backup_log) and counts as
// done: 0. Another program's version found at the name, or written into
// the file since the load, is kept there or as a backup, and said. A block
// equal to the file's writes nothing and makes no backup. A backup that
// cannot be made is said in one line and the save goes on. Returns 0, or
// -1 with the reason in failure_text() (and errno EWOULDBLOCK
// when another run or program kept the lock).
int save_transaction(const char *path, const std::function<int()> &change, int wait_ms = SAVE_LOCK_WAIT_MS);

// save_transaction on a path resolved earlier in the run (resolve_save):
// the file at its name in its folder, without resolving the path again.
int save_transaction_at(const SaveLock &resolution, const std::function<int()> &change,
                        int wait_ms = SAVE_LOCK_WAIT_MS);

// How a restore ended.
enum RestoreOutcome {
    RESTORE_REPLACED,   // the file holds the backup's content now
    RESTORE_RECREATED,  // the file was gone and was made again from the backup
    RESTORE_UNCHANGED,  // the file already held it: nothing was touched
};

// Puts a backup of path back, as a save: from names it (its path or file
// name); empty, the newest that differs from the file. Under the file's
// lock, checks that the backup is a regular file that can be a saved game,
// keeps the version it replaces as a backup and prunes only when done. A
// file that is gone is made again from the backup. A failure after the
// point of no return is said as for save_transaction and counts as done.
// Returns 0 with the outcome and the backup's path in used, or -1 with the
// reason in failure_text(); on failure the file and the kept
// backups are as they were, unless the reason says the file is damaged.
int restore_transaction(const char *path, const std::string &from, RestoreOutcome &outcome, std::string &used,
                        int wait_ms = SAVE_LOCK_WAIT_MS);

// What the last save_transaction said on stderr besides its result (a
// backup it could not keep, and why), one line each, for a window's box.
const std::vector<std::string> &transaction_notes();

// The backup in which the last save_transaction kept the file as it was
// before its write; "" when it kept none.
const std::string &transaction_backup_path();
