// Saves by path, as a user's file would be saved without the program's
// transaction around it.
#pragma once

// Replaces the file at save_path by its current content with the value block
// copied in: a new file with every property of the old one (owner, group,
// mode, ACLs, extended attributes) is renamed over it, or, where a new file
// could not have them all, only the block is written in place; the method
// and why are in last_save_decision(). When the file already holds these
// values nothing is written (SAVE_NOT_DONE, and 0). A temporary file that a
// killed save of this file left beside it is removed. Returns 0, or -1 with
// the reason in failure_text(); on failure the file is as it was.
int write_back_values();

// Replaces the whole content of the file at path by that of source_path, the
// same safe way as write_back_values (in place where a save would be in
// place); nothing is written when the file already holds that content.
// Returns 0, or -1 with the reason in failure_text().
int replace_file_content(const char *path, const char *source_path);
