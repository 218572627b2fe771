#include <allegro.h>
#include <csignal>
#include <cstdio>
#include <string>

#include "../backups/backups.h"
#include "../catalogue/catalogue.h"
#include "../commands/character.h"
#include "../commands/commands.h"
#include "../dialog/editor_dialog.h"
#include "../savefile/save_file.h"
#include "command_line.h"
#include "platform.h"
#include "shell.h"

// Shows a failure once the editor's window (if any) is gone.
static int fail_run(const char *caption, const char *text)
{
    allegro_exit();
    report_failure(caption, text);
    return EXIT_FAILED;
}

int main(int argc, char **argv)
{
    platform_attach_console();
#ifdef SIGXFSZ
    // A size limit must fail the write, not kill the program mid-save
    // (the window's or a mode's).
    signal(SIGXFSZ, SIG_IGN);
#endif
    CommandLine line = parse_command_line(argc, argv);
    backups_skipped = line.no_backup;
    switch (line.action) {
    case SHOW_HELP:
        fputs(HELP_TEXT, stdout);
        return EXIT_NORMAL;
    case SHOW_VERSION:
        printf("charedit %s\n", CHAREDIT_VERSION);
        return EXIT_NORMAL;
    case USAGE_ERROR:
        fprintf(stderr, "charedit: %s (%s)\n", line.error.c_str(), USAGE_TEXT);
        return EXIT_USAGE;
    case RUN_EDITOR:
        break;
    default:
        return run_command(line);
    }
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
    do_dialog(editor_dialog, -1);
    if (save_with_backup() != 0)
        return fail_run(SAVE_FAILED_CAPTION, save_failure_text());
    return EXIT_NORMAL;
}
END_OF_MAIN()
