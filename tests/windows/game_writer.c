/* A game that saves beside charedit, for tests/windows/e2e.sh: until the
 * file STOP exists, it reads SAVE, checks that the version number it wrote
 * last is still there (or a later one: never an older), and saves the next
 * version the way games do, a new file written whole and moved over the
 * save (MoveFileExW with MOVEFILE_REPLACE_EXISTING), every PAUSE ms.
 *
 * Usage: game_writer.exe SAVE STOP PAUSE_MS
 * Prints one line: "saves N lost N refused N missing N failed-codes C..."
 * (lost: the save held an older version than the last one written; refused:
 * a move over the save failed; missing: the save could not be opened to be
 * read, as when it is briefly not at its name). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#define VERSION_OFFSET 17000  /* four bytes past the value block, inside the sample */
#define MAX_SAVE_SIZE (1 << 20)
#define MAX_CODES 8

static unsigned char content[MAX_SAVE_SIZE];

static int read_save(const wchar_t *path, DWORD *size)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    BOOL ok = ReadFile(file, content, sizeof content, size, NULL);
    CloseHandle(file);
    return ok && *size > VERSION_OFFSET + 4 ? 0 : -1;
}

static int write_whole(const wchar_t *path, DWORD size)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    DWORD written = 0;
    BOOL ok = WriteFile(file, content, size, &written, NULL) && written == size;
    CloseHandle(file);
    return ok ? 0 : -1;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4) {
        fputs("usage: game_writer SAVE STOP PAUSE_MS\n", stderr);
        return 2;
    }
    const wchar_t *save = argv[1], *stop = argv[2];
    DWORD pause = (DWORD)wcstoul(argv[3], NULL, 10);
    wchar_t temp[MAX_PATH * 4];
    swprintf(temp, sizeof temp / sizeof temp[0], L"%ls.game-tmp", save);
    unsigned last = 0, saves = 0, lost = 0, refused = 0, missing = 0, codes[MAX_CODES], code_count = 0;
    DWORD size = 0;
    while (GetFileAttributesW(stop) == INVALID_FILE_ATTRIBUTES) {
        if (read_save(save, &size) != 0) {
            missing++;
            Sleep(pause);
            continue;
        }
        unsigned found;
        memcpy(&found, content + VERSION_OFFSET, sizeof found);
        if (saves > 0 && found < last)
            lost++;
        last++;
        memcpy(content + VERSION_OFFSET, &last, sizeof last);
        if (write_whole(temp, size) != 0 || !MoveFileExW(temp, save, MOVEFILE_REPLACE_EXISTING)) {
            DWORD code = GetLastError();
            refused++;
            last--;
            if (code_count < MAX_CODES)
                codes[code_count++] = code;
        } else {
            saves++;
        }
        Sleep(pause);
    }
    DeleteFileW(temp);
    printf("saves %u lost %u refused %u missing %u failed-codes", saves, lost, refused, missing);
    for (unsigned i = 0; i < code_count; i++)
        printf(" %u", codes[i]);
    printf("\n");
    return 0;
}
