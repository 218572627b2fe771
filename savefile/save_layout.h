// Where the editor's five fields lie in a saved game. Everything else in the
// file is opaque and must come back byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

// field                         offset        note
constexpr long   NAME_OFFSET         = 15052;  // 0x3ACC, characters, not terminated
constexpr size_t NAME_LENGTH         = 14;
constexpr long   LEVEL_OFFSET        = 16174;  // 0x3F2E, signed 8-bit
constexpr long   VALUE_BLOCK_OFFSET  = 16200;  // 0x3F48, u16 little-endian slots
constexpr size_t VALUE_SLOT_COUNT    = 93;
constexpr size_t VALUE_SLOT_SIZE     = 2;
constexpr size_t VALUE_BLOCK_SIZE    = VALUE_SLOT_COUNT * VALUE_SLOT_SIZE;
constexpr long   XP_OFFSET           = 16640;  // 0x4100, signed 16-bit little-endian
constexpr long   SKILL_POINTS_OFFSET = 16644;  // 0x4104, signed 8-bit

// The smallest file that holds the whole value block; shorter files are refused.
constexpr long   MIN_SAVE_SIZE       = VALUE_BLOCK_OFFSET + (long)VALUE_BLOCK_SIZE;
// The smallest file that holds every field the editor reads.
constexpr long   FULL_SAVE_SIZE      = SKILL_POINTS_OFFSET + 1;

static_assert(VALUE_BLOCK_SIZE == 186, "93 slots of 2 bytes");
static_assert(MIN_SAVE_SIZE == 16386, "value block ends at 16385 inclusive");
static_assert(NAME_OFFSET + (long)NAME_LENGTH <= LEVEL_OFFSET, "name ends before level");
static_assert(LEVEL_OFFSET < VALUE_BLOCK_OFFSET, "level lies before the block");
static_assert(MIN_SAVE_SIZE <= XP_OFFSET, "block ends before experience");
static_assert(XP_OFFSET + 2 <= SKILL_POINTS_OFFSET, "experience ends before skill points");
static_assert(FULL_SAVE_SIZE == 16645, "skill points are the last field");
