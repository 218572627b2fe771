// Backups: before every save the file as it is on disk is kept in the user's
// state folder, so that one command can put it back.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// Set by --no-backup: this run's saves keep no backup.
extern bool backups_skipped;

// Where a save without backup is also recorded besides stderr: the window
// run's debug log. Null: stderr only.
extern FILE *backup_log;

struct BackupEntry {
    std::string path;  // the backup file
    time_t time;       // when it was taken
    long long size;    // bytes
};

// Keeps the file at path, as it is on disk now, as its newest backup and
// prunes its oldest. Returns 0 (also when none is wanted, or the newest
// backup holds these very bytes), or -1 with the reason in
// backup_failure_text().
int backup_before_save(const char *path);

// Saves value_block into save_path after a backup of the previous version.
// A backup that cannot be made is reported on stderr and the save goes on.
// Returns what write_back_values returns.
int save_with_backup();

// Fills out with the kept backups of path, newest first. Returns 0, or -1
// with the reason in backup_failure_text().
int list_backups(const char *path, std::vector<BackupEntry> &out);

// Puts from (the newest backup of path when from is empty; else one of its
// backups, by path or by name) back in place of path, after a backup of the
// version it replaces. A backup that cannot be made is reported on stderr
// and the restore goes on. Returns 0 and the backup used in *used (when not
// null), or -1 with the reason in backup_failure_text(); on failure the file
// is as it was.
int restore_backup(const char *path, const std::string &from, std::string *used = nullptr);

// Returns the folder that holds the backups of path, or "" with the reason
// in backup_failure_text().
std::string backup_folder_of(const char *path);

// Why the last of the functions above failed, one line.
const char *backup_failure_text();
