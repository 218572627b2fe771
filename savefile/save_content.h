// What a save writes into the file it replaces: shared by the replace, the
// in-place write and the exchange with other programs' versions.
#pragma once

#include <cstdint>
#include <sys/stat.h>

// What a save writes into the file it replaces.
struct SaveContent {
    int source;                // read from its start
    const uint8_t *block;      // copied in at the block's offset; null: the source as it is
    long long min_size;        // a shorter source was cut while the save read it
    int undo;                  // the file's earlier content (its backup), for a whole content; -1: none
    struct stat started;       // the file when the save began: without undo, what tells another program's write
};
