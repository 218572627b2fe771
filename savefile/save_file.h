// The saved-game record: the fields the editor shows, the value block it
// edits, and the load and write-back that move them between file and memory.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "save_layout.h"

#ifndef PATH_MAX
#define PATH_MAX 4096
#endif

#ifdef _WIN32
constexpr size_t LONGEST_WINDOWS_PATH = 32767;  // UTF-16 units a wide call takes, \\?\ form
// In UTF-8, with terminator: a unit is at most 3 bytes (a pair of them, 4).
constexpr size_t SAVE_PATH_SIZE    = LONGEST_WINDOWS_PATH * 3 + 1;
#else
constexpr size_t SAVE_PATH_SIZE    = PATH_MAX;  // the platform's longest path, with terminator
#endif
constexpr size_t CHAR_NAME_SIZE    = 16;        // 14 from the file, the rest stays zero
constexpr size_t HEADER_TEXT_SIZE  = 8;         // "-32768" and terminator fit
constexpr size_t FAILURE_TEXT_SIZE = SAVE_PATH_SIZE + 256;

static_assert(CHAR_NAME_SIZE > NAME_LENGTH, "the name is always terminated");

struct HeaderFields {
    char   char_name[CHAR_NAME_SIZE];
    int8_t char_level;
    int16_t char_xp;
    int8_t char_skill_points;
};

typedef uint16_t ValueBlock[VALUE_SLOT_COUNT];

extern char save_path[SAVE_PATH_SIZE];
extern HeaderFields header_fields;
extern ValueBlock value_block;
extern char level_text[HEADER_TEXT_SIZE];
extern char xp_text[HEADER_TEXT_SIZE];
extern char skill_points_text[HEADER_TEXT_SIZE];

// Copies path into save_path. Returns 0, or -1 (failure text set) when it does not fit.
int set_save_path(const char *path);

// Checks that save_path names a readable regular file that holds the value
// block. Returns 0, or -1 with the reason in save_failure_text().
int check_save_file();

// Reads the five fields from save_path. Returns 0, or -1 with the reason in
// save_failure_text() when the file is refused; fields past its end stay zero.
int load_save_file();

// Fills level_text, xp_text and skill_points_text from the loaded fields.
void format_header_texts();

struct SaveLock;

// Reads the five fields and the value block from the file lock holds (not
// from its path), and notes the block in lock, so that a save can tell
// another program's change made since. Returns 0, or -1 with the reason in
// save_failure_text() when the file is too short to be a saved game or
// cannot be read.
int load_locked_save(SaveLock &lock);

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
// -1 with the reason in save_failure_text().
int write_back_locked(SaveLock &lock);

// Replaces the whole content of the locked file by that of the open file
// source, the same way; an in-place write that fails part way is put back
// from undo (the file's earlier content; -1: none). Returns 0, or -1 with
// the reason in save_failure_text().
int replace_content_locked(SaveLock &lock, int source, int undo);

// How the last save reached the disk.
enum SaveMethod {
    SAVE_NOT_DONE,  // nothing was written: the save failed, or the file already held the content
    SAVE_REPLACED,  // a new file, with every property of the old one, renamed over it
    SAVE_IN_PLACE,  // the bytes rewritten in the file itself
};
struct SaveDecision {
    SaveMethod method;
    const char *reason;  // one line: why this method; static text
};
SaveDecision last_save_decision();

// Copies all of source (from its start) to target at its current offset,
// keeping holes, in constant memory. Returns the bytes copied, or -1 with
// errno set.
long long copy_file_content(int source, int target);

// Returns 1 when the value block stored in the open file fd equals block
// byte for byte, 0 when it differs (or the file is too short to hold it), or
// -1 with the reason in save_failure_text() and errno set.
int stored_block_equals(int fd, const ValueBlock block);

// The reason for the last failure of the functions above, one line.
const char *save_failure_text();

// The 186 bytes of the value block as they lie in the file.
void encode_value_block(const ValueBlock block, uint8_t out[VALUE_BLOCK_SIZE]);
