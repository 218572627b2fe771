/*
 * Asks for the save file through the platform's open dialog and records in abort_run and
 * abort_status whether the run must stop, and with which status: a cancel warns and stops with
 * EXIT_NORMAL, while a dialog that cannot be shown prints its reason and stops with EXIT_FAILED.
 */
#include <cstdio>

#include "../savefile/save_file.h"
#include "platform.h"
#include "shell.h"

constexpr const char *CANCEL_TEXT = "The editor will now close";
constexpr size_t REASON_SIZE = 256;

unsigned char abort_run;
int abort_status = EXIT_NORMAL;

void choose_save_file()
{
    char reason[REASON_SIZE] = "";
    switch (platform_choose_file(save_path, sizeof save_path, reason, sizeof reason)) {
    case CHOSEN:
        return;
    case CANCELLED:
        report_failure(LOAD_FAILED_CAPTION, CANCEL_TEXT);
        abort_run = 1;
        abort_status = EXIT_NORMAL;
        return;
    case UNAVAILABLE:
        fprintf(stderr, "charedit: %s\n", reason);
        abort_run = 1;
        abort_status = EXIT_FAILED;
        return;
    }
}

// Prints to stderr first because platform_show_warning does nothing where no box can be shown.
void report_failure(const char *caption, const char *text)
{
    fprintf(stderr, "charedit: %s\n", text);
    platform_show_warning(caption, text);
}
