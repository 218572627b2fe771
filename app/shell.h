// The application shell: the steps of the run that are not the save file,
// the catalogue or the dialog.
#pragma once

#include <cstddef>
#include <string>

#include "../commands/command_line.h"

constexpr const char *LOAD_FAILED_CAPTION = "Load of file failed.";
constexpr const char *SAVE_FAILED_CAPTION = "Save of file failed.";
constexpr const char *DEBUG_LOG_NAME = "Gdebug.txt";
constexpr const char *DISPLAY_FAILED_CAPTION = "The editor could not start.";
constexpr const char *KEPT_EDITS_CAPTION = "Unsaved edits";
constexpr const char *END_NOTES_CAPTION = "The editor has ended.";

// Set when no file was chosen; abort_status then says how the run ends.
extern unsigned char abort_run;
extern int abort_status;

// Fills save_path from the desktop's open dialog, or sets abort_run.
void choose_save_file();

// Installs the library, opens the window and the input devices, and prepares
// the dialog's colours. Returns 0, or -1 with the reason in failure_text().
int setup_display();

// Writes "CANNOT: " and why no display could be reached (DISPLAY unset, or
// set but not answering) into out.
void describe_missing_display(char *out, size_t size, const char *cannot);

// Says in the window's title that its save waits for holder (may be
// empty: someone) to let go of the file.
void show_lock_wait(const std::string &holder);

// Points standard output at the debug log, emptied; leaves it alone when
// the log cannot be created or is the file being edited.
void open_debug_log();

// Why open_debug_log kept no log (one line), or "".
const std::string &debug_log_problem();

// Prints text on stderr and shows it in a warning box with caption.
void report_failure(const char *caption, const char *text);
