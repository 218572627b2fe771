// save_driver FILE COUNT: the editor's own write-back on FILE, timed. Loads
// the values, then COUNT times changes one and saves them as the editor does
// when its window closes, and prints "SECONDS HWM_KIB": the mean time of one
// write_back_values and the process's peak resident set.
#include <cstdio>
#include <cstdlib>

#include "bench_common.h"
#include "savefile/save_file.h"

int main(int argc, char **argv)
{
    int count = argc == 3 ? atoi(argv[2]) : 0;
    if (count < 1) {
        fprintf(stderr, "usage: save_driver FILE COUNT\n");
        return 2;
    }
    if (set_save_path(argv[1]) != 0 || check_save_file() != 0 || load_save_file() != 0) {
        fprintf(stderr, "save_driver: %s\n", save_failure_text());
        return 1;
    }
    double start = bench_now_s();
    for (int i = 0; i < count; i++) {
        value_block[0]++;  // a real edit, as a click makes
        if (write_back_values() != 0) {
            fprintf(stderr, "save_driver: %s\n", save_failure_text());
            return 1;
        }
    }
    printf("%.6f %ld\n", (bench_now_s() - start) / count, bench_high_water_kib());
    return 0;
}
