// The hole-keeping copy: a file streamed into another in constant memory,
// the value block copied in on the way, and the digest that tells whether
// a file changed since it was read.
#include "hole_copy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io.h"
#include "file_ops.h"
#include "save_file.h"

constexpr size_t COPY_CHUNK_SIZE = 256 * 1024;  // bytes streamed per read; bounds memory

constexpr uint64_t DIGEST_MIX = 0xff51afd7ed558ccdULL;   // a 64-bit mixing multiplier
constexpr int DIGEST_SHIFT = 29;
constexpr size_t DIGEST_LANES = 4;

static unsigned char copy_buffer[COPY_CHUNK_SIZE];

// Folds count bytes of chunk, read at position, into digest: what tells a
// file changed since it was read, without keeping a copy of it. Four lanes
// of words, so the multiplications overlap and a large file costs little
// beside its reading.
static void digest_chunk(uint64_t *digest, long long position, const unsigned char *chunk, size_t count)
{
    uint64_t lane[DIGEST_LANES];
    for (size_t i = 0; i < DIGEST_LANES; i++)
        lane[i] = (*digest ^ (uint64_t)position ^ (i * DIGEST_SEED)) * DIGEST_MIX;
    size_t at = 0;
    const size_t stride = DIGEST_LANES * sizeof(uint64_t);
    for (; at + stride <= count; at += stride)
        for (size_t i = 0; i < DIGEST_LANES; i++) {
            uint64_t word;
            memcpy(&word, chunk + at + i * sizeof word, sizeof word);
            lane[i] = (lane[i] ^ word) * DIGEST_MIX;
            lane[i] ^= lane[i] >> DIGEST_SHIFT;
        }
    uint64_t h = (uint64_t)count;
    for (size_t i = 0; i < DIGEST_LANES; i++)
        h = (h ^ lane[i]) * DIGEST_MIX;
    for (; at < count; at++)
        h = (h ^ chunk[at]) * DIGEST_MIX;
    *digest = h ^ (h >> DIGEST_SHIFT);
}

// Copies the bytes of the encoded block that fall into [position, position
// + count) into the chunk, first noting the chunk's own bytes there in
// replaced (unless null).
static void patch_chunk(unsigned char *chunk, long long position, size_t count,
                        const uint8_t block[VALUE_BLOCK_SIZE], uint8_t replaced[VALUE_BLOCK_SIZE] = nullptr)
{
    if (!block)
        return;
    long long start = position > VALUE_BLOCK_OFFSET ? position : VALUE_BLOCK_OFFSET;
    long long end = position + (long long)count;
    if (end > MIN_SAVE_SIZE)
        end = MIN_SAVE_SIZE;
    for (long long at = start; at < end; at++) {
        if (replaced)
            replaced[at - VALUE_BLOCK_OFFSET] = chunk[at - position];
        chunk[at - position] = block[at - VALUE_BLOCK_OFFSET];
    }
}

// Streams source into target (none when target is -1: only read) with the
// block copied in (none when block is null), noting the source's own block
// in replaced and folding what it read into digest (each unless null). The
// chunks read depend only on the file, so the same file gives the same
// digest. With keep_holes, holes of a sparse source past the block are skipped
// and stay holes in a new target, so a large sparse file costs neither the
// time to copy its zeros nor the disk to hold them; a target that has content
// of its own gets every byte. Returns the number of bytes written, or -1 with
// errno set.
long long stream_patched(int source, int target, const uint8_t block[VALUE_BLOCK_SIZE],
                                bool keep_holes, uint8_t replaced[VALUE_BLOCK_SIZE],
                         uint64_t *digest)
{
    long long position = 0;
    bool find_holes = keep_holes;  // until the file system says it cannot
    bool skipped = false;     // the target's end lies in a hole not yet given its length
    for (;;) {
        if (find_holes && position >= MIN_SAVE_SIZE) {
            off_t data = seek_fd(source, position, SEEK_DATA);
            if (data < 0 && errno == ENXIO) {
                // No data after position: the file ends here or after one last hole.
                off_t end = seek_fd(source, 0, SEEK_END);
                if (end < 0)
                    return -1;
                if (end > position) {
                    position = end;
                    skipped = true;
                }
                break;
            }
            if (data < 0 && errno != EINVAL)
                return -1;
            if (data < 0) {
                find_holes = false;  // offset unchanged; copy every byte from here
            } else if (data > position) {
                if (target >= 0 && seek_fd(target, data, SEEK_SET) < 0)
                    return -1;
                position = data;
                skipped = true;
            }
        }
        ssize_t n = read_full(source, copy_buffer, sizeof copy_buffer);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        if (digest)
            digest_chunk(digest, position, copy_buffer, (size_t)n);
        patch_chunk(copy_buffer, position, (size_t)n, block, replaced);
        if (target >= 0 && write_all(target, copy_buffer, (size_t)n) != 0)
            return -1;
        position += n;
        skipped = false;
    }
    if (target >= 0 && skipped && retry_interrupted([&] { return file_ops.truncate_fd(target, position); }) != 0)
        return -1;
    if (digest)
        digest_chunk(digest, position, nullptr, 0);  // the length, holes at the end included
    return position;
}

// Returns 1 when a and b, of equal size, hold the same bytes, 0 when they
// differ, or -1 with errno set. Reads both from their starts, half of the
// copy buffer each, so memory stays constant.
int same_bytes(int a, int b)
{
    const size_t half = sizeof copy_buffer / 2;
    unsigned char *left = copy_buffer, *right = copy_buffer + half;
    if (seek_fd(a, 0, SEEK_SET) < 0 || seek_fd(b, 0, SEEK_SET) < 0)
        return -1;
    for (;;) {
        ssize_t n = read_full(a, left, half);
        ssize_t m = n < 0 ? -1 : read_full(b, right, half);
        if (n < 0 || m < 0)
            return -1;
        if (n != m || memcmp(left, right, (size_t)n) != 0)
            return 0;
        if ((size_t)n < half)
            return 1;
    }
}

// Returns 1 when the open files a and b hold the same bytes, 0 when they
// differ, or -1 with errno set.
int same_content(int a, int b)
{
    struct stat a_st, b_st;
    if (stat_fd(a, &a_st) != 0 || stat_fd(b, &b_st) != 0)
        return -1;
    return a_st.st_size != b_st.st_size ? 0 : same_bytes(a, b);
}

// Fills digest with that of the whole content of the open file fd, as
// stream_patched folds it. Returns 0, or -1 with errno set.
int digest_of(int fd, uint64_t *digest)
{
    *digest = DIGEST_SEED;
    return seek_fd(fd, 0, SEEK_SET) < 0 || stream_patched(fd, -1, nullptr, true, nullptr, digest) < 0 ? -1 : 0;
}

long long copy_file_content(int source, int target)
{
    if (seek_fd(source, 0, SEEK_SET) < 0)
        return -1;
    return stream_patched(source, target, nullptr, true);
}
