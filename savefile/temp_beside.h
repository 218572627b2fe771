// The new file a save writes beside the one it replaces, under a temporary
// name, until it is renamed over it.
#pragma once

#include <string>

#include "file_io.h"

// The folder of path: what comes before its last '/', "." when it has none.
std::string folder_of(const std::string &path);

// The new file beside the one a save replaces. It is removed when its scope
// ends unless it was renamed over the old one.
struct TempFile {
    std::string path;
    OwnedFd fd;
    bool renamed = false;

    ~TempFile() { discard(); }
    // Closes and removes the file, keeping errno (Windows cannot remove an open file).
    void discard();
};

// Makes a new, empty file beside path. A long name, or a path near the
// limit, leaves no room for the full temporary name: the short one is tried
// next. Returns 0 with temp filled, or -1 with errno set.
int make_temp_beside(const std::string &path, TempFile *temp);

// Removes the new files that killed saves of path left beside it: those with
// its temporary name, regular files of this user, unchanged for an hour. A
// younger one may belong to a save still running; anything else is not
// ours to remove. Failures are ignored: the save goes on without it.
void remove_leftovers_beside(const std::string &path);
