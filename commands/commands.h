// The modes that work without the window: each loads the file, does its one
// thing and, where it changes values, saves through the same write-back as
// the window. None needs a display.
#pragma once

#include "../app/command_line.h"

// Runs the mode line.action names (SHOW_VALUES, SET_VALUES, IMPORT_VALUES,
// LIST_BACKUPS, RESTORE_BACKUP). Returns the exit status.
int run_command(const CommandLine &line);
