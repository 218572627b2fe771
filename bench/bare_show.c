/* bare_show FILE: the baseline of `charedit --show`. Opens the save, reads
 * the same bytes (name, level, value block, experience, skill points) and
 * prints the four header lines and 64 value lines, with nothing else: no
 * checks beyond the reads, no command line, no catalogue. */
#include <stdio.h>

#define NAME_OFFSET 15052L
#define NAME_LENGTH 14
#define LEVEL_OFFSET 16174L
#define BLOCK_OFFSET 16200L
#define BLOCK_SIZE 186
#define XP_OFFSET 16640L
#define SKILL_POINTS_OFFSET 16644L
#define VALUE_COUNT 64

static int read_at(FILE *file, long offset, void *out, size_t count)
{
    return fseek(file, offset, SEEK_SET) == 0 && fread(out, 1, count, file) == count ? 0 : -1;
}

int main(int argc, char **argv)
{
    FILE *file = argc == 2 ? fopen(argv[1], "rb") : NULL;
    if (!file)
        return 1;
    char name[NAME_LENGTH + 1] = {0};
    signed char level = 0, skill_points = 0;
    unsigned char block[BLOCK_SIZE], xp[2];
    if (read_at(file, NAME_OFFSET, name, NAME_LENGTH) || read_at(file, LEVEL_OFFSET, &level, 1) ||
        read_at(file, BLOCK_OFFSET, block, BLOCK_SIZE) || read_at(file, XP_OFFSET, xp, 2) ||
        read_at(file, SKILL_POINTS_OFFSET, &skill_points, 1))
        return 1;
    fclose(file);
    printf("Name:      %s\nLevel:     %6d\nXp:        %6d\nSkill Pts: %6d\n", name, level,
           (short)(xp[0] | xp[1] << 8), skill_points);
    for (int i = 0; i < VALUE_COUNT; i++)
        printf("%5d  %6d  %4d\n", i, (short)(block[2 * i] | block[2 * i + 1] << 8), i);
    return 0;
}
