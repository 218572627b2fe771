// The durable replace of a locked save: a new file takes the old one's
// place, or the file is written in place where the decision says so.
#pragma once

struct SaveLock;

// Writes value_block into the file lock holds: a new file with every
// property of the old one (owner, group, mode, ACLs, extended attributes)
// takes its place, or, where a new file could not have them all, only the
// block is written in place; the method and why are in
// last_save_decision(). It works through the lock's descriptors: the new file is made in the lock's
// folder and changes places with the file at its name, and the file taken
// out is removed only when it is the locked one. Another program's file
// found there instead is put back (or left under lock.displaced) and the
// save fails with errno ESTALE. An in-place write reserves its space first
// and puts the earlier bytes back when it fails part way (lock.damaged when
// that fails too). No unchanged-check: that is the caller's. Returns 0, or
// -1 with the reason in failure_text().
int write_back_locked(SaveLock &lock);

// Replaces the whole content of the locked file by that of the open file
// source, the same way; an in-place write that fails part way is put back
// from undo (the file's earlier content; -1: none). Returns 0, or -1 with
// the reason in failure_text().
int replace_content_locked(SaveLock &lock, int source, int undo);
