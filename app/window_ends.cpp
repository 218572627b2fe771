#include "window_ends.h"

#include <allegro.h>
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
#include <mutex>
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

static bool ignored_at_start[SIGNAL_COUNT];
static sigset_t mask_at_start;
static volatile sig_atomic_t caught_signal = 0;

// Who finishes the run when the display is lost. The thread that meets the
// loss holds the library's display lock and can never give it back, so the
// main thread must not touch the display afterwards; which of the two ends
// the program follows from what the main thread is doing.
enum WindowStage {
    WINDOW_OPEN,     // the dialog runs: the loss keeps the edits and ends the program
    WINDOW_ENDING,   // the main thread saves or keeps: the loss waits for it
    WINDOW_CLOSING,  // the edits are safe, the library exits: the loss ends with closing_status
    WINDOW_CLOSED,   // the display is closed: nothing of ours is left on it
};
static std::mutex stage_mutex;
static WindowStage stage = WINDOW_OPEN;
static bool display_lost = false;
static bool display_call_pending = false;  // the main thread is in, or about to enter, a call into the display
static int closing_status = EXIT_FAILED;
static XErrorHandler error_handler_before = nullptr;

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

// Writes text as one line on stderr, from any thread, without the stdio locks.
static void say_raw(const std::string &text)
{
    const std::string line = "charedit: " + printable(text) + "\n";
    ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;  // nothing else can be said
}

// Ends the program now, the debug log flushed, without the library's exit
// (its display lock is held for good by the thread that met the loss).
[[noreturn]] static void end_without_display(int status)
{
    fflush(stdout);
    if (status > STATUS_OF_SIGNAL_BASE)
        end_by_signal(status - STATUS_OF_SIGNAL_BASE);
    _exit(status);
}

// Keeps the window's edits, says so and ends the program: the display is
// gone while the window still held them.
[[noreturn]] static void keep_and_end_without_display()
{
    std::string text = "The window's display was lost.";
    if (window_has_edits()) {
        std::string kept;
        keep_window_edits(kept);
        text += " " + kept;
    }
    say_raw(text);
    end_without_display(EXIT_FAILED);
}

// Xlib calls this when the display's connection is lost, on whichever
// thread saw it; it must not return, as Xlib would then end the program
// mid-save. The library's thread waits here, for good, while the main
// thread ends a save it began; otherwise this thread ends the program.
static int on_display_lost(Display *)
{
    const bool main_thread = getpid() == (pid_t)gettid();
    std::unique_lock<std::mutex> hold(stage_mutex);
    display_lost = true;
    switch (stage) {
    case WINDOW_OPEN:
        hold.unlock();
        keep_and_end_without_display();
    case WINDOW_ENDING:
        // The main thread waits for the lock and would wait for this
        // thread's display lock too: nothing is written yet, so keeping
        // the edits is the end.
        if (main_thread || display_call_pending) {
            hold.unlock();
            keep_and_end_without_display();
        }
        hold.unlock();
        for (;;)
            pause();  // the main thread ends the program once its save is done
    case WINDOW_CLOSING:
    case WINDOW_CLOSED:
        break;
    }
    hold.unlock();
    end_without_display(closing_status);
}

// Errors of the window's requests do not end the program: a window that
// another program destroyed makes every drawing fail until the dialog sees
// it gone (the library's close button callback) and saves.
static int on_x_error(Display *, XErrorEvent *) { return 0; }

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
    error_handler_before = XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_display_lost);
    sigset_t set = end_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void end_signals_act_at_once()
{
    for (int i = 0; i < SIGNAL_COUNT; i++)
        signal(end_signals[i].number, ignored_at_start[i] ? SIG_IGN : SIG_DFL);
    if (caught_signal != 0)
        end_by_signal(caught_signal);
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
    fflush(stdout);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(STATUS_OF_SIGNAL_BASE + sig);
}

void begin_window_end()
{
    std::unique_lock<std::mutex> hold(stage_mutex);
    if (stage != WINDOW_OPEN)
        return;
    if (display_lost) {
        // The thread that met the loss keeps the edits and ends the program.
        hold.unlock();
        for (;;)
            pause();
    }
    stage = WINDOW_ENDING;
}

bool begin_display_call()
{
    std::lock_guard<std::mutex> hold(stage_mutex);
    if (display_lost)
        return false;
    display_call_pending = true;
    return true;
}

void end_display_call()
{
    std::lock_guard<std::mutex> hold(stage_mutex);
    display_call_pending = false;
}

void close_window(int status)
{
    begin_window_end();
    bool lost;
    {
        std::lock_guard<std::mutex> hold(stage_mutex);
        closing_status = status;
        lost = display_lost;
        if (!lost)
            stage = WINDOW_CLOSING;
    }
    if (lost)
        end_without_display(status);
    allegro_exit();
    std::lock_guard<std::mutex> hold(stage_mutex);
    stage = WINDOW_CLOSED;
    XSetErrorHandler(error_handler_before);
}

#else
// Windows sends no such signals to a window program; the end of its
// session ends the window as its close button does (platform_windows.cpp).
void hold_end_signals() {}
void release_end_signals() {}
void catch_end_signals() { platform_watch_session_end(); }
void end_signals_act_at_once() {}
int caught_end_signal() { return 0; }
const char *end_signal_name(int) { return "a signal"; }
void end_by_signal(int sig)
{
    (void)sig;
    _exit(EXIT_FAILED);
}
void begin_window_end() {}
bool begin_display_call() { return true; }
void end_display_call() {}
// The edits are saved or kept by now: a session's end waiting in the
// window's thread may go on, before the library's end needs that thread.
void close_window(int)
{
    platform_window_has_ended();
    allegro_exit();
}
#endif
