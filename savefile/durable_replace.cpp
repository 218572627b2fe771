// The durable replace: how a save reaches the disk. A new file beside the
// old one gets the content and every property of the old one and is renamed
// over it; where that would change what the user relies on, the decision
// table below sends the save to an in-place write instead.
#include "save_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io.h"
#include "file_ops.h"
#include "file_properties.h"
#include "save_failure.h"
#include "save_internal.h"
#include "temp_beside.h"

constexpr size_t COPY_CHUNK_SIZE = 256 * 1024;  // bytes streamed per read; bounds memory

static unsigned char copy_buffer[COPY_CHUNK_SIZE];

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
                if (seek_fd(target, data, SEEK_SET) < 0)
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
    OwnedFd fd(open_path(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return save_fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    struct stat st;
    if (stat_fd(fd.get(), &st) != 0)
        return save_fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    if (!S_ISREG(st.st_mode) || st.st_size < content.min_size)
        return save_fail("\"%s\" no longer holds a saved game (%lld bytes).", shown, (long long)st.st_size);
    if (content.block) {
        if (seek_fd(fd.get(), VALUE_BLOCK_OFFSET, SEEK_SET) < 0
            || write_all(fd.get(), content.block, VALUE_BLOCK_SIZE) != 0)
            return save_fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    } else {
        long long written = seek_fd(content.source, 0, SEEK_SET) < 0
                                ? -1 : stream_patched(content.source, fd.get(), nullptr, false);
        if (written < 0 || retry_interrupted([&] { return file_ops.truncate_fd(fd.get(), written); }) != 0)
            return save_fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    }
    // A write by a user without the right clears the set-id bits; the owner may set them again.
    const mode_t set_id = original.st_mode & (S_ISUID | S_ISGID);
    if (set_id && stat_fd(fd.get(), &st) == 0 && (st.st_mode & set_id) != set_id)
        retry_interrupted([&] { return file_ops.chmod_fd(fd.get(), original.st_mode & 07777); });
    if (sync_fd(fd.get()) != 0 || fd.close() != 0)
        return save_fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    save_decision = decision;
    return 0;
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
        return save_fail(message, shown, strerror(error));
    };

    SaveDecision start = decide_save_method(STAGE_START, st, 0);
    if (start.method == SAVE_IN_PLACE)
        return write_in_place(shown, path.c_str(), content, st, start);
    FileProperties properties;
    if (read_properties(original.get(), st, &properties) != 0)
        return cannot(STAGE_READ_PROPERTIES, "Cannot read \"%s\": %s.");
    if (make_temp_beside(path, &temp) != 0)
        return cannot(STAGE_MAKE_TEMP, "Cannot create a new file beside \"%s\": %s.");

    long long written = seek_fd(content.source, 0, SEEK_SET) < 0
                            ? -1 : stream_patched(content.source, temp.fd.get(), content.block, true);
    if (written < 0)
        return save_fail("Cannot save \"%s\": %s.", shown, strerror(errno));
    if (written < content.min_size)
        return save_fail("\"%s\" shrank to %lld bytes while it was open; it was left as it is.", shown, written);
    PropertyKind failed;
    if (give_properties(temp.fd.get(), properties, &failed) != 0)
        return cannot(stage_of(failed), "Cannot save \"%s\": %s.");
    if (sync_fd(temp.fd.get()) != 0 || temp.fd.close() != 0)
        return save_fail("Cannot save \"%s\": %s.", shown, strerror(errno));
    // Windows replaces no file that is open; it was only read, and what
    // follows reads it no more (in place writes the block, a whole content
    // comes from its own descriptor).
    original.close();
    if (retry_interrupted([&] { return file_ops.rename(temp.path.c_str(), path.c_str()); }) != 0)
        return cannot(STAGE_RENAME, "Cannot save \"%s\": %s.");
    temp.renamed = true;
    save_decision = decide_save_method(STAGE_RENAMED, st, 0);
    if (sync_folder(folder_of(path)) != 0)
        return save_fail("Saved \"%s\", but its folder could not be flushed to disk: %s.", shown,
                         strerror(errno));
    return 0;
}

constexpr SaveDecision VALUES_HELD = {SAVE_NOT_DONE, "the file already holds these values"};
constexpr SaveDecision CONTENT_HELD = {SAVE_NOT_DONE, "the file already holds this content"};

// Returns 1 when a and b, of equal size, hold the same bytes, 0 when they
// differ, or -1 with errno set. Reads both from their starts, half of the
// copy buffer each, so memory stays constant.
static int same_bytes(int a, int b)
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
        return save_fail("Cannot find \"%s\": %s.", save_path, strerror(errno));
    struct stat st;
    OwnedFd original(open_regular_file(resolved, &st, MIN_SAVE_SIZE));
    if (original.get() < 0)
        return -1;
    // Replacing would succeed in a writable folder; a read-only file says "do not change me".
    if (check_writable(resolved, st) != 0)
        return save_fail("Cannot save \"%s\": %s.", save_path, strerror(errno));
    remove_leftovers_beside(resolved);
    // A save that changes nothing touches nothing: no new file, no write, the times stay.
    int held = stored_block_equals(original.get(), value_block);
    if (held < 0)
        return save_fail("Cannot read \"%s\": %s.", save_path, strerror(errno));
    if (held) {
        save_decision = VALUES_HELD;
        return 0;
    }
    return save_over(save_path, resolved, original, st, {original.get(), block, MIN_SAVE_SIZE});
}

int replace_file_content(const char *path, const char *source_path)
{
    save_decision = NOT_SAVED;
    char resolved[SAVE_PATH_SIZE];
    if (!realpath(path, resolved))
        return save_fail("Cannot find \"%s\": %s.", path, strerror(errno));
    struct stat st, source_st;
    OwnedFd original(open_regular_file(resolved, &st, 0));
    if (original.get() < 0)
        return -1;
    if (check_writable(resolved, st) != 0)
        return save_fail("Cannot write \"%s\": %s.", path, strerror(errno));
    remove_leftovers_beside(resolved);
    OwnedFd source(open_regular_file(source_path, &source_st, 0));
    if (source.get() < 0)
        return -1;
    int held = st.st_size != source_st.st_size ? 0 : same_bytes(original.get(), source.get());
    if (held < 0)
        return save_fail("Cannot read \"%s\" or \"%s\": %s.", path, source_path, strerror(errno));
    if (held) {
        save_decision = CONTENT_HELD;
        return 0;
    }
    return save_over(path, resolved, original, st, {source.get(), nullptr, 0});
}

SaveDecision last_save_decision() { return save_decision; }

long long copy_file_content(int source, int target)
{
    if (seek_fd(source, 0, SEEK_SET) < 0)
        return -1;
    return stream_patched(source, target, nullptr, true);
}
