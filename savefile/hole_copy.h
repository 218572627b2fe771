// The hole-keeping copy of one open file into another, and the byte and
// digest comparisons a save makes with the same buffer.
#pragma once

#include <cstdint>

#include "save_layout.h"

constexpr uint64_t DIGEST_SEED = 0x9e3779b97f4a7c15ULL;  // any odd start

// Streams source into target (none when target is -1: only read) with the
// block copied in (none when block is null), noting the source's own block
// in replaced and folding what it read into digest (each unless null). The
// chunks read depend only on the file, so the same file gives the same
// digest. With keep_holes, holes of a sparse source past the block are skipped
// and stay holes in a new target; a target that has content of its own gets
// every byte. Returns the number of bytes written, or -1 with errno set.
long long stream_patched(int source, int target, const uint8_t block[VALUE_BLOCK_SIZE],
                         bool keep_holes, uint8_t replaced[VALUE_BLOCK_SIZE] = nullptr,
                         uint64_t *digest = nullptr);

// Returns 1 when a and b, of equal size, hold the same bytes, 0 when they
// differ, or -1 with errno set. Both are read from their starts.
int same_bytes(int a, int b);

// Returns 1 when the open files a and b hold the same bytes, 0 when they
// differ, or -1 with errno set.
int same_content(int a, int b);

// Fills digest with that of the whole content of the open file fd, as
// stream_patched folds it. Returns 0, or -1 with errno set.
int digest_of(int fd, uint64_t *digest);

// Copies all of source (from its start) to target at its current offset,
// keeping holes, in constant memory. Returns the bytes copied, or -1 with
// errno set.
long long copy_file_content(int source, int target);
