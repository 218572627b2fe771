// --backups and --restore: the kept backups of one file, listed or put back.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "command_line.h"
#include "../backups/backups.h"
#include "commands.h"
#include "../text/printable.h"

constexpr size_t LIST_TIME_SIZE = 20;  // "YYYY-MM-DD HH:MM:SS" and terminator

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
        printf("%s  %*lld  %s\n", when, size_width, entry.size, printable(entry.path).c_str());
    }
    return EXIT_NORMAL;
}

int run_restore(const CommandLine &line)
{
    backups_skipped = line.no_backup;
    std::string used;
    if (restore_backup(line.file.c_str(), line.restore_from, &used) != 0)
        return report_line(EXIT_FAILED, backup_failure_text());
    printf("restored \"%s\" from \"%s\"\n", printable(line.file).c_str(), printable(used).c_str());
    return EXIT_NORMAL;
}
