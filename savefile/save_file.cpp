#include "save_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "file_ops.h"

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

constexpr size_t COPY_CHUNK_SIZE = 256 * 1024;  // bytes streamed per read; bounds memory
constexpr const char *TEMP_SUFFIX = ".charedit-XXXXXX";

char save_path[SAVE_PATH_SIZE];
HeaderFields header_fields;
ValueBlock value_block;
char level_text[HEADER_TEXT_SIZE];
char xp_text[HEADER_TEXT_SIZE];
char skill_points_text[HEADER_TEXT_SIZE];

static char failure_text[FAILURE_TEXT_SIZE];
static unsigned char copy_buffer[COPY_CHUNK_SIZE];

// The one error route: records why, returns -1.
__attribute__((format(gnu_printf, 1, 2)))  // C99 formats, on MinGW too
static int fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(failure_text, sizeof failure_text, format, args);
    va_end(args);
    return -1;
}

const char *save_failure_text() { return failure_text; }

// Repeats a call that a signal interrupted; every call it wraps is safe to
// repeat. Returns what the last call returned, with its errno.
template <typename Call>
static auto retry_interrupted(Call call) -> decltype(call())
{
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR))
            return result;
    }
}

// Closes fd. Linux releases the descriptor even when close reports EINTR, so
// that is no failure and must not be repeated. Returns 0, or -1 with errno set.
static int close_file(int fd)
{
    if (file_ops.close(fd) == 0 || errno == EINTR)
        return 0;
    return -1;
}

// Opens path. Returns the descriptor, or -1 with errno set.
static int open_file(const char *path, int flags)
{
    return retry_interrupted([&] { return file_ops.open(path, flags, 0); });
}

// Flushes fd to disk. Returns 0, or -1 with errno set.
static int sync_file(int fd)
{
    return retry_interrupted([&] { return file_ops.sync(fd); });
}

// Moves the offset of fd. Returns the new offset, or -1 with errno set.
static off_t seek_file(int fd, off_t offset, int whence)
{
    return retry_interrupted([&] { return file_ops.seek(fd, offset, whence); });
}

// Fills st from fd. Returns 0, or -1 with errno set.
static int stat_file(int fd, struct stat *st)
{
    return retry_interrupted([&] { return file_ops.stat_fd(fd, st); });
}

int set_save_path(const char *path)
{
    size_t length = strlen(path);
    if (length == 0)
        return fail("No file was given.");
    if (length >= sizeof save_path)
        return fail("The path is too long (%zu bytes; at most %zu are possible).", length,
                    sizeof save_path - 1);
    memcpy(save_path, path, length + 1);
    return 0;
}

// Opens path for reading without blocking on FIFOs and checks it can hold the
// value block. Returns the descriptor, or -1 with the reason recorded.
static int open_save_for_reading(const char *path, struct stat *st)
{
    int fd = open_file(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail("Cannot open \"%s\": %s.", path, strerror(errno));
    if (stat_file(fd, st) != 0) {
        int saved = errno;
        file_ops.close(fd);
        return fail("Cannot read \"%s\": %s.", path, strerror(saved));
    }
    if (!S_ISREG(st->st_mode)) {
        file_ops.close(fd);
        return fail("\"%s\" is not a regular file.", path);
    }
    if (st->st_size < MIN_SAVE_SIZE) {
        file_ops.close(fd);
        return fail("\"%s\" is too short to be a saved game: it has %lld bytes, and at least "
                    "%ld are needed.", path, (long long)st->st_size, MIN_SAVE_SIZE);
    }
    return fd;
}

// Reads up to count bytes at offset; bytes past the end of the file are left
// as they were. Returns 0, or -1 with errno set.
static int read_at(int fd, long offset, void *buf, size_t count)
{
    if (seek_file(fd, offset, SEEK_SET) < 0)
        return -1;
    size_t done = 0;
    while (done < count) {
        ssize_t n = file_ops.read(fd, (char *)buf + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return 0;
}

int check_save_file()
{
    struct stat st;
    int fd = open_save_for_reading(save_path, &st);
    if (fd < 0)
        return -1;
    file_ops.close(fd);
    return 0;
}

int load_save_file()
{
    struct stat st;
    int fd = open_save_for_reading(save_path, &st);
    if (fd < 0)
        return -1;

    uint8_t level = 0, block[VALUE_BLOCK_SIZE] = {}, xp[2] = {}, skill_points = 0;
    // The file gives 14 bytes; the rest of the field is the terminator whatever it held.
    memset(header_fields.char_name, 0, sizeof header_fields.char_name);
    // Same order as the fields were always read: name, level, block, experience, skill points.
    int result = read_at(fd, NAME_OFFSET, header_fields.char_name, NAME_LENGTH);
    if (result == 0) result = read_at(fd, LEVEL_OFFSET, &level, sizeof level);
    if (result == 0) result = read_at(fd, VALUE_BLOCK_OFFSET, block, sizeof block);
    if (result == 0) result = read_at(fd, XP_OFFSET, xp, sizeof xp);
    if (result == 0) result = read_at(fd, SKILL_POINTS_OFFSET, &skill_points, sizeof skill_points);
    int saved = errno;
    file_ops.close(fd);
    if (result != 0)
        return fail("Cannot read \"%s\": %s.", save_path, strerror(saved));

    header_fields.char_level = (int8_t)level;
    header_fields.char_xp = (int16_t)(xp[0] | xp[1] << 8);
    header_fields.char_skill_points = (int8_t)skill_points;
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        value_block[slot] = (uint16_t)(block[2 * slot] | block[2 * slot + 1] << 8);
    return 0;
}

void format_header_texts()
{
    snprintf(level_text, sizeof level_text, "%2d", (int)header_fields.char_level);
    snprintf(xp_text, sizeof xp_text, "%5d", (int)header_fields.char_xp);
    snprintf(skill_points_text, sizeof skill_points_text, "%2d", (int)header_fields.char_skill_points);
}

void encode_value_block(const ValueBlock block, uint8_t out[VALUE_BLOCK_SIZE])
{
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++) {
        out[2 * slot] = (uint8_t)(block[slot] & 0xFF);
        out[2 * slot + 1] = (uint8_t)(block[slot] >> 8);
    }
}

// Writes all count bytes, going on after short writes and interruptions.
// Returns 0, or -1 with errno set.
static int write_all(int fd, const void *buf, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = file_ops.write(fd, (const char *)buf + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        done += (size_t)n;
    }
    return 0;
}

// Copies the bytes of the encoded block that fall into [position, position + count).
static void patch_chunk(unsigned char *chunk, long long position, size_t count,
                        const uint8_t block[VALUE_BLOCK_SIZE])
{
    if (!block)
        return;
    long long start = position > VALUE_BLOCK_OFFSET ? position : VALUE_BLOCK_OFFSET;
    long long end = position + (long long)count;
    if (end > MIN_SAVE_SIZE)
        end = MIN_SAVE_SIZE;
    for (long long at = start; at < end; at++)
        chunk[at - position] = block[at - VALUE_BLOCK_OFFSET];
}

// Streams source into target with the block copied in. Past the block, holes
// of a sparse source are skipped and stay holes in the target, so a large
// sparse file costs neither the time to copy its zeros nor the disk to hold
// them. Returns the number of bytes written, or -1 with errno set.
static long long stream_patched(int source, int target, const uint8_t block[VALUE_BLOCK_SIZE])
{
    long long position = 0;
    bool find_holes = true;   // until the file system says it cannot
    bool skipped = false;     // the target's end lies in a hole not yet given its length
    for (;;) {
        if (find_holes && position >= MIN_SAVE_SIZE) {
            off_t data = seek_file(source, position, SEEK_DATA);
            if (data < 0 && errno == ENXIO) {
                // No data after position: the file ends here or after one last hole.
                off_t end = seek_file(source, 0, SEEK_END);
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
                if (seek_file(target, data, SEEK_SET) < 0)
                    return -1;
                position = data;
                skipped = true;
            }
        }
        ssize_t n = file_ops.read(source, copy_buffer, sizeof copy_buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        patch_chunk(copy_buffer, position, (size_t)n, block);
        if (write_all(target, copy_buffer, (size_t)n) != 0)
            return -1;
        position += n;
        skipped = false;
    }
    if (skipped && retry_interrupted([&] { return file_ops.truncate_fd(target, position); }) != 0)
        return -1;
    return position;
}

// Writes only the block into the file where it is. Used where the file cannot
// be replaced without breaking what the user relies on: a file with several
// hard links (a new file would split them), or a folder where no new file can
// be made. Returns 0, or -1 with the reason recorded.
static int rewrite_block_in_place(const char *path, const uint8_t block[VALUE_BLOCK_SIZE])
{
    int fd = open_file(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail("Cannot write \"%s\": %s.", path, strerror(errno));
    struct stat st;
    int result = stat_file(fd, &st);
    if (result == 0 && (!S_ISREG(st.st_mode) || st.st_size < MIN_SAVE_SIZE)) {
        close_file(fd);
        return fail("\"%s\" no longer holds a saved game (%lld bytes).", path, (long long)st.st_size);
    }
    if (result == 0 && seek_file(fd, VALUE_BLOCK_OFFSET, SEEK_SET) < 0)
        result = -1;
    if (result == 0)
        result = write_all(fd, block, VALUE_BLOCK_SIZE);
    if (result == 0)
        result = sync_file(fd);
    int saved = errno;
    if (close_file(fd) != 0 && result == 0) {
        result = -1;
        saved = errno;
    }
    if (result != 0)
        return fail("Cannot write \"%s\": %s.", path, strerror(saved));
    return 0;
}

// Flushes the folder entry of a rename to disk. Returns 0 or -1 with errno set.
static int sync_folder(const std::string &folder)
{
    int fd = open_file(folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int result = sync_file(fd);
    int saved = errno;
    close_file(fd);
    // Some file systems cannot sync a folder; the rename is then as safe as they allow.
    if (result != 0 && (saved == EINVAL || saved == EROFS))
        return 0;
    errno = saved;
    return result;
}

static std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int write_back_values()
{
    uint8_t block[VALUE_BLOCK_SIZE];
    encode_value_block(value_block, block);

    // Follow a symbolic link so the link stays and its target is replaced.
    char resolved[SAVE_PATH_SIZE];
    if (!realpath(save_path, resolved))
        return fail("Cannot find \"%s\": %s.", save_path, strerror(errno));
    const std::string target = resolved;

    struct stat st;
    int source = open_save_for_reading(resolved, &st);
    if (source < 0)
        return -1;
    // Replacing would succeed in a writable folder; a read-only file says "do not change me".
    if (retry_interrupted([&] { return file_ops.access(resolved, W_OK); }) != 0) {
        int saved = errno;
        file_ops.close(source);
        return fail("Cannot save \"%s\": %s.", save_path, strerror(saved));
    }
    if (st.st_nlink > 1) {
        file_ops.close(source);
        return rewrite_block_in_place(resolved, block);
    }

    const std::string folder = folder_of(target);
    // A long name, or a path near the limit, leaves no room for the full
    // temporary name: try the short one, then write in place.
    const std::string temp_names[] = {
        folder + "/." + target.substr(target.rfind('/') + 1) + TEMP_SUFFIX,
        folder + "/" + TEMP_SUFFIX,
    };
    std::string temp_path;
    int temp = -1;
    for (const std::string &name : temp_names) {
        temp = retry_interrupted([&] {
            temp_path = name;  // a failed call may have filled in the Xs
            return file_ops.make_temp(&temp_path[0]);
        });
        if (temp >= 0 || errno != ENAMETOOLONG)
            break;
    }
    if (temp < 0) {
        int saved = errno;
        file_ops.close(source);
        if (saved == EACCES || saved == EPERM || saved == EROFS || saved == ENAMETOOLONG)
            return rewrite_block_in_place(resolved, block);
        return fail("Cannot create a new file beside \"%s\": %s.", save_path, strerror(saved));
    }

    long long written = stream_patched(source, temp, block);
    int result = written < 0 ? -1 : 0;
    int saved = errno;
    file_ops.close(source);
    if (result == 0 && written < MIN_SAVE_SIZE) {
        result = -1;
        saved = 0;
    }
    // Owner first: changing it may clear the set-id bits that the mode restores.
    if (result == 0 && retry_interrupted([&] { return file_ops.chown_fd(temp, st.st_uid, st.st_gid); }) != 0
        && errno != EPERM) {
        result = -1;
        saved = errno;
    }
    if (result == 0
        && (result = retry_interrupted([&] { return file_ops.chmod_fd(temp, st.st_mode & 07777); })) != 0)
        saved = errno;
    if (result == 0 && (result = sync_file(temp)) != 0)
        saved = errno;
    if (close_file(temp) != 0 && result == 0) {
        result = -1;
        saved = errno;
    }
    if (result == 0
        && (result = retry_interrupted([&] { return file_ops.rename(temp_path.c_str(), resolved); })) != 0)
        saved = errno;
    if (result != 0) {
        retry_interrupted([&] { return file_ops.unlink(temp_path.c_str()); });
        if (saved == 0)
            return fail("\"%s\" shrank to %lld bytes while it was open; it was left as it is.",
                        save_path, written);
        return fail("Cannot save \"%s\": %s.", save_path, strerror(saved));
    }
    if (sync_folder(folder) != 0)
        return fail("Saved \"%s\", but its folder could not be flushed to disk: %s.", save_path,
                    strerror(errno));
    return 0;
}

static SaveDecision save_decision = {SAVE_NOT_DONE, "no save was made"};

SaveDecision last_save_decision() { return save_decision; }

int replace_file_content(const char *path, const char *)
{
    return fail("Cannot restore \"%s\": not built yet.", path);
}

long long copy_file_content(int source, int target)
{
    if (seek_file(source, 0, SEEK_SET) < 0)
        return -1;
    return stream_patched(source, target, nullptr);
}
