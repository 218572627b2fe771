// The saved-game record: the fields the editor shows, the value block it
// edits, and the load and write-back that move them between file and memory.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include "path_size.h"
#include "save_layout.h"

constexpr size_t CHAR_NAME_SIZE    = 16;        // 14 from the file, the rest stays zero
constexpr size_t HEADER_TEXT_SIZE  = 8;         // "-32768" and terminator fit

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

// Opens path for reading without blocking on FIFOs and checks it is a
// regular file of at least min_size bytes, whose status it puts in st.
// Returns the descriptor, or -1 with the reason in failure_text().
int open_regular_file(const char *path, struct stat *st, long long min_size);

// Copies path into save_path. Returns 0, or -1 (failure text set) when it does not fit.
int set_save_path(const char *path);

// Checks that save_path names a readable regular file that holds the value
// block. Returns 0, or -1 with the reason in failure_text().
int check_save_file();

// Reads the five fields from save_path. Returns 0, or -1 with the reason in
// failure_text() when the file is refused; fields past its end stay zero.
int load_save_file();

// Fills level_text, xp_text and skill_points_text from the loaded fields.
void format_header_texts();

struct SaveLock;

// Reads the five fields and the value block from the file lock holds (not
// from its path), and notes the block in lock, so that a save can tell
// another program's change made since. Returns 0, or -1 with the reason in
// failure_text() when the file is too short to be a saved game or
// cannot be read.
int load_locked_save(SaveLock &lock);

// Returns 1 when the value block stored in the open file fd equals block
// byte for byte, 0 when it differs (or the file is too short to hold it), or
// -1 with the reason in failure_text() and errno set.
int stored_block_equals(int fd, const ValueBlock block);

// The 186 bytes of the value block as they lie in the file.
void encode_value_block(const ValueBlock block, uint8_t out[VALUE_BLOCK_SIZE]);
