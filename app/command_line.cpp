/*
 * Turns argv into one CommandLine holding the action, the single FILE, the --from backup, the
 * no-backup flag or a one-line error. Arguments are read left to right. --help and --version
 * return at once, and an unknown option or a second file ends the parse with USAGE_ERROR. After
 * "--", every argument is taken as the file.
 */
#include "command_line.h"

#include <cstring>

const char USAGE_TEXT[] = "usage: charedit [FILE]";
const char HELP_TEXT[] =
    "usage: charedit [FILE]\n"
    "Edits the character in a role-playing game's saved game.\n"
    "Without FILE, the desktop's open dialog asks for the file.\n"
    "Ending the editor's window (Esc, F1 or its close button) saves the values.\n"
    "\n"
    "  --backups FILE        list the kept backups of FILE, newest first\n"
    "  --restore FILE        put the newest backup of FILE back\n"
    "  --from BACKUP         with --restore: put this backup of FILE back instead\n"
    "  --no-backup           this run's save keeps no backup\n"
    "\n"
    "Before every save the file as it was is kept as a backup in\n"
    "$XDG_STATE_HOME/charedit/backups/ (~/.local/state/charedit/backups/ when unset;\n"
    "%LOCALAPPDATA%\\charedit\\backups\\ on Windows): the newest 10 per file,\n"
    "CHAREDIT_BACKUPS=N keeps N (0: none).\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 saved or cancelled, 1 file refused or save failed, 2 bad usage.\n";

CommandLine parse_command_line(int argc, char **argv)
{
    CommandLine line;
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // Ends option reading, so `charedit -- -save.txt` edits "-save.txt" instead of refusing it
        // as an option.
        if (!options_done && strcmp(arg, "--") == 0) {
            options_done = true;
        } else if (!options_done && strcmp(arg, "--help") == 0) {
            line.action = SHOW_HELP;
            return line;
        } else if (!options_done && strcmp(arg, "--version") == 0) {
            line.action = SHOW_VERSION;
            return line;
        } else if (!options_done && strcmp(arg, "--backups") == 0) {
            // These two only set the action, so the last one given wins: "--backups --restore f"
            // restores. The file may come before or after them.
            line.action = LIST_BACKUPS;
        } else if (!options_done && strcmp(arg, "--restore") == 0) {
            line.action = RESTORE_BACKUP;
        } else if (!options_done && strcmp(arg, "--no-backup") == 0) {
            line.no_backup = true;
        } else if (!options_done && strcmp(arg, "--from") == 0 && i + 1 < argc) {
            line.restore_from = argv[++i];
        } else if (!options_done && arg[0] == '-' && arg[1] != '\0') {
            line.action = USAGE_ERROR;
            line.error = std::string("unknown option '") + arg + "'";
            return line;
        } else if (!line.file.empty()) {
            line.action = USAGE_ERROR;
            line.error = std::string("only one file can be edited, got a second: '") + arg + "'";
            return line;
        } else {
            line.file = arg;
        }
    }
    // Checked only after the loop because FILE may follow the option on the line.
    if ((line.action == LIST_BACKUPS || line.action == RESTORE_BACKUP) && line.file.empty()) {
        line.action = USAGE_ERROR;
        line.error = "--backups and --restore need a FILE";
    }
    return line;
}
