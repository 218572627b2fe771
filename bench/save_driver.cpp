// save_driver FILE COUNT [--backup]: the editor's own save on FILE, timed.
// COUNT times changes one value and saves it as --set does (save_transaction:
// the lock, the file loaded under it, the change, the write), and prints
// "SECONDS HWM_KIB": the mean time of one save and the process's peak
// resident set. Without --backup the saves keep no backup, as with
// --no-backup; with it, each first keeps the file as it was in
// $XDG_STATE_HOME.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_common.h"
#include "savefile/failure.h"
#include "savefile/save_file.h"
#include "transaction/save_transaction.h"

int main(int argc, char **argv)
{
    bool with_backup = argc == 4 && strcmp(argv[3], "--backup") == 0;
    int count = argc == 3 || with_backup ? atoi(argv[2]) : 0;
    if (count < 1) {
        fprintf(stderr, "usage: save_driver FILE COUNT [--backup]\n");
        return 2;
    }
    if (set_save_path(argv[1]) != 0 || check_save_file() != 0 || load_save_file() != 0) {
        fprintf(stderr, "save_driver: %s\n", failure_text());
        return 1;
    }
    backups_skipped = !with_backup;
    double start = bench_now_s();
    for (int i = 0; i < count; i++) {
        // A real edit, as a click or --set makes, on the file as loaded under the lock.
        const int saved = save_transaction(argv[1], [] {
            value_block[0]++;
            return 0;
        });
        if (saved != 0) {
            fprintf(stderr, "save_driver: %s\n", failure_text());
            return 1;
        }
    }
    printf("%.6f %ld\n", (bench_now_s() - start) / count, bench_high_water_kib());
    return 0;
}
