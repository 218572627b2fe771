// Synthetic saved games for trying the editor and for test fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "savefile/save_layout.h"

constexpr size_t SAMPLE_SIZE = 17 * 1024;  // bytes; every field and a tail after them

struct SampleSave {
    std::string name;  // up to 14 characters are stored
    int8_t level;
    int16_t xp;
    int8_t skill_points;
    uint16_t values[VALUE_SLOT_COUNT];
    size_t size;  // file length; fields past it are cut off
};

// The byte at offset in every position no field covers: a pattern that shows
// any shifted, dropped or zeroed byte.
uint8_t pattern_byte(size_t offset);

// A fixed character with a varied value block (zeros, small, 0xFFFF, large).
SampleSave default_sample();

// The file's bytes for sample.
std::vector<uint8_t> sample_bytes(const SampleSave &sample);

// Writes sample to path. Returns 0, or -1 with errno set.
int write_sample(const std::string &path, const SampleSave &sample);
