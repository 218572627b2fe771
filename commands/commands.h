// The modes that work without the window: each loads the file, does its one
// thing and, where it changes values, saves through the same write-back as
// the window. None needs a display, loads GTK or starts the graphics library.
#pragma once

#include <string>

#include "command_line.h"

// Runs the mode line.action names. Returns the exit status.
int run_command(const CommandLine &line);

// One function per mode; each returns the exit status.
int run_show(const CommandLine &line);          // value_commands.cpp
int run_set(const CommandLine &line);
int run_import(const CommandLine &line);
int run_list_backups(const CommandLine &line);  // backup_commands.cpp
int run_restore(const CommandLine &line);
int run_diff(const CommandLine &line);

// The one route of the modes' messages: writes "charedit: MESSAGE" as one
// line on stderr, with what came from outside in it made printable. Returns
// status.
int report_line(int status, const std::string &message);
