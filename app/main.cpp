#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "../transaction/save_transaction.h"
#include "../commands/commands.h"
#include "../commands/command_line.h"
#include "platform.h"
#include "shell.h"
#include "window.h"
#ifdef _WIN32
#include <allegro.h>  // its entry wrapper, END_OF_MAIN
#endif

// Ends a run whose output goes to standard output: output that could not
// be written (a full disk, a closed pipe) must not pass for success. A run
// that failed has said why already.
static int with_output_written(int status)
{
    if (status != EXIT_NORMAL || (fflush(stdout) == 0 && !ferror(stdout)))
        return status;
    fprintf(stderr, "charedit: cannot write the output: %s\n", strerror(errno));
    return EXIT_FAILED;
}

int main(int argc, char **argv)
{
    platform_attach_console();
#ifdef _WIN32
    if (!platform_utf8_arguments(argc, argv))
        return EXIT_USAGE;
#endif
#ifdef SIGXFSZ
    // A size limit must fail the write, not kill the program mid-save
    // (the window's or a mode's).
    signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SIGPIPE
    // Nor may a closed pipe on standard output or error: the write fails
    // and is said, where it can be, as any other failed write.
    signal(SIGPIPE, SIG_IGN);
#endif
    CommandLine line = parse_command_line(argc, argv);
    backups_skipped = line.no_backup;
    switch (line.action) {
    case SHOW_HELP:
        fputs(HELP_TEXT, stdout);
        return with_output_written(EXIT_NORMAL);
    case SHOW_VERSION:
        printf("charedit %s\n", CHAREDIT_VERSION);
        return with_output_written(EXIT_NORMAL);
    case USAGE_ERROR:
        fprintf(stderr, "charedit: %s (%s)\n", line.error.c_str(), USAGE_TEXT);
        return EXIT_USAGE;
    case RUN_EDITOR:
        return start_window(line);
    default:
#ifdef _WIN32
        platform_watch_console_end();
        return platform_console_end_status(with_output_written(run_command(line)));
#else
        return with_output_written(run_command(line));
#endif
    }
}
#ifdef _WIN32
END_OF_MAIN()
#endif
