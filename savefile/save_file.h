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

constexpr size_t SAVE_PATH_SIZE    = PATH_MAX;  // the platform's longest path, with terminator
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

// Replaces the file at save_path by its current content with the value block
// copied in. Returns 0, or -1 with the reason in save_failure_text(); on
// failure the file is as it was.
int write_back_values();

// The reason for the last failure of the functions above, one line.
const char *save_failure_text();

// The 186 bytes of the value block as they lie in the file.
void encode_value_block(const ValueBlock block, uint8_t out[VALUE_BLOCK_SIZE]);
