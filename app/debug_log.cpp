#include <allegro.h>
#include <cstdio>
#include <unistd.h>

#include "../savefile/save_file.h"
#include "shell.h"

void open_debug_log()
{
    char executable[SAVE_PATH_SIZE];
    char log_path[SAVE_PATH_SIZE];
    get_executable_name(executable, sizeof executable);
    replace_filename(log_path, executable, DEBUG_LOG_NAME, sizeof log_path);

    // Open first and swap descriptors only on success: reopening stdout in
    // place would lose it when the log cannot be created.
    FILE *log = fopen(log_path, "w");
    if (!log)
        return;
    fflush(stdout);
    dup2(fileno(log), fileno(stdout));
    fclose(log);
}
