// --backups and --restore: the kept backups of one file, listed or put back.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "command_line.h"
#include "../backups/backups.h"
#include "../text/printable.h"
#include "../transaction/save_transaction.h"
#include "commands.h"

constexpr size_t LIST_TIME_SIZE = 20;  // "YYYY-MM-DD HH:MM:SS" and terminator
constexpr const char *SAME_AS_FILE_MARK = "  (same as the file)";
constexpr const char *UNSAVED_EDITS_LIST_MARK = "  (unsaved edits)";

// Writes when, in local time, into out.
static void format_local_time(time_t when, char out[LIST_TIME_SIZE])
{
    struct tm local;
#ifdef _WIN32
    bool ok = localtime_s(&local, &when) == 0;
#else
    bool ok = localtime_r(&when, &local) != nullptr;
#endif
    if (!ok || strftime(out, LIST_TIME_SIZE, "%Y-%m-%d %H:%M:%S", &local) == 0)
        snprintf(out, LIST_TIME_SIZE, "%s", "(unknown time)");
}

int run_list_backups(const CommandLine &line)
{
    std::vector<BackupEntry> entries;
    if (list_backups(line.file.c_str(), entries) != 0)
        return report_line(EXIT_FAILED, backup_failure_text());
    if (entries.empty())
        return report_line(EXIT_NORMAL, "no backup of \"" + line.file + "\" is kept");
    int size_width = 1;
    for (const BackupEntry &entry : entries)
        size_width = std::max(size_width, snprintf(nullptr, 0, "%lld", entry.size));
    for (const BackupEntry &entry : entries) {
        char when[LIST_TIME_SIZE];
        format_local_time(entry.time, when);
        printf("%s  %*lld  %s%s%s\n", when, size_width, entry.size, printable(entry.path).c_str(),
               entry.unsaved_edits ? UNSAVED_EDITS_LIST_MARK : "", entry.same_as_file ? SAME_AS_FILE_MARK : "");
    }
    return EXIT_NORMAL;
}

int run_restore(const CommandLine &line)
{
    backups_skipped = line.no_backup;
    RestoreOutcome outcome;
    std::string used;
    if (restore_transaction(line.file.c_str(), line.restore_from, outcome, used) != 0)
        return report_line(EXIT_FAILED, transaction_failure_text());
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
