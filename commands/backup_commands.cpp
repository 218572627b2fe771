// --backups, --diff and --restore: the kept backups of one file, listed,
// compared with it or put back.
#include "backup_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "../catalogue/character.h"
#include "value_changes.h"
#include "../backups/backup_names.h"
#include "../catalogue/catalogue.h"
#include "../savefile/failure.h"
#include "../savefile/save_file.h"
#include "../backups/backups.h"
#include "../text/local_time.h"
#include "../text/printable.h"
#include "../text/shell_words.h"
#include "../transaction/save_transaction.h"
#include "report.h"

constexpr const char *SAME_AS_FILE_MARK = "  (same as the file)";
constexpr const char *UNSAVED_EDITS_LIST_MARK = "  (unsaved edits)";
constexpr const char *SAME_VALUES_MARK = "  (same values)";
constexpr int JSON_INDENT = 2;
constexpr bool JSON_ASCII_ONLY = true;  // a path may hold controls and overrides: \uXXXX
constexpr size_t UTC_TIME_SIZE = 21;    // "YYYY-MM-DDTHH:MM:SSZ" and terminator

using ordered_json = nlohmann::ordered_json;

// Loads the file of line into value_block. Returns true, or false (the file
// is gone or refused: there is nothing to compare with).
static bool load_file_values(const CommandLine &line)
{
    return open_character_file(line.file.c_str()) == 0 && load_character() == 0;
}

// Returns when as "YYYY-MM-DDTHH:MM:SSZ", the same on every platform and in every zone.
static std::string utc_time_text(time_t when)
{
    struct tm utc;
#ifdef _WIN32
    bool ok = gmtime_s(&utc, &when) == 0;
#else
    bool ok = gmtime_r(&when, &utc) != nullptr;
#endif
    char out[UTC_TIME_SIZE];
    if (!ok || strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return "";
    return out;
}

// Returns the changes as JSON: each with its entry (null for a slot no
// entry shows), label, slot, and the backup's and the file's value.
static ordered_json changes_json(const std::vector<ValueChange> &changes)
{
    ordered_json list = ordered_json::array();
    for (const ValueChange &c : changes) {
        ordered_json item;
        item["entry"] = c.entry < 0 ? ordered_json(nullptr) : ordered_json(c.entry);
        item["label"] = c.entry < 0 ? ordered_json(nullptr) : ordered_json(catalogue_label(c.entry));
        item["slot"] = c.slot;
        item["backup"] = (int)(int16_t)c.from;
        item["file"] = (int)(int16_t)c.to;
        list.push_back(item);
    }
    return list;
}

// Prints the backups as one JSON document, keys in a fixed order.
static int print_backups_json(const CommandLine &line, const std::vector<BackupEntry> &entries, bool comparable)
{
    ordered_json document;
    document["file"] = line.file;
    ordered_json list = ordered_json::array();
    for (const BackupEntry &entry : entries) {
        ordered_json item;
        item["path"] = entry.path;
        item["time"] = utc_time_text(entry.time);
        item["size"] = entry.size;
        item["unsaved_edits"] = entry.unsaved_edits;
        item["same_as_file"] = entry.same_as_file;
        // null: the file or the backup holds no values to compare.
        item["changes"] = comparable && entry.has_block ? changes_json(value_changes(entry.block, value_block))
                                                        : ordered_json(nullptr);
        list.push_back(item);
    }
    document["backups"] = list;
    fputs((document.dump(JSON_INDENT, ' ', JSON_ASCII_ONLY, nlohmann::json::error_handler_t::replace) + "\n").c_str(),
          stdout);
    return EXIT_NORMAL;
}

int run_list_backups(const CommandLine &line)
{
    std::vector<BackupEntry> entries;
    if (list_backups(line.file.c_str(), entries) != 0)
        return report_line(EXIT_FAILED, failure_text());
    const bool comparable = load_file_values(line);
    if (line.json)
        return print_backups_json(line, entries, comparable);
    if (entries.empty())
        return report_line(EXIT_NORMAL, "no backup of \"" + line.file + "\" is kept");
    int size_width = 1;
    for (const BackupEntry &entry : entries)
        size_width = std::max(size_width, snprintf(nullptr, 0, "%lld", entry.size));
    for (const BackupEntry &entry : entries) {
        const std::string when = local_time_text(entry.time);
        std::string changes;
        if (comparable && entry.has_block && !entry.same_as_file) {
            changes = changes_line(value_changes(entry.block, value_block), CHANGES_IN_A_LINE);
            changes = changes.empty() ? SAME_VALUES_MARK : "  " + changes;
        }
        printf("%s  %*lld  %s%s%s%s\n", when.c_str(), size_width, entry.size, printable(entry.path).c_str(),
               entry.unsaved_edits ? UNSAVED_EDITS_LIST_MARK : "", entry.same_as_file ? SAME_AS_FILE_MARK : "",
               changes.c_str());
    }
    return EXIT_NORMAL;
}

// Returns true when the listed backup is the one from names: its path, its
// file name, or a path that leads to it.
static bool names_backup(const BackupEntry &entry, const std::string &from)
{
    if (from == entry.path || from == file_name_of(entry.path))
        return true;
    char a[SAVE_PATH_SIZE], b[SAVE_PATH_SIZE];
    return realpath(from.c_str(), a) && realpath(entry.path.c_str(), b) && strcmp(a, b) == 0;
}

int run_diff(const CommandLine &line)
{
    if (!load_file_values(line))
        return report_line(EXIT_FAILED, failure_text());
    std::vector<BackupEntry> entries;
    if (list_backups(line.file.c_str(), entries) != 0)
        return report_line(EXIT_FAILED, failure_text());
    const std::string listed = program_command() + " --backups " + shell_quoted(line.file);
    if (entries.empty())
        return report_line(EXIT_FAILED, "no backup of \"" + line.file + "\" is kept");
    const BackupEntry *chosen = nullptr;
    for (const BackupEntry &entry : entries) {
        if (line.restore_from.empty() ? entry.has_block && !value_changes(entry.block, value_block).empty()
                                      : names_backup(entry, line.restore_from)) {
            chosen = &entry;
            break;
        }
    }
    if (!chosen && !line.restore_from.empty())
        return report_line(EXIT_FAILED, "\"" + line.restore_from + "\" is not a kept backup of \"" + line.file + "\" ("
                                            + listed + " lists them)");
    if (!chosen)
        return report_line(EXIT_NORMAL, "every kept backup of \"" + line.file + "\" holds the values it holds");
    if (!chosen->has_block)
        return report_line(EXIT_FAILED, "\"" + chosen->path + "\" holds no values to compare");
    printf("backup: %s\nfile:   %s\n\n%5s  %-14s %6s  %6s\n", printable(chosen->path).c_str(),
           printable(line.file).c_str(), "entry", "label", "backup", "file");
    for (const ValueChange &c : value_changes(chosen->block, value_block)) {
        const std::string entry = c.entry < 0 ? "-" : std::to_string(c.entry);
        printf("%5s  %-14s %6d  %6d\n", entry.c_str(), change_name(c).c_str(), (int)(int16_t)c.from,
               (int)(int16_t)c.to);
    }
    return EXIT_NORMAL;
}

int run_restore(const CommandLine &line)
{
    backups_skipped = line.no_backup;
    RestoreOutcome outcome;
    std::string used;
    if (restore_transaction(line.file.c_str(), line.restore_from, outcome, used) != 0)
        return report_line(EXIT_FAILED, failure_text());
    const std::string file = "\"" + line.file + "\"", backup = "\"" + used + "\"";
    std::string text;
    switch (outcome) {
    case RESTORE_REPLACED:  text = "restored " + file + " from " + backup; break;
    case RESTORE_RECREATED: text = "made " + file + " again from " + backup; break;
    case RESTORE_UNCHANGED: text = file + " already holds what " + backup + " holds; nothing was changed"; break;
    }
    // The file is restored: a line standard output cannot take (closed, a
    // full disk) is no failure, or a script that retries would undo it.
    if (printf("%s\n", printable(text).c_str()) < 0 || fflush(stdout) != 0 || ferror(stdout)) {
        report_line(EXIT_NORMAL, text + "; standard output could not take this line: " + strerror(errno));
        clearerr(stdout);
    }
    return EXIT_NORMAL;
}
