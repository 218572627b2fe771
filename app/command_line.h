// charedit [FILE] | --help | --version
#pragma once

#include <string>

enum CommandAction { RUN_EDITOR, SHOW_HELP, SHOW_VERSION, USAGE_ERROR };

struct CommandLine {
    CommandAction action;
    const char *file;   // null: ask with the open dialog
    std::string error;  // one line, for USAGE_ERROR
};

// Reads the arguments; never fails, a bad line gives USAGE_ERROR.
CommandLine parse_command_line(int argc, char **argv);

extern const char USAGE_TEXT[];
extern const char HELP_TEXT[];
