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
#include "file_io.h"
#include "file_properties.h"
#include "save_failure.h"


constexpr size_t COPY_CHUNK_SIZE = 256 * 1024;  // bytes streamed per read; bounds memory
constexpr const char *TEMP_SUFFIX = ".charedit-XXXXXX";

char save_path[SAVE_PATH_SIZE];
HeaderFields header_fields;
ValueBlock value_block;
char level_text[HEADER_TEXT_SIZE];
char xp_text[HEADER_TEXT_SIZE];
char skill_points_text[HEADER_TEXT_SIZE];

static unsigned char copy_buffer[COPY_CHUNK_SIZE];

// The one error route: records why, returns -1.
__attribute__((format(gnu_printf, 1, 2)))  // C99 formats, on MinGW too
static int fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    save_fail_v(format, args);
    va_end(args);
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

// Opens path for reading without blocking on FIFOs and checks it is a
// regular file of at least min_size bytes. Returns the descriptor, or -1 with
// the reason recorded.
static int open_regular_file(const char *path, struct stat *st, long long min_size)
{
    OwnedFd fd(open_file(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return fail("Cannot open \"%s\": %s.", path, strerror(errno));
    if (stat_file(fd.get(), st) != 0)
        return fail("Cannot read \"%s\": %s.", path, strerror(errno));
    if (!S_ISREG(st->st_mode))
        return fail("\"%s\" is not a regular file.", path);
    if (st->st_size < min_size)
        return fail("\"%s\" is too short to be a saved game: it has %lld bytes, and at least "
                    "%lld are needed.", path, (long long)st->st_size, min_size);
    return fd.release();
}

// Opens path for reading and checks it can hold the value block. Returns the
// descriptor, or -1 with the reason recorded.
static int open_save_for_reading(const char *path, struct stat *st)
{
    return open_regular_file(path, st, MIN_SAVE_SIZE);
}

ssize_t read_full(int fd, void *buf, size_t count)
{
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
    return (ssize_t)done;
}

// Reads up to count bytes at offset; bytes past the end of the file are left
// as they were. Returns 0, or -1 with errno set.
static int read_at(int fd, long offset, void *buf, size_t count)
{
    if (seek_file(fd, offset, SEEK_SET) < 0)
        return -1;
    return read_full(fd, buf, count) < 0 ? -1 : 0;
}

int check_save_file()
{
    struct stat st;
    OwnedFd fd(open_save_for_reading(save_path, &st));
    return fd.get() < 0 ? -1 : 0;
}

int load_save_file()
{
    struct stat st;
    OwnedFd fd(open_save_for_reading(save_path, &st));
    if (fd.get() < 0)
        return -1;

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
    for (const FieldRead &field : reads)
        if (read_at(fd.get(), field.offset, field.into, field.size) != 0)
            return fail("Cannot read \"%s\": %s.", save_path, strerror(errno));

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

int stored_block_equals(int fd, const ValueBlock block)
{
    uint8_t wanted[VALUE_BLOCK_SIZE], stored[VALUE_BLOCK_SIZE];
    encode_value_block(block, wanted);
    if (seek_file(fd, VALUE_BLOCK_OFFSET, SEEK_SET) < 0)
        return fail("Cannot read the file: %s.", strerror(errno));
    ssize_t got = read_full(fd, stored, sizeof stored);
    if (got < 0)
        return fail("Cannot read the file: %s.", strerror(errno));
    return got == (ssize_t)sizeof stored && memcmp(wanted, stored, sizeof stored) == 0 ? 1 : 0;
}

int write_all(int fd, const void *buf, size_t count)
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

// Streams source into target with the block copied in (none when block is
// null). With keep_holes, holes of a sparse source past the block are skipped
// and stay holes in a new target, so a large sparse file costs neither the
// time to copy its zeros nor the disk to hold them; a target that has content
// of its own gets every byte. Returns the number of bytes written, or -1 with
// errno set.
static long long stream_patched(int source, int target, const uint8_t block[VALUE_BLOCK_SIZE],
                                bool keep_holes)
{
    long long position = 0;
    bool find_holes = keep_holes;  // until the file system says it cannot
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

// The new file beside the one a save replaces. It is removed when its scope
// ends unless it was renamed over the old one.
struct TempFile {
    std::string path;
    OwnedFd fd;
    bool renamed = false;

    ~TempFile() { discard(); }
    // Closes and removes the file, keeping errno (Windows cannot remove an open file).
    void discard()
    {
        if (path.empty() || renamed)
            return;
        int saved = errno;
        fd.close();
        retry_interrupted([&] { return file_ops.unlink(path.c_str()); });
        path.clear();
        errno = saved;
    }
};

// What a save writes into the file it replaces.
struct SaveContent {
    int source;                // read from its start
    const uint8_t *block;      // copied in at the block's offset; null: the source as it is
    long long min_size;        // a shorter source was cut while the save read it
};

// Where a save stands when its method is chosen.
enum SaveStage {
    STAGE_START,             // the file is open and may be written
    STAGE_READ_PROPERTIES,   // its owner, mode or attributes could not be read
    STAGE_MAKE_TEMP,         // no new file could be made beside it
    STAGE_GIVE_OWNER,        // the new file could not be given its owner and group
    STAGE_GIVE_MODE,         // ... its permission bits
    STAGE_GIVE_ATTRIBUTES,   // ... its extended attributes and ACLs
    STAGE_RENAME,            // the new file could not be renamed over it
    STAGE_RENAMED,           // the new file replaced it
};

struct InPlaceRule {
    SaveStage stage;
    int error;
    const char *reason;
};

constexpr const char *UNREADABLE_PROPERTY = "one of its extended attributes cannot be read, so a new file would lack it";
constexpr const char *NO_NEW_FILE = "no new file can be made in its folder";
constexpr const char *OWNER_NOT_GIVEN = "a new file cannot be given its owner and group";
constexpr const char *MODE_NOT_GIVEN = "a new file cannot be given its permission bits";
constexpr const char *ATTRIBUTES_NOT_GIVEN = "a new file cannot be given its extended attributes or ACL";
constexpr const char *RENAME_REFUSED = "its folder does not let this user replace it";

// The failures after which the file is written in place instead: those that
// say "not allowed" or "not possible here", never a failing disk.
// stage                  errno         why in place
static const InPlaceRule in_place_rules[] = {
    {STAGE_READ_PROPERTIES, EACCES,       UNREADABLE_PROPERTY},
    {STAGE_READ_PROPERTIES, EPERM,        UNREADABLE_PROPERTY},
    {STAGE_MAKE_TEMP,       EACCES,       NO_NEW_FILE},
    {STAGE_MAKE_TEMP,       EPERM,        NO_NEW_FILE},
    {STAGE_MAKE_TEMP,       EROFS,        NO_NEW_FILE},
    {STAGE_MAKE_TEMP,       ENAMETOOLONG, "its path leaves no room for a temporary name beside it"},
    {STAGE_GIVE_OWNER,      EPERM,        OWNER_NOT_GIVEN},
    {STAGE_GIVE_OWNER,      EINVAL,       OWNER_NOT_GIVEN},  // an owner this system cannot map
    {STAGE_GIVE_MODE,       EPERM,        MODE_NOT_GIVEN},
    {STAGE_GIVE_ATTRIBUTES, EPERM,        ATTRIBUTES_NOT_GIVEN},
    {STAGE_GIVE_ATTRIBUTES, EACCES,       ATTRIBUTES_NOT_GIVEN},
    {STAGE_GIVE_ATTRIBUTES, ENOTSUP,      ATTRIBUTES_NOT_GIVEN},
    {STAGE_GIVE_ATTRIBUTES, EOPNOTSUPP,   ATTRIBUTES_NOT_GIVEN},
    {STAGE_RENAME,          EPERM,        RENAME_REFUSED},  // a sticky folder, another's file
    {STAGE_RENAME,          EACCES,       RENAME_REFUSED},
};

constexpr SaveDecision NOT_SAVED = {SAVE_NOT_DONE, "the save failed; the file is as it was"};

static SaveDecision save_decision = {SAVE_NOT_DONE, "no save was made"};

// The one place that chooses between replacing the file and writing it in
// place: given the stage a save reached, the file's status and the error the
// stage met (0 for none). Returns SAVE_REPLACED to go on with the new file,
// SAVE_IN_PLACE to write into the file itself, SAVE_NOT_DONE to fail; with
// the reason.
static SaveDecision decide_save_method(SaveStage stage, const struct stat &st, int error)
{
    if (stage == STAGE_START && st.st_nlink > 1)
        return {SAVE_IN_PLACE, "it has several hard links, which a new file would split"};
    if (stage == STAGE_START)
        return {SAVE_REPLACED, "a new file can take its place"};
    if (stage == STAGE_RENAMED)
        return {SAVE_REPLACED, "a new file with all its properties took its place"};
    for (const InPlaceRule &rule : in_place_rules)
        if (rule.stage == stage && rule.error == error)
            return {SAVE_IN_PLACE, rule.reason};
    return NOT_SAVED;
}

static SaveStage stage_of(PropertyKind failed)
{
    switch (failed) {
    case PROPERTY_OWNER: return STAGE_GIVE_OWNER;
    case PROPERTY_MODE: return STAGE_GIVE_MODE;
    case PROPERTY_ATTRIBUTES: break;
    }
    return STAGE_GIVE_ATTRIBUTES;
}

// Writes content into the file at path itself: only the block, or for a
// whole content every byte and then the length. Used where a new file cannot
// take the old one's place without changing what the user relies on.
// Returns 0, or -1 with the reason recorded.
static int write_in_place(const char *shown, const char *path, const SaveContent &content,
                          const struct stat &original, SaveDecision decision)
{
    OwnedFd fd(open_file(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    struct stat st;
    if (stat_file(fd.get(), &st) != 0)
        return fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    if (!S_ISREG(st.st_mode) || st.st_size < content.min_size)
        return fail("\"%s\" no longer holds a saved game (%lld bytes).", shown, (long long)st.st_size);
    if (content.block) {
        if (seek_file(fd.get(), VALUE_BLOCK_OFFSET, SEEK_SET) < 0
            || write_all(fd.get(), content.block, VALUE_BLOCK_SIZE) != 0)
            return fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    } else {
        long long written = seek_file(content.source, 0, SEEK_SET) < 0
                                ? -1 : stream_patched(content.source, fd.get(), nullptr, false);
        if (written < 0 || retry_interrupted([&] { return file_ops.truncate_fd(fd.get(), written); }) != 0)
            return fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    }
    // A write by a user without the right clears the set-id bits; the owner may set them again.
    const mode_t set_id = original.st_mode & (S_ISUID | S_ISGID);
    if (set_id && stat_file(fd.get(), &st) == 0 && (st.st_mode & set_id) != set_id)
        retry_interrupted([&] { return file_ops.chmod_fd(fd.get(), original.st_mode & 07777); });
    if (sync_file(fd.get()) != 0 || fd.close() != 0)
        return fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    save_decision = decision;
    return 0;
}

int sync_folder(const std::string &folder)
{
    OwnedFd fd(open_file(folder.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return -1;
    // Some file systems cannot sync a folder; the rename is then as safe as they allow.
    if (sync_file(fd.get()) != 0 && errno != EINVAL && errno != EROFS)
        return -1;
    return 0;
}

static std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a new, empty file beside path. A long name, or a path near the
// limit, leaves no room for the full temporary name: the short one is tried
// next. Returns 0 with temp filled, or -1 with errno set.
static int make_temp_beside(const std::string &path, TempFile *temp)
{
    const std::string folder = folder_of(path);
    const std::string names[] = {
        folder + "/." + path.substr(path.rfind('/') + 1) + TEMP_SUFFIX,
        folder + "/" + TEMP_SUFFIX,
    };
    for (const std::string &name : names) {
        std::string filled;
        int fd = retry_interrupted([&] {
            filled = name;  // a failed call may have filled in the Xs
            return file_ops.make_temp(&filled[0]);
        });
        if (fd >= 0) {
            temp->path = filled;
            temp->fd.reset(fd);
            return 0;
        }
        if (errno != ENAMETOOLONG)
            return -1;
    }
    return -1;
}

// Puts content in place of the file at path (shown to the user as shown),
// open as original (closed before the rename) with status st: a new file
// beside it gets the content and every property of the old one, is flushed
// and renamed over it. Where the decision says so, the file is written in
// place instead. Returns 0, or -1 with the reason recorded.
static int save_over(const char *shown, const std::string &path, OwnedFd &original, const struct stat &st,
                     const SaveContent &content)
{
    TempFile temp;
    // A step that could not be done: in place where the decision allows, else a failure.
    auto cannot = [&](SaveStage stage, const char *message) {
        int error = errno;
        temp.discard();
        SaveDecision decision = decide_save_method(stage, st, error);
        if (decision.method == SAVE_IN_PLACE)
            return write_in_place(shown, path.c_str(), content, st, decision);
        return fail(message, shown, strerror(error));
    };

    SaveDecision start = decide_save_method(STAGE_START, st, 0);
    if (start.method == SAVE_IN_PLACE)
        return write_in_place(shown, path.c_str(), content, st, start);
    FileProperties properties;
    if (read_properties(original.get(), st, &properties) != 0)
        return cannot(STAGE_READ_PROPERTIES, "Cannot read \"%s\": %s.");
    if (make_temp_beside(path, &temp) != 0)
        return cannot(STAGE_MAKE_TEMP, "Cannot create a new file beside \"%s\": %s.");

    long long written = stream_patched(content.source, temp.fd.get(), content.block, true);
    if (written < 0)
        return fail("Cannot save \"%s\": %s.", shown, strerror(errno));
    if (written < content.min_size)
        return fail("\"%s\" shrank to %lld bytes while it was open; it was left as it is.", shown, written);
    PropertyKind failed;
    if (give_properties(temp.fd.get(), properties, &failed) != 0)
        return cannot(stage_of(failed), "Cannot save \"%s\": %s.");
    if (sync_file(temp.fd.get()) != 0 || temp.fd.close() != 0)
        return fail("Cannot save \"%s\": %s.", shown, strerror(errno));
    // Windows replaces no file that is open; it was only read, and what
    // follows reads it no more (in place writes the block, a whole content
    // comes from its own descriptor).
    original.close();
    if (retry_interrupted([&] { return file_ops.rename(temp.path.c_str(), path.c_str()); }) != 0)
        return cannot(STAGE_RENAME, "Cannot save \"%s\": %s.");
    temp.renamed = true;
    save_decision = decide_save_method(STAGE_RENAMED, st, 0);
    if (sync_folder(folder_of(path)) != 0)
        return fail("Saved \"%s\", but its folder could not be flushed to disk: %s.", shown,
                    strerror(errno));
    return 0;
}

constexpr mode_t ANY_WRITE_BITS = 0222;  // owner, group, others; Windows sets all for a writable file

// Refuses a file the user may not write, and one that no one may write:
// such a mode says "do not change me", to root too, who may write anything.
// Returns 0, or -1 with errno set.
static int check_writable(const char *resolved, const struct stat &st)
{
    if (retry_interrupted([&] { return file_ops.access(resolved, W_OK); }) != 0)
        return -1;
    if ((st.st_mode & ANY_WRITE_BITS) == 0) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

int write_back_values()
{
    save_decision = NOT_SAVED;
    uint8_t block[VALUE_BLOCK_SIZE];
    encode_value_block(value_block, block);

    // Follow a symbolic link so the link stays and its target is replaced.
    char resolved[SAVE_PATH_SIZE];
    if (!realpath(save_path, resolved))
        return fail("Cannot find \"%s\": %s.", save_path, strerror(errno));
    struct stat st;
    OwnedFd original(open_save_for_reading(resolved, &st));
    if (original.get() < 0)
        return -1;
    // Replacing would succeed in a writable folder; a read-only file says "do not change me".
    if (check_writable(resolved, st) != 0)
        return fail("Cannot save \"%s\": %s.", save_path, strerror(errno));
    return save_over(save_path, resolved, original, st, {original.get(), block, MIN_SAVE_SIZE});
}

int replace_file_content(const char *path, const char *source_path)
{
    save_decision = NOT_SAVED;
    char resolved[SAVE_PATH_SIZE];
    if (!realpath(path, resolved))
        return fail("Cannot find \"%s\": %s.", path, strerror(errno));
    struct stat st, source_st;
    OwnedFd original(open_regular_file(resolved, &st, 0));
    if (original.get() < 0)
        return -1;
    if (check_writable(resolved, st) != 0)
        return fail("Cannot write \"%s\": %s.", path, strerror(errno));
    OwnedFd source(open_regular_file(source_path, &source_st, 0));
    if (source.get() < 0)
        return -1;
    return save_over(path, resolved, original, st, {source.get(), nullptr, 0});
}

SaveDecision last_save_decision() { return save_decision; }

long long copy_file_content(int source, int target)
{
    if (seek_file(source, 0, SEEK_SET) < 0)
        return -1;
    return stream_patched(source, target, nullptr, true);
}
