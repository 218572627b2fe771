// Other programs' versions met by a save: told apart from the save's own,
// put back or kept, and said.
#pragma once

#include <cstdint>

#include "file_lock.h"
#include "file_ops.h"
#include "save_content.h"
#include "temp_beside.h"

// Returns 1 when the open file fd holds what a whole-content save replaces:
// content.undo's bytes, or without undo the size and modification time it
// had when the save began; 0 when another program changed it, or -1 with
// errno set.
int whole_unchanged(int fd, const SaveContent &content);

// Says that another program put its own file at the name (or wrote into
// the locked file: lock.written_by_other) while this save was under way,
// what the name holds and where that program's version is. Returns -1 with
// errno ESTALE.
int fail_displaced(const SaveLock &lock);

// Puts the complete new file temp, whose identity is made, at the locked
// file's name: the two change places in one step where the file system
// offers it, and another program's version found there goes back to the
// name or is kept under lock.displaced. Returns 0, or -1 with errno set
// (ESTALE: another program's version, the reason recorded); once temp.kept
// is set the exchange was made, and lock.replaced says whether the name
// holds the new file.
int put_in_place(SaveLock &lock, TempFile &temp, const FileIdentity &made, const SaveContent &content,
                 uint64_t source_digest);
