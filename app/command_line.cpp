#include "command_line.h"

#include <cstring>

const char USAGE_TEXT[] = "usage: charedit [FILE]";
const char HELP_TEXT[] =
    "usage: charedit [FILE]\n"
    "Edits the character in a role-playing game's saved game.\n"
    "Without FILE, the desktop's open dialog asks for the file.\n"
    "Ending the editor's window (Esc, F1 or its close button) saves the values.\n"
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
        if (!options_done && strcmp(arg, "--") == 0) {
            options_done = true;
        } else if (!options_done && strcmp(arg, "--help") == 0) {
            line.action = SHOW_HELP;
            return line;
        } else if (!options_done && strcmp(arg, "--version") == 0) {
            line.action = SHOW_VERSION;
            return line;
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
    return line;
}
