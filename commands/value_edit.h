// One change of a value as --set gives it: NAME=VALUE, NAME+=N or NAME-=N.
#pragma once

#include <cstdint>
#include <string>

enum EditKind {
    EDIT_SET,       // NAME=VALUE
    EDIT_ADD,       // NAME+=N
    EDIT_SUBTRACT,  // NAME-=N
};

struct ValueEdit {
    int entry;        // catalogue entry, 0 to 63
    EditKind kind;
    uint16_t amount;  // the value to set (as stored), or the step
};

// The values a decimal may take: VALUE from -32768 (stored as 0x8000) to
// 65535, N of a step from 0 to 65535.
constexpr long VALUE_MIN = -32768;
constexpr long VALUE_MAX = 65535;
constexpr long STEP_MIN  = 0;

// Reads text as one edit. Returns true, or false with one line in error that
// quotes text and says what is wrong.
bool parse_value_edit(const std::string &text, ValueEdit &edit, std::string &error);

// Reads a decimal from min to max (digits, a leading '-' where min < 0).
// Returns true with the number in out, or false.
bool parse_decimal(const std::string &text, long min, long max, long &out);

// Returns the slot's value after edit, wrapping at 16 bits as the window's
// steps do.
uint16_t apply_value_edit(uint16_t old, const ValueEdit &edit);
