// How backups are named, found and counted: the pure rules, apart from the
// files, so tests can ask them directly.
//
// STATE/backups/NAME-HASH/            one folder per original file: its name,
//                                     and a hash of its full resolved path
//     original-path                   that full path (raw bytes, no newline)
//     NAME.YYYYMMDD-HHMMSS[-N]        the backups; time in UTC, N when several
//                                     fall in one second; ordered by time and N
//     NAME.YYYYMMDD-HHMMSS[-N].unsaved  a window's edits that could not be
//                                     saved: kept whatever the count
#pragma once

#include <ctime>
#include <string>

constexpr int DEFAULT_BACKUP_COUNT = 10;                    // kept per original file
constexpr int MAX_BACKUP_COUNT = 1000;                      // CHAREDIT_BACKUPS accepts 0..this
constexpr long long MAX_BACKUP_SIZE = 64LL * 1024 * 1024;   // bytes; larger files get none
constexpr size_t NAME_PART_MAX = 64;                        // bytes of the file name kept in names
constexpr const char *BACKUPS_FOLDER_NAME = "backups";      // under the state folder
constexpr const char *ORIGINAL_PATH_NAME = "original-path"; // the sidecar in each folder
constexpr const char *BACKUP_COUNT_VARIABLE = "CHAREDIT_BACKUPS";

constexpr unsigned long long MAX_BACKUP_SUFFIX = ~0ULL;    // longer suffixes read as this
constexpr const char *UNSAVED_EDITS_MARK = ".unsaved";    // ends the name of kept unsaved edits

struct BackupStamp {
    std::string time;             // "YYYYMMDD-HHMMSS", UTC
    unsigned long long suffix;    // 0 for the first of its second
    bool unsaved = false;         // edits that did not reach the file, not a version of it
};

// Reads the stamp off a backup's file name; a suffix of any length is read,
// one past MAX_BACKUP_SUFFIX as that. Returns false for any other name (the
// sidecar, temporary files).
bool parse_backup_name(const std::string &name, BackupStamp &out);

// Reads the stamp off name when it is a backup of the original named
// file_name. Returns false for any other name (another file's backups too).
bool parse_backup_name_of(const std::string &name, const std::string &file_name, BackupStamp &out);

// Returns the backup's file name for the original's file name and a stamp.
std::string backup_name(const std::string &file_name, const BackupStamp &stamp);

// Returns true when a was taken after b.
bool is_newer(const BackupStamp &a, const BackupStamp &b);

// Returns true when the backup named a_name was taken after the one named
// b_name, both of one original; exact also for suffixes read as
// MAX_BACKUP_SUFFIX.
bool is_newer_backup(const BackupStamp &a, const std::string &a_name, const BackupStamp &b,
                     const std::string &b_name);

// Returns the stamp for a backup taken at now, after newest (null if none):
// never older than newest, even when the clock went back; after a suffix of
// MAX_BACKUP_SUFFIX, the next second.
BackupStamp next_backup_stamp(time_t now, const BackupStamp *newest);

// Returns the time a stamp names, or -1 when it names none.
time_t stamp_time(const BackupStamp &stamp);

// Returns the folder name for the original at resolved_path: its file name
// (cut to NAME_PART_MAX bytes) and a hash of the whole path.
std::string backup_folder_name(const std::string &resolved_path);

// Returns the file name part of path (after the last separator).
std::string file_name_of(const std::string &path);

// Returns how many backups to keep for the value of CHAREDIT_BACKUPS (null:
// unset). An invalid value gives DEFAULT_BACKUP_COUNT and a one-line warning.
int parse_backup_count(const char *text, std::string &warning);
