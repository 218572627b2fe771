#include "window.h"

#include <allegro.h>
#include <string>

#include "../backups/backups.h"
#include "../commands/character.h"
#include "../dialog/editor_dialog.h"
#include "../savefile/save_file.h"
#include "../text/printable.h"
#include "../transaction/save_transaction.h"
#include "shell.h"

// Shows a failure once the editor's window (if any) is gone.
static int fail_run(const char *caption, const char *text)
{
    allegro_exit();
    report_failure(caption, text);
    return EXIT_FAILED;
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

    if (setup_display() != 0)
        return fail_run(DISPLAY_FAILED_CAPTION, display_failure_text());
    open_debug_log();
    backup_log = stdout;  // the debug log, where it could be opened
    if (load_character() != 0)
        return fail_run(LOAD_FAILED_CAPTION, save_failure_text());
    // The file the path leads to now; a link put at the path while the
    // window is open must not lead its values into another file.
    const std::string loaded = resolve_original(save_path);
    do_dialog(editor_dialog, -1);
    if (!loaded.empty() && resolve_original(save_path) != loaded) {
        const std::string text = "\"" + std::string(save_path) + "\" now leads to another file than the one "
                                 + "the editor loaded (\"" + loaded + "\"); nothing was written.";
        return fail_run(SAVE_FAILED_CAPTION, printable(text).c_str());
    }
    // The edits are the window's own: under the lock the write-back takes
    // the rest of the file as it is now.
    if (save_transaction(save_path, nullptr) != 0)
        return fail_run(SAVE_FAILED_CAPTION, printable(transaction_failure_text()).c_str());
    return EXIT_NORMAL;
}

#ifdef CHAREDIT_WINDOW_MODULE
extern "C" int charedit_run_window(const CommandLine *line) { return run_window(*line); }
#else
int start_window(const CommandLine &line) { return run_window(line); }
#endif
