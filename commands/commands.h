// The modes that work without the window: each loads the file, does its one
// thing and, where it changes values, saves through the same write-back as
// the window. None needs a display, loads GTK or starts the graphics library.
#pragma once

#include <string>

#include "command_line.h"

// Runs the mode line.action names. Returns the exit status.
int run_command(const CommandLine &line);
