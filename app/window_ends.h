// The ends of the window that are not its save: a signal (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM) or the display's connection lost. Each keeps the
// window's edits before the program ends.
#pragma once

// Blocks the ending signals, so that the threads the library starts keep
// them blocked and they reach the main thread only; notes which ones were
// ignored at start. Call before the library is installed.
void hold_end_signals();

// Unblocks the ending signals as hold_end_signals found them, for a run
// whose window could not open.
void release_end_signals();

// Installs the handler of the ending signals over the library's (one ignored
// at start stays ignored) and unblocks them in this thread: a signal then
// ends the dialog. Also keeps the edits when the display's connection is
// lost. Call after the library's set-up.
void catch_end_signals();

// Returns the ending signal caught, or 0.
int caught_end_signal();

// Returns the name of an ending signal ("SIGTERM").
const char *end_signal_name(int sig);

// Ends the program as signal sig would have, its default action.
[[noreturn]] void end_by_signal(int sig);
