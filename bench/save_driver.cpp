// save_driver FILE COUNT [--backup]: the editor's own write-back on FILE,
// timed. Loads the values, then COUNT times changes one and saves them as the
// editor does when its window closes, and prints "SECONDS HWM_KIB": the mean
// time of one write_back_values (with --backup: of one save_transaction,
// which first keeps the file as it was in $XDG_STATE_HOME) and the
// process's peak resident set.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_common.h"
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
        fprintf(stderr, "save_driver: %s\n", save_failure_text());
        return 1;
    }
    double start = bench_now_s();
    for (int i = 0; i < count; i++) {
        value_block[0]++;  // a real edit, as a click makes
        if ((with_backup ? save_transaction(argv[1], nullptr) : write_back_values()) != 0) {
            fprintf(stderr, "save_driver: %s\n", with_backup ? transaction_failure_text() : save_failure_text());
            return 1;
        }
    }
    printf("%.6f %ld\n", (bench_now_s() - start) / count, bench_high_water_kib());
    return 0;
}
