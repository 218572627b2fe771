// What the editor needs from the desktop: an open dialog and a warning box.
// One implementation per platform; nothing else differs between builds.
#pragma once

#include <cstddef>
#include <string>

enum ChooseResult {
    CHOSEN,       // out holds the path of an existing file
    CANCELLED,    // the user cancelled, or the dialog failed
    UNAVAILABLE,  // no dialog can be shown at all (no display); reason holds why
};

// Asks the user for one existing file. The path must fit in out_size bytes;
// a longer one is refused with a message and the dialog shown again.
ChooseResult platform_choose_file(char *out, size_t out_size, char *reason, size_t reason_size);

// Shows a modal warning box with one OK button and waits for it; its text
// can be selected and copied. Does nothing when no box can be shown;
// callers also print the text.
void platform_show_warning(const char *caption, const char *text);

enum Answer {
    ANSWER_YES,
    ANSWER_NO,
    NOT_ANSWERED,  // the box was closed, or none can be shown
};

// Shows a modal question with the buttons Yes (the default: Enter) and No
// and waits for the answer.
Answer platform_ask_yes_no(const char *caption, const char *text);

// Where the program was started from a console (Windows), points standard
// output and error that lead nowhere at it, so the command-line modes print
// there. Elsewhere a standard descriptor that is closed gets /dev/null, so
// no file the program opens takes its number.
void platform_attach_console();

#ifdef _WIN32
// Replaces argc and argv with the arguments read wide and made UTF-8 (the
// runtime's narrow ones change every character outside the ANSI code page).
// Returns false, each refused one said on stderr, when one holds a
// character UTF-8 cannot spell.
bool platform_utf8_arguments(int &argc, char **&argv);

// Returns the folder of the running program with its final separator, as
// UTF-8; "" when it cannot be told.
std::string platform_executable_folder();

// Lets Ctrl+C, Ctrl+Break and a closing console end a command-line run only
// once its command has finished or failed.
void platform_watch_console_end();

// Called with the command's exit status when it has ended: returns it, or,
// when Ctrl+C or Ctrl+Break asked the run to end, says so on one line and
// returns 128 + the end's number (Ctrl+C 2, Ctrl+Break 21).
int platform_console_end_status(int status);

// Makes the end of the Windows session end the window as its close button
// does, the edits saved or kept, before the session goes.
void platform_watch_session_end();

// Tells a session's end that waits that the window's edits are saved or kept.
void platform_window_has_ended();
#endif
