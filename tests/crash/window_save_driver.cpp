// window_save_driver FILE SLOT...: the end of a window that changed SLOTs,
// without a display. Loads FILE as the window does, steps each SLOT by one,
// prints "loaded" and waits for a line on standard input (meanwhile another
// program may change the file), then saves as the window does when it
// closes: the edits merged onto the file under its lock, or, when that
// fails, kept in the backup folder. Exits 0 when saved, 1 with the window's
// one-line message on stderr when not.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/character.h"
#include "commands/command_line.h"
#include "edits/window_edits.h"
#include "savefile/failure.h"
#include "savefile/save_file.h"
#include "text/printable.h"
#include "transaction/save_transaction.h"

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: window_save_driver FILE SLOT...\n");
        return EXIT_USAGE;
    }
    if (open_character_file(argv[1]) != 0 || load_character() != 0) {
        fprintf(stderr, "charedit: %s\n", printable(failure_text()).c_str());
        return EXIT_FAILED;
    }
    remember_loaded_character();
    for (int i = 2; i < argc; i++)
        value_block[atoi(argv[i]) % VALUE_SLOT_COUNT]++;
    // The harness changes the file as another program would, then answers.
    printf("loaded\n");
    fflush(stdout);
    char answer[8];
    if (!fgets(answer, sizeof answer, stdin))
        return EXIT_USAGE;
    backup_log = stdout;
    if (save_window_edits(stdout) == 0)
        return EXIT_NORMAL;
    const std::string reason = failure_text();  // keeping the edits may fail in turn
    std::string kept;
    keep_window_edits(kept);
    fprintf(stderr, "charedit: %s\n", printable(reason + " " + kept).c_str());
    return EXIT_FAILED;
}
