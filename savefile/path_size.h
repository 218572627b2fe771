// The longest path a save takes, and the failure text that can hold one.
#pragma once

#include <climits>
#include <cstddef>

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
constexpr size_t FAILURE_TEXT_SIZE = SAVE_PATH_SIZE + 256;
