// The new file a save writes beside the one it replaces, under a temporary
// name, until it takes the old one's place.
#pragma once

#include <string>

#include "folder.h"

// The new file beside the one a save replaces. It is removed when its scope
// ends unless kept (it took the old one's place, or its name now holds a
// file that is not ours to remove).
struct TempFile {
    const Folder *folder = nullptr;
    std::string name;  // in folder
    OwnedFd fd;
    bool kept = false;

    ~TempFile() { discard(); }
    // Closes and removes the file, keeping errno (Windows cannot remove an open file).
    void discard();
};

// Makes a new, empty file in folder beside the file name. A name too long
// for its full temporary name gets a short one that still names this file
// (a hash of the name). Returns 0 with temp filled, or -1 with errno set.
int make_temp_beside(const Folder &folder, const std::string &name, TempFile *temp);

// Removes the new files that killed saves of name left beside it in folder:
// those with either of its temporary names, regular files of this user,
// unchanged for an hour. A younger one may belong to a save still running;
// anything else is not ours to remove. Failures are ignored: the save goes
// on without it.
void remove_leftovers_beside(const Folder &folder, const std::string &name);

// Gives the file from in folder, which a save took out of the name of the
// file name and must keep, a name of its own beside it, NAME.other-N, which
// no removal of leftovers takes for a temporary file. Never replaces a
// file. Returns 0 with the new name in kept, or -1 with errno set (from
// then keeps its name).
int keep_beside(const Folder &folder, const std::string &from, const std::string &name, std::string *kept);
