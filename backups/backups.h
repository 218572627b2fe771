// Backups: before every save the file as it is on disk is kept in the user's
// state folder, so that one command can put it back.
#pragma once

#include <ctime>
#include <string>
#include <vector>

// Set by --no-backup: this run's saves keep no backup.
extern bool backups_skipped;

struct BackupEntry {
    std::string path;  // the backup file
    time_t time;       // when it was taken
    long long size;    // bytes
};

// Keeps the file at path, as it is on disk now, as its newest backup and
// prunes its oldest. Returns 0 (also when none is wanted), or -1 with the
// reason in backup_failure_text().
int backup_before_save(const char *path);

// Saves value_block into save_path after a backup of the previous version.
// A backup that cannot be made is reported on stderr and the save goes on.
// Returns what write_back_values returns.
int save_with_backup();

// Fills out with the kept backups of path, newest first. Returns 0, or -1
// with the reason in backup_failure_text().
int list_backups(const char *path, std::vector<BackupEntry> &out);

// Puts from (the newest backup of path when from is empty) back in place of
// path, after a backup of the version it replaces. Returns 0, or -1 with the
// reason in backup_failure_text().
int restore_backup(const char *path, const std::string &from);

// Why the last of the functions above failed, one line.
const char *backup_failure_text();
