#include "window.h"

#include <allegro.h>
#include <string>

#include "../backups/backups.h"
#include "../commands/character.h"
#include "../dialog/editor_dialog.h"
#include "../edits/window_edits.h"
#include "../savefile/save_file.h"
#include "../text/printable.h"
#include "../transaction/save_transaction.h"
#include "debug_log.h"
#include "shell.h"
#include "window_ends.h"

// Shows a failure once the editor's window (if any) is gone.
static int fail_run(const char *caption, const char *text)
{
    allegro_exit();
    report_failure(caption, text);
    return EXIT_FAILED;
}

// The edits did not reach the file for reason: they are kept, and the
// message says where and how to put them in. A signal that came meanwhile
// ends the run without a box. Returns the exit status.
static int fail_with_kept_edits(const std::string &reason)
{
    std::string kept;
    keep_window_edits(kept);
    const std::string text = printable(reason + " " + kept);
    if (caught_end_signal() != 0) {
        allegro_exit();
        fprintf(stderr, "charedit: %s\n", text.c_str());
        end_by_signal(caught_end_signal());
    }
    return fail_run(SAVE_FAILED_CAPTION, text.c_str());
}

// Ends the run after the dialog: the edits, if any, go into the file (its
// path must still lead to the file loaded), or are kept. Returns the exit status.
static int finish_window(const std::string &loaded)
{
    const int sig = caught_end_signal();
    if (!window_has_edits()) {
        if (sig != 0) {
            allegro_exit();
            end_by_signal(sig);
        }
        return EXIT_NORMAL;
    }
    if (sig != 0)
        return fail_with_kept_edits(std::string("The editor was ended by ") + end_signal_name(sig)
                                    + " before it saved; nothing was written.");
    if (!loaded.empty() && resolve_original(save_path) != loaded)
        return fail_with_kept_edits("\"" + std::string(save_path) + "\" now leads to another file than the one "
                                    + "the editor loaded (\"" + loaded + "\"); nothing was written.");
    lock_wait_notice = show_lock_wait;
    int saved = save_window_edits(stdout);
    lock_wait_notice = nullptr;
    if (saved != 0)
        return fail_with_kept_edits(transaction_failure_text());
    if (caught_end_signal() != 0) {
        allegro_exit();
        end_by_signal(caught_end_signal());
    }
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
        return fail_run(DISPLAY_FAILED_CAPTION, display_failure_text());
    }
    catch_end_signals();
    open_debug_log();
    backup_log = stdout;  // the debug log, where it could be opened
    if (load_character() != 0)
        return fail_run(LOAD_FAILED_CAPTION, save_failure_text());
    remember_loaded_character();
    // The file the path leads to now; a link put at the path while the
    // window is open must not lead its values into another file.
    const std::string loaded = resolve_original(save_path);
    do_dialog(editor_dialog, -1);
    const int status = finish_window(loaded);
    tell_missing_debug_log();
    return status;
}

#ifdef CHAREDIT_WINDOW_MODULE
extern "C" int charedit_run_window(const CommandLine *line) { return run_window(*line); }
#else
int start_window(const CommandLine &line) { return run_window(line); }
#endif
