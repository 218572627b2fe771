// save_driver FILE: the editor's own write-back on FILE, timed. Loads the
// values, changes one, saves them as the editor does when its window closes,
// and prints "SECONDS HWM_KIB": the time of write_back_values and the
// process's peak resident set.
#include <cstdio>

#include "bench_common.h"
#include "savefile/save_file.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: save_driver FILE\n");
        return 2;
    }
    if (set_save_path(argv[1]) != 0 || check_save_file() != 0 || load_save_file() != 0) {
        fprintf(stderr, "save_driver: %s\n", save_failure_text());
        return 1;
    }
    value_block[0]++;  // a real edit, as a click makes
    double start = bench_now_s();
    if (write_back_values() != 0) {
        fprintf(stderr, "save_driver: %s\n", save_failure_text());
        return 1;
    }
    printf("%.6f %ld\n", bench_now_s() - start, bench_high_water_kib());
    return 0;
}
