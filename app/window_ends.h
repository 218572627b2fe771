// The ends of the window that are not its save: a signal (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM), the window destroyed by another program, or the
// display's connection lost. Each keeps the window's edits before the
// program ends, and none lets two threads finish the run at once.
#pragma once

constexpr int STATUS_OF_SIGNAL_BASE = 128;  // a shell's status for a program a signal ended

// Blocks the ending signals, so that the threads the library starts keep
// them blocked and they reach the main thread only; notes which ones were
// ignored at start. Call before the library is installed.
void hold_end_signals();

// Unblocks the ending signals as hold_end_signals found them, for a run
// whose window could not open.
void release_end_signals();

// Installs the handler of the ending signals over the library's (one ignored
// at start stays ignored) and unblocks them in this thread: a signal then
// ends the dialog. Also makes X errors of the window non-fatal (a window
// destroyed by another program fails every drawing until the dialog ends
// and saves) and keeps the edits when the display's connection is lost.
// Call after the library's set-up.
void catch_end_signals();

// Gives the ending signals back their action at start (end the program,
// or ignored), for a box shown at the end: a signal then ends the program
// at once instead of waiting for the box. A signal caught before ends it
// now.
void end_signals_act_at_once();

// Returns the ending signal caught, or 0.
int caught_end_signal();

// Returns the name of an ending signal ("SIGTERM").
const char *end_signal_name(int sig);

// Ends the program as signal sig would have, its default action.
[[noreturn]] void end_by_signal(int sig);

// The main thread takes over the edits from the open window: from now on a
// lost display waits for the main thread's save, or keeps, to end. Returns
// only when the main thread may go on (not when the display was lost first:
// that end keeps the edits and ends the program itself).
void begin_window_end();

// Around a call into the display by the main thread while its save waits
// for the lock (the window's title): returns false when the display is
// lost already, and the call must not be made.
bool begin_display_call();
void end_display_call();

// Closes the window (the library's exit) unless the display was lost, in
// which case the program ends at once with status (past
// STATUS_OF_SIGNAL_BASE: by that signal), nothing more said. A display
// lost while it closes ends it so too.
void close_window(int status);
