#include "window.h"

#include <allegro.h>
#include <string>
#include <vector>

#include "../catalogue/character.h"
#include "../dialog/editor_dialog.h"
#include "../edits/window_edits.h"
#include "../savefile/failure.h"
#include "../savefile/file_lock.h"
#include "../savefile/save_file.h"
#include "../text/local_time.h"
#include "../text/printable.h"
#include "../transaction/save_transaction.h"
#include "platform.h"
#include "debug_log.h"
#include "shell.h"
#include "window_ends.h"

constexpr const char *NOTES_SEPARATOR = "\n\n";  // between the paragraphs of a box

// Returns, one paragraph each, what the run said only on stderr and a
// desktop user would never see: a value another program changed that the
// window's save overwrote, a save that kept no backup, a debug log that
// could not be opened; "" when there is nothing to say.
static std::string end_notes()
{
    std::vector<std::string> said = window_clash_texts();
    said.insert(said.end(), transaction_notes().begin(), transaction_notes().end());
    if (!debug_log_problem().empty())
        said.push_back(debug_log_problem());
    std::string notes;
    for (const std::string &text : said)
        notes += (notes.empty() ? "" : NOTES_SEPARATOR) + printable(text);
    return notes;
}

// Says a failure, closes the window and shows the failure in a box, with
// the run's notes, which stderr has had already. While the box is shown an
// ending signal ends the program at once: the line is said and the edits
// are kept already.
static int fail_run(const char *caption, const std::string &text)
{
    fprintf(stderr, "charedit: %s\n", text.c_str());
    close_window(EXIT_FAILED);
    end_signals_act_at_once();
    const std::string notes = end_notes();
    platform_show_warning(caption, (notes.empty() ? text : text + NOTES_SEPARATOR + notes).c_str());
    return EXIT_FAILED;
}

// Ends a run that saved (or had nothing to save) with one box of its notes,
// when it has any. Returns EXIT_NORMAL.
static int end_normally()
{
    close_window(EXIT_NORMAL);
    const std::string notes = end_notes();
    if (!notes.empty()) {
        end_signals_act_at_once();
        platform_show_warning(END_NOTES_CAPTION, notes.c_str());
    }
    return EXIT_NORMAL;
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
    return fail_run(SAVE_FAILED_CAPTION, text);
}

static bool lock_wait_ended_by_signal = false;

// Whether the wait for the save's lock should end now: a signal asked the
// program to end.
static bool end_signal_came()
{
    lock_wait_ended_by_signal = caught_end_signal() != 0;
    return lock_wait_ended_by_signal;
}

// Asks whether kept edits of the file at path that are not yet in it go
// in now, before the editor shows. Returns true with them in offer when
// the answer is Yes (withdraw the offer once they are taken in); No is not
// asked for again.
static bool take_kept_edits(const char *path, OfferedEdits &offer)
{
    if (find_edits_to_offer(path, offer) != 1)
        return false;
    const std::string text = "Edits to this file from " + local_time_text(stamp_time(offer.stamp))
                             + " were not saved. Put them in now?";
    const Answer answer = platform_ask_yes_no(KEPT_EDITS_CAPTION, text.c_str());
    if (answer == ANSWER_NO)
        answer_offer(path, offer);
    return answer == ANSWER_YES;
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
        return end_normally();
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
        return fail_with_kept_edits(failure_text());
    if (late != 0)
        end_by_caught_signal(late, std::string("The edits were saved; then the editor was ended by ")
                                       + end_signal_name(late) + ".");
    return end_normally();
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
        report_failure(LOAD_FAILED_CAPTION, failure_text());
        return EXIT_FAILED;
    }
    // Kept edits belong to the file the path leads to, as the save finds it.
    SaveLock resolution;
    const std::string resolved = resolve_save(save_path, resolution) == 0 ? resolution.resolved : std::string();
    OfferedEdits offer;
    const bool kept_edits_taken = !resolved.empty() && take_kept_edits(resolved.c_str(), offer);

    hold_end_signals();
    if (setup_display() != 0) {
        release_end_signals();
        allegro_exit();
        report_failure(DISPLAY_FAILED_CAPTION, failure_text());
        return EXIT_FAILED;
    }
    catch_end_signals();
    open_debug_log();
    backup_log = stdout;  // the debug log, where it could be opened
    if (load_character() != 0)
        return fail_run(LOAD_FAILED_CAPTION, failure_text());
    remember_loaded_character();
    if (kept_edits_taken) {
        // The window holds them now, and keeps them on every end.
        put_in_offered_edits(offer);
        answer_offer(loaded_file_path().c_str(), offer);
    }
    // A link put at the path while the window is open must not lead its
    // values into another file: the file loaded is remembered.
    do_dialog(editor_dialog, -1);
    return finish_window();
}

#ifdef CHAREDIT_WINDOW_MODULE
extern "C" int charedit_run_window(const CommandLine *line) { return run_window(*line); }
#else
int start_window(const CommandLine &line) { return run_window(line); }
#endif
