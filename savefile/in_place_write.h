// The in-place write of a save, used where a new file cannot take the old
// one's place without changing what the user relies on.
#pragma once

#include "file_lock.h"
#include "save_content.h"
#include "save_decision.h"

// Writes content into the locked file itself: only the block, or for a
// whole content every byte and then the length. What another program
// changed since the load is never written over; a write that fails part
// way puts the earlier content back, and when that fails too the file is
// read: as before or as intended (lock.replaced) is said so, anything else
// sets lock.damaged. Notes decision when the file holds the new content.
// Returns 0, or -1 with the reason recorded.
int write_in_place(SaveLock &lock, const SaveContent &content, SaveDecision decision);
