/*
 * Sends each mode that runs without the window to its own runner and returns that runner's exit
 * status unchanged.
 */
#include "commands.h"

#include "backup_commands.h"
#include "command_line.h"
#include "value_commands.h"

int run_command(const CommandLine &line)
{
    switch (line.action) {
    case SHOW_VALUES:    return run_show(line);
    case SET_VALUES:     return run_set(line);
    case IMPORT_VALUES:  return run_import(line);
    case LIST_BACKUPS:   return run_list_backups(line);
    case RESTORE_BACKUP: return run_restore(line);
    case DIFF_BACKUP:    return run_diff(line);
    // Any other action, such as USAGE_ERROR or SHOW_HELP, ends here with EXIT_USAGE (2).
    default:             return EXIT_USAGE;  // the window's actions are main's
    }
}
