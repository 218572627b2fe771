#include "window.h"

#include <allegro.h>
#include <string>

#include "../commands/character.h"
#include "../dialog/editor_dialog.h"
#include "../edits/window_edits.h"
#include "../savefile/save_file.h"
#include "../text/printable.h"
#include "../transaction/save_transaction.h"
#include "platform.h"
#include "debug_log.h"
#include "shell.h"
#include "window_ends.h"

// Says a failure, closes the window and shows the failure in a box. While
// the box is shown an ending signal ends the program at once: the line is
// said and the edits are kept already.
static int fail_run(const char *caption, const char *text)
{
    fprintf(stderr, "charedit: %s\n", text);
    close_window(EXIT_FAILED);
    end_signals_act_at_once();
    platform_show_warning(caption, text);
    return EXIT_FAILED;
}

// Ends the program as the ending signal sig would, after one line that says text.
[[noreturn]] static void end_by_caught_signal(int sig, const std::string &text)
{
    fprintf(stderr, "charedit: %s\n", text.c_str());
    close_window(STATUS_OF_SIGNAL_BASE + sig);
    end_by_signal(sig);
}

// The edits did not reach the file for reason: they are kept, and the
// message says where and how to put them in. A signal that came meanwhile
// ends the run without a box. Returns the exit status.
static int fail_with_kept_edits(const std::string &reason)
{
    std::string kept;
    keep_window_edits(kept);
    const std::string text = printable(reason + " " + kept);
    if (caught_end_signal() != 0)
        end_by_caught_signal(caught_end_signal(), text);
    return fail_run(SAVE_FAILED_CAPTION, text.c_str());
}

static bool lock_wait_ended_by_signal = false;

// Whether the wait for the save's lock should end now: a signal asked the
// program to end.
static bool end_signal_came()
{
    lock_wait_ended_by_signal = caught_end_signal() != 0;
    return lock_wait_ended_by_signal;
}

// Ends the run after the dialog: the edits, if any, go into the file loaded
// (where the path led then), or are kept. Returns the exit status.
static int finish_window()
{
    begin_window_end();
    const int sig = caught_end_signal();
    if (!window_has_edits()) {
        if (sig != 0) {
            close_window(STATUS_OF_SIGNAL_BASE + sig);
            end_by_signal(sig);
        }
        close_window(EXIT_NORMAL);
        return EXIT_NORMAL;
    }
    if (sig != 0)
        return fail_with_kept_edits(std::string("The editor was ended by ") + end_signal_name(sig)
                                    + " before it saved; nothing was written.");
    lock_wait_notice = show_lock_wait;
    lock_wait_given_up = end_signal_came;
    int saved = save_window_edits(stdout);
    lock_wait_notice = nullptr;
    lock_wait_given_up = nullptr;
    const int late = caught_end_signal();
    if (saved != 0 && lock_wait_ended_by_signal)
        return fail_with_kept_edits(std::string("The editor was ended by ") + end_signal_name(late)
                                    + " while its save waited for the file's lock; nothing was written.");
    if (saved != 0)
        return fail_with_kept_edits(transaction_failure_text());
    if (late != 0)
        end_by_caught_signal(late, std::string("The edits were saved; then the editor was ended by ")
                                       + end_signal_name(late) + ".");
    close_window(EXIT_NORMAL);
    return EXIT_NORMAL;
}

int run_window(const CommandLine &line)
{
    std::string path = line.file;
    if (path.empty()) {
        choose_save_file();
        if (abort_run)
            return abort_status;
        path = save_path;
    }
    // Refuse an unusable file before the editor's window appears.
    if (open_character_file(path.c_str()) != 0) {
        report_failure(LOAD_FAILED_CAPTION, save_failure_text());
        return EXIT_FAILED;
    }

    hold_end_signals();
    if (setup_display() != 0) {
        release_end_signals();
        allegro_exit();
        report_failure(DISPLAY_FAILED_CAPTION, display_failure_text());
        return EXIT_FAILED;
    }
    catch_end_signals();
    open_debug_log();
    backup_log = stdout;  // the debug log, where it could be opened
    if (load_character() != 0)
        return fail_run(LOAD_FAILED_CAPTION, save_failure_text());
    // Where the path leads now is where the edits go: a link put at the path
    // while the window is open does not lead its values into another file.
    remember_loaded_character();
    do_dialog(editor_dialog, -1);
    const int status = finish_window();
    tell_missing_debug_log();
    return status;
}

#ifdef CHAREDIT_WINDOW_MODULE
extern "C" int charedit_run_window(const CommandLine *line) { return run_window(*line); }
#else
int start_window(const CommandLine &line) { return run_window(line); }
#endif
