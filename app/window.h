// The editor's window, from the choice of file to the save. On Linux it
// lives in a module of its own, charedit-window.so, loaded only when the
// window is wanted: the graphics library and the X11 libraries it links
// then cost the command-line modes nothing at start-up.
#pragma once

#include "../commands/command_line.h"

// Runs the window for line.file (the open dialog when empty). Returns the
// exit status. In app/window.cpp.
int run_window(const CommandLine &line);

// Runs run_window: at once where the program is one file (Windows), else
// from the module (app/window_module.cpp). Returns the exit status.
int start_window(const CommandLine &line);

// The module's entry, found by name; it calls run_window.
#define WINDOW_ENTRY_NAME "charedit_run_window"
extern "C" int charedit_run_window(const CommandLine *line);
