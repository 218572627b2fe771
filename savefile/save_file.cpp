// The record: where its fields lie, loading them, their texts and the block's
// encoding. Writing it back durably is durable_replace.cpp's.
#include "save_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "failure.h"
#include "file_io.h"
#include "file_lock.h"

// Set only by set_save_path; check_save_file and load_save_file open this path, not the one a lock
// holds.
char save_path[SAVE_PATH_SIZE];
HeaderFields header_fields;
ValueBlock value_block;
char level_text[HEADER_TEXT_SIZE];
char xp_text[HEADER_TEXT_SIZE];
char skill_points_text[HEADER_TEXT_SIZE];

int set_save_path(const char *path)
{
    size_t length = strlen(path);
    if (length == 0)
        return fail("No file was given.");
    // The terminator needs one byte, so the longest path accepted is one byte shorter than the
    // buffer.
    if (length >= sizeof save_path)
        return fail("The path is too long (%zu bytes; at most %zu are possible).", length,
                    sizeof save_path - 1);
    // Copies length + 1 bytes so the terminator comes along.
    memcpy(save_path, path, length + 1);
    return 0;
}

int open_regular_file(const char *path, struct stat *st, long long min_size)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the type check below then refuses;
    // OwnedFd closes the descriptor on every early return, and release() hands it to the caller.
    OwnedFd fd(open_path(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return fail("Cannot open \"%s\": %s.", path, strerror(errno));
    // The status comes from the open descriptor, so the checks apply to the very file that was
    // opened.
    if (stat_fd(fd.get(), st) != 0)
        return fail("Cannot read \"%s\": %s.", path, strerror(errno));
    if (!S_ISREG(st->st_mode))
        return fail("\"%s\" is not a regular file.", path);
    // With MIN_SAVE_SIZE a 16385-byte file is refused, since it lacks the last byte of the value
    // block.
    if (st->st_size < min_size)
        return fail("\"%s\" is too short to be a saved game: it has %lld bytes, and at least "
                    "%lld are needed.", path, (long long)st->st_size, min_size);
    return fd.release();
}

// Reads up to count bytes at offset; bytes past the end of the file are left
// as they were. Returns 0, or -1 with errno set.
static int read_at(int fd, long offset, void *buf, size_t count)
{
    if (seek_fd(fd, offset, SEEK_SET) < 0)
        return -1;
    // A short read is not an error here, so a field past the end keeps the value its buffer held.
    return read_full(fd, buf, count) < 0 ? -1 : 0;
}

int check_save_file()
{
    struct stat st;
    OwnedFd fd(open_regular_file(save_path, &st, MIN_SAVE_SIZE));
    return fd.get() < 0 ? -1 : 0;
}

// Reads the five fields from the open save fd. Returns 0, or -1 with the
// reason recorded.
static int load_from(int fd)
{
    // Zeroed so that fields past the file's end load as zero: a file of exactly MIN_SAVE_SIZE
    // bytes ends before XP_OFFSET, so experience and skill points come out 0.
    uint8_t level = 0, block[VALUE_BLOCK_SIZE] = {}, xp[2] = {}, skill_points = 0;
    // The file gives 14 bytes; the rest of the field is the terminator whatever it held.
    memset(header_fields.char_name, 0, sizeof header_fields.char_name);
    struct FieldRead {
        long offset;
        void *into;
        size_t size;
    };
    // In the order the fields were always read.
    // offset               into                       size
    const FieldRead reads[] = {
        {NAME_OFFSET,         header_fields.char_name,   NAME_LENGTH},
        {LEVEL_OFFSET,        &level,                    sizeof level},
        {VALUE_BLOCK_OFFSET,  block,                     sizeof block},
        {XP_OFFSET,           xp,                        sizeof xp},
        {SKILL_POINTS_OFFSET, &skill_points,             sizeof skill_points},
    };
    // The first failed read stops the load; the name is read straight into header_fields, the
    // other fields only after every read has succeeded.
    for (const FieldRead &field : reads)
        if (read_at(fd, field.offset, field.into, field.size) != 0)
            return fail("Cannot read \"%s\": %s.", save_path, strerror(errno));

    header_fields.char_level = (int8_t)level;
    // Little-endian: bytes 0x10, 0x27 give 10000; a high byte of 0x80 or more makes the value
    // negative.
    header_fields.char_xp = (int16_t)(xp[0] | xp[1] << 8);
    header_fields.char_skill_points = (int8_t)skill_points;
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        value_block[slot] = (uint16_t)(block[2 * slot] | block[2 * slot + 1] << 8);
    return 0;
}

int load_save_file()
{
    struct stat st;
    OwnedFd fd(open_regular_file(save_path, &st, MIN_SAVE_SIZE));
    if (fd.get() < 0)
        return -1;
    return load_from(fd.get());
}

int load_locked_save(SaveLock &lock)
{
    struct stat st;
    // The size is checked on the locked descriptor itself, so a file put at the path since then is
    // not the one measured.
    if (stat_fd(lock.fd.get(), &st) != 0)
        return fail("Cannot read \"%s\": %s.", lock.shown.c_str(), strerror(errno));
    if (st.st_size < MIN_SAVE_SIZE)
        return fail("\"%s\" is too short to be a saved game: it has %lld bytes, and at least %lld are "
                    "needed.", lock.shown.c_str(), (long long)st.st_size, (long long)MIN_SAVE_SIZE);
    if (load_from(lock.fd.get()) != 0)
        return -1;
    // The block is kept as its file bytes, which a later save compares against the stored block.
    encode_value_block(value_block, lock.loaded_block);
    lock.block_loaded = true;
    return 0;
}

void format_header_texts()
{
    snprintf(level_text, sizeof level_text, "%2d", (int)header_fields.char_level);
    // "%5d" pads 42 to "   42"; -32768 takes six characters plus the terminator, within
    // HEADER_TEXT_SIZE.
    snprintf(xp_text, sizeof xp_text, "%5d", (int)header_fields.char_xp);
    snprintf(skill_points_text, sizeof skill_points_text, "%2d", (int)header_fields.char_skill_points);
}

void encode_value_block(const ValueBlock block, uint8_t out[VALUE_BLOCK_SIZE])
{
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++) {
        // The inverse of the load's decoding: 0x2710 becomes 0x10 then 0x27.
        out[2 * slot] = (uint8_t)(block[slot] & 0xFF);
        out[2 * slot + 1] = (uint8_t)(block[slot] >> 8);
    }
}

int stored_block_equals(int fd, const ValueBlock block)
{
    uint8_t wanted[VALUE_BLOCK_SIZE], stored[VALUE_BLOCK_SIZE];
    encode_value_block(block, wanted);
    // A failed seek becomes got = -1, so both failures take the one error path.
    ssize_t got = seek_fd(fd, VALUE_BLOCK_OFFSET, SEEK_SET) < 0 ? -1 : read_full(fd, stored, sizeof stored);
    if (got < 0) {
        int error = errno;  // kept for a caller that names the file
        fail("Cannot read the file: %s.", strerror(error));
        errno = error;
        return -1;
    }
    // A file too short to hold the whole block reads short and yields 0, not an error.
    return got == (ssize_t)sizeof stored && memcmp(wanted, stored, sizeof stored) == 0 ? 1 : 0;
}
