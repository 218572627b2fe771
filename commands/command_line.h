// The one grammar of the command line:
//   charedit [FILE]                        the window (the open dialog without FILE)
//   charedit --show [--json] FILE          print the character and its values
//   charedit --set NAME=VALUE ... FILE     change values, one save for all
//   charedit --import JSON FILE            set the values of a --show --json document
//   charedit --backups [--json] FILE       list the kept backups of FILE, what each differs in
//   charedit --diff FILE [BACKUP]          the values that differ between FILE and a backup
//   charedit --restore FILE [--from BACKUP] put a backup back
//   --no-backup                            this run's save keeps no backup
//   --                                     ends the options; the FILE follows (in every mode)
//   charedit --help | --version
#pragma once

#include <string>
#include <vector>

// Exit statuses.
constexpr int EXIT_NORMAL  = 0;  // normal end, or the choice was cancelled
constexpr int EXIT_FAILED  = 1;  // file refused, save failed, or no display
constexpr int EXIT_USAGE   = 2;  // bad command line

enum CommandAction {
    RUN_EDITOR, SHOW_HELP, SHOW_VERSION, USAGE_ERROR,
    SHOW_VALUES, SET_VALUES, IMPORT_VALUES, LIST_BACKUPS, RESTORE_BACKUP, DIFF_BACKUP,
};

struct CommandLine {
    CommandAction action = RUN_EDITOR;
    std::string file;                      // empty for RUN_EDITOR: ask with the open dialog
    bool json = false;                     // --show --json, --backups --json
    std::vector<std::string> assignments;  // --set, in the order given
    std::string import_path;               // --import
    std::string restore_from;              // --from, or --diff's BACKUP; empty: the newest that differs
    bool no_backup = false;                // --no-backup
    std::string error;                     // one line, for USAGE_ERROR
};

// Reads the arguments; never fails, a bad line gives USAGE_ERROR.
CommandLine parse_command_line(int argc, char **argv);

extern const char USAGE_TEXT[];
extern const char HELP_TEXT[];
