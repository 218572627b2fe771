/* plain_save FILE COUNT [BACKUP_FOLDER]: the baseline of the durable save.
 * COUNT times replaces FILE by a copy of itself the plain way (read, write a
 * new file, fsync, rename, fsync the folder) and prints "SECONDS HWM_KIB":
 * the mean time of one save and the process's peak resident set. With
 * BACKUP_FOLDER each save first writes the same copy durably there, as the
 * plain way of keeping a backup: the newest BACKUP_KEEP in turn, as the
 * editor keeps them by default, so both write to as many places on disk. */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bench_common.h"

#define BUFFER_SIZE (64 * 1024) /* bytes per read */
#define BACKUP_KEEP 10            /* backups kept in turn, as CHAREDIT_BACKUPS' default */

static char buffer[BUFFER_SIZE];

/* Copies path to a new file in the folder of target and renames that over
 * target. Returns 0 or -1. */
static int copy_durably(const char *path, const char *target)
{
    char temp[4096], folder[4096];
    snprintf(temp, sizeof temp, "%s.new", target);
    snprintf(folder, sizeof folder, "%s", target);
    int in = open(path, O_RDONLY);
    int out = open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0)
        return -1;
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0)
        if (write(out, buffer, (size_t)n) != n)
            return -1;
    if (n < 0 || fsync(out) != 0 || close(out) != 0 || close(in) != 0)
        return -1;
    if (rename(temp, target) != 0)
        return -1;
    int dir = open(dirname(folder), O_RDONLY);
    if (dir < 0 || fsync(dir) != 0)
        return -1;
    return close(dir);
}

/* The save, after a backup into backup_folder when that is not null. Returns 0 or -1. */
static int save(const char *path, const char *backup_folder)
{
    if (backup_folder) {
        /* The first free place, else the oldest. */
        char backup[4096], candidate[4096];
        struct timespec oldest = {0, 0};
        backup[0] = '\0';
        for (int i = 0; i < BACKUP_KEEP; i++) {
            struct stat st;
            snprintf(candidate, sizeof candidate, "%s/backup.%d", backup_folder, i);
            if (stat(candidate, &st) != 0) {
                snprintf(backup, sizeof backup, "%s", candidate);
                break;
            }
            if (!backup[0] || st.st_mtim.tv_sec < oldest.tv_sec
                || (st.st_mtim.tv_sec == oldest.tv_sec && st.st_mtim.tv_nsec < oldest.tv_nsec)) {
                oldest = st.st_mtim;
                snprintf(backup, sizeof backup, "%s", candidate);
            }
        }
        if (copy_durably(path, backup) != 0)
            return -1;
    }
    return copy_durably(path, path);
}

int main(int argc, char **argv)
{
    int count = argc == 3 || argc == 4 ? atoi(argv[2]) : 0;
    const char *backup_folder = argc == 4 ? argv[3] : NULL;
    if (count < 1) {
        fprintf(stderr, "usage: plain_save FILE COUNT [BACKUP_FOLDER]\n");
        return 2;
    }
    double start = bench_now_s();
    for (int i = 0; i < count; i++) {
        if (save(argv[1], backup_folder) != 0) {
            perror("plain_save");
            return 1;
        }
    }
    printf("%.6f %ld\n", (bench_now_s() - start) / count, bench_high_water_kib());
    return 0;
}
