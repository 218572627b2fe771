#include "window_ends.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "../dialog/editor_dialog.h"
#include "../edits/window_edits.h"
#include "../text/printable.h"
#include "platform.h"
#include "shell.h"

#ifndef _WIN32
#include <X11/Xlib.h>
#include <pthread.h>

// The patched library's wake-up of the main thread's wait for input: safe
// from a signal handler.
extern "C" void _unix_note_input(void);

// signal  name
static const struct EndSignal {
    int number;
    const char *name;
} end_signals[] = {
    {SIGHUP,  "SIGHUP"},
    {SIGINT,  "SIGINT"},
    {SIGQUIT, "SIGQUIT"},
    {SIGTERM, "SIGTERM"},
};
constexpr int SIGNAL_COUNT = sizeof end_signals / sizeof end_signals[0];
constexpr int STATUS_OF_SIGNAL_BASE = 128;  // a shell's status for a program a signal ended

static bool ignored_at_start[SIGNAL_COUNT];
static sigset_t mask_at_start;
static volatile sig_atomic_t caught_signal = 0;

// Only notes the signal: the main thread's dialog ends and keeps the edits.
static void on_end_signal(int sig)
{
    caught_signal = sig;
    dialog_end_request = 1;
    // A signal that comes while the main thread is busy, not waiting, must
    // still end the wait it starts next.
    _unix_note_input();
}

// Returns the set of the ending signals.
static sigset_t end_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const EndSignal &sig : end_signals)
        sigaddset(&set, sig.number);
    return set;
}

// Xlib calls this when the display's connection is lost, on whichever
// thread saw it; it must not return. Nothing of the display can be used
// any more, the library's exit included.
static int on_display_lost(Display *)
{
    std::string text = "The window's display was lost.";
    if (window_has_edits()) {
        std::string kept;
        keep_window_edits(kept);
        text += " " + kept;
    }
    const std::string line = "charedit: " + printable(text) + "\n";
    ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;  // nothing else can be said
    _exit(EXIT_FAILED);
}

void hold_end_signals()
{
    for (int i = 0; i < SIGNAL_COUNT; i++) {
        struct sigaction old;
        ignored_at_start[i] = sigaction(end_signals[i].number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
    }
    sigset_t set = end_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, &mask_at_start);
}

void release_end_signals() { pthread_sigmask(SIG_SETMASK, &mask_at_start, nullptr); }

void catch_end_signals()
{
    for (int i = 0; i < SIGNAL_COUNT; i++) {
        struct sigaction action = {};
        action.sa_handler = ignored_at_start[i] ? SIG_IGN : on_end_signal;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: the idle wait returns, and the dialog looks at once.
        sigaction(end_signals[i].number, &action, nullptr);
    }
    XSetIOErrorHandler(on_display_lost);
    sigset_t set = end_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int caught_end_signal() { return caught_signal; }

const char *end_signal_name(int sig)
{
    for (const EndSignal &s : end_signals)
        if (s.number == sig)
            return s.name;
    return "a signal";
}

void end_by_signal(int sig)
{
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(STATUS_OF_SIGNAL_BASE + sig);
}

#else
// Windows sends no such signals to a window program; the end of its
// session ends the window as its close button does (platform_windows.cpp).
void hold_end_signals() {}
void release_end_signals() {}
void catch_end_signals() { platform_watch_session_end(); }
int caught_end_signal() { return 0; }
const char *end_signal_name(int) { return "a signal"; }
void end_by_signal(int sig)
{
    (void)sig;
    _exit(EXIT_FAILED);
}
#endif
