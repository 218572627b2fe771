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
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <unistd.h>

#include "folder.h"
#include "file_ops.h"
#include "file_lock.h"
#include "file_properties.h"
#include "save_failure.h"
#include "save_internal.h"
#include "temp_beside.h"

constexpr size_t COPY_CHUNK_SIZE = 256 * 1024;  // bytes streamed per read; bounds memory

constexpr uint64_t DIGEST_SEED = 0x9e3779b97f4a7c15ULL;  // any odd start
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
static long long stream_patched(int source, int target, const uint8_t block[VALUE_BLOCK_SIZE],
                                bool keep_holes, uint8_t replaced[VALUE_BLOCK_SIZE] = nullptr,
                                uint64_t *digest = nullptr)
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

// What a save writes into the file it replaces.
struct SaveContent {
    int source;                // read from its start
    const uint8_t *block;      // copied in at the block's offset; null: the source as it is
    long long min_size;        // a shorter source was cut while the save read it
    int undo;                  // the file's earlier content (its backup), for a whole content; -1: none
    struct stat started;       // the file when the save began: without undo, what tells another program's write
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

// The errors that say a file system does not offer the one-step exchange.
static const int exchange_not_offered[] = {EINVAL, ENOSYS, EOPNOTSUPP, ENOTSUP};

// The errors that say a file system cannot reserve space ahead: the write
// then goes on without it.
static const int reserve_not_offered[] = {EINVAL, EOPNOTSUPP, ENOTSUP, ENOSYS};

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

// Returns true when error is one of list's.
template <size_t N>
static bool is_one_of(int error, const int (&list)[N])
{
    for (int e : list)
        if (e == error)
            return true;
    return false;
}

// Returns true, with errno EFBIG, when a write up to end would pass the
// process's file size limit. Reserving space does not see the limit below
// a file's present size, where a write still stops at it part way.
static bool beyond_size_limit(long long end)
{
#ifdef RLIMIT_FSIZE
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && (unsigned long long)end > limit.rlim_cur) {
        errno = EFBIG;
        return true;
    }
#else
    (void)end;
#endif
    return false;
}

// Writes the whole of source over fd from its start and cuts fd to its
// length. Returns 0, or -1 with errno set.
static int write_whole(int source, int fd)
{
    if (seek_fd(source, 0, SEEK_SET) < 0 || seek_fd(fd, 0, SEEK_SET) < 0)
        return -1;
    long long written = stream_patched(source, fd, nullptr, false);
    if (written < 0 || retry_interrupted([&] { return file_ops.truncate_fd(fd, written); }) != 0)
        return -1;
    return 0;
}

// Writes count bytes of data at offset of fd. Returns 0, or -1 with errno set.
static int write_at(int fd, long offset, const void *data, size_t count)
{
    return seek_fd(fd, offset, SEEK_SET) < 0 ? -1 : write_all(fd, data, count);
}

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

// Returns 1 when the open files a and b hold the same bytes, 0 when they
// differ, or -1 with errno set.
static int same_content(int a, int b)
{
    struct stat a_st, b_st;
    if (stat_fd(a, &a_st) != 0 || stat_fd(b, &b_st) != 0)
        return -1;
    return a_st.st_size != b_st.st_size ? 0 : same_bytes(a, b);
}

// Fills digest with that of the whole content of the open file fd, as
// stream_patched folds it. Returns 0, or -1 with errno set.
static int digest_of(int fd, uint64_t *digest)
{
    *digest = DIGEST_SEED;
    return seek_fd(fd, 0, SEEK_SET) < 0 || stream_patched(fd, -1, nullptr, true, nullptr, digest) < 0 ? -1 : 0;
}

// Returns true when a and b have the same modification time.
static bool same_mtime(const struct stat &a, const struct stat &b)
{
#ifdef _WIN32
    return a.st_mtime == b.st_mtime;
#else
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
#endif
}

// Returns 1 when the open file fd holds what a whole-content save replaces:
// content.undo's bytes, or without undo the size and modification time it
// had when the save began; 0 when another program changed it, or -1 with
// errno set.
static int whole_unchanged(int fd, const SaveContent &content)
{
    if (content.undo >= 0)
        return same_content(fd, content.undo);
    struct stat st;
    if (stat_fd(fd, &st) != 0)
        return -1;
    return st.st_size == content.started.st_size && same_mtime(st, content.started) ? 1 : 0;
}

// What an in-place write that failed and could not be undone left.
enum Holding {
    HOLDS_EARLIER,  // the file as before
    HOLDS_NEW,      // the file as intended
    HOLDS_NEITHER,  // a mix, or what cannot be read
};

// Returns what the open file fd holds now, against earlier (the block as
// it was) for a block, and content.source and content.undo for a whole content.
static Holding holding_now(int fd, const SaveContent &content, const uint8_t earlier[VALUE_BLOCK_SIZE])
{
    if (content.block) {
        uint8_t now[VALUE_BLOCK_SIZE];
        if (seek_fd(fd, VALUE_BLOCK_OFFSET, SEEK_SET) < 0 || read_full(fd, now, sizeof now) != (ssize_t)sizeof now)
            return HOLDS_NEITHER;
        if (memcmp(now, earlier, sizeof now) == 0)
            return HOLDS_EARLIER;
        return memcmp(now, content.block, sizeof now) == 0 ? HOLDS_NEW : HOLDS_NEITHER;
    }
    if (same_content(fd, content.source) == 1)
        return HOLDS_NEW;
    if (content.undo >= 0 && same_content(fd, content.undo) == 1)
        return HOLDS_EARLIER;
    return HOLDS_NEITHER;
}

// Says that another program put its own file at the name (or wrote into
// the locked file: lock.written_by_other) while this save was under way,
// what the name holds and where that program's version is. Returns -1 with
// errno ESTALE.
static int fail_displaced(const SaveLock &lock)
{
    const char *shown = lock.shown.c_str(), *did = lock.written_by_other ? "wrote into" : "replaced";
    if (lock.displaced.empty())
        save_fail("Another program %s \"%s\" while it was being saved; its version was left in place and "
                  "nothing was written.", did, shown);
    else if (lock.replaced)
        save_fail("\"%s\" holds the new values, but another program %s it while it was being saved; its "
                  "version is kept as \"%s/%s\".", shown, did, lock.folder.path.c_str(), lock.displaced.c_str());
    else
        save_fail("Another program %s \"%s\" while it was being saved; its version is kept as \"%s/%s\" and "
                  "nothing was written.", did, shown, lock.folder.path.c_str(), lock.displaced.c_str());
    errno = ESTALE;
    return -1;
}

// Writes content into the locked file itself: only the block, or for a
// whole content every byte and then the length. Used where a new file
// cannot take the old one's place without changing what the user relies
// on. What another program changed since the load (the block, or for a
// whole content anything) is never written over. The space is reserved
// first, so a size limit or a full disk fails before a byte changes; a
// write that fails part way puts the earlier content back (the block's old
// bytes, or content.undo); when that fails too, the file is read: as before
// or as intended (lock.replaced) is said so, anything else sets
// lock.damaged. Returns 0, or -1 with the reason recorded.
static int write_in_place(SaveLock &lock, const SaveContent &content, SaveDecision decision)
{
    const char *shown = lock.shown.c_str();
    if (!lock.writable) {
        errno = EACCES;
        return save_fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    }
    int fd = lock.fd.get();
#ifdef _WIN32
    // The lock's handle is read-only there (open_file_of): a write handle of
    // its own, which must name the locked file too.
    OwnedFd write_handle(open_for_lock(lock.folder, lock.name.c_str(), true));
    if (write_handle.get() < 0)
        return save_fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    if (fd_names_entry(write_handle.get(), lock.folder, lock.name.c_str()) != 1) {
        lock.displaced.clear();
        return fail_displaced(lock);
    }
    fd = write_handle.get();
#endif
    struct stat st, source_st;
    if (stat_fd(fd, &st) != 0 || (!content.block && stat_fd(content.source, &source_st) != 0))
        return save_fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    if (!S_ISREG(st.st_mode) || st.st_size < content.min_size)
        return save_fail("\"%s\" no longer holds a saved game (%lld bytes).", shown, (long long)st.st_size);
    // Written in place, the locked file would take the values while the
    // name shows another program's version: nothing is written then.
    int named = fd_names_entry(lock.fd.get(), lock.folder, lock.name.c_str());
    if (named < 0)
        return save_fail("Cannot read \"%s\": %s; it was left as it was.", shown, strerror(errno));
    if (named == 0) {
        lock.displaced.clear();
        return fail_displaced(lock);
    }
    uint8_t earlier[VALUE_BLOCK_SIZE];
    if (content.block && (seek_fd(fd, VALUE_BLOCK_OFFSET, SEEK_SET) < 0
                          || read_full(fd, earlier, sizeof earlier) != (ssize_t)sizeof earlier))
        return save_fail("Cannot read \"%s\": %s; it was left as it was.", shown, strerror(errno));
    int unchanged = !content.block ? whole_unchanged(fd, content)
                    : !lock.block_loaded || memcmp(earlier, lock.loaded_block, sizeof earlier) == 0;
    if (unchanged < 0)
        return save_fail("Cannot read \"%s\": %s; it was left as it was.", shown, strerror(errno));
    if (unchanged == 0) {
        lock.written_by_other = true;
        return fail_displaced(lock);
    }
    const off_t reserve_from = content.block ? VALUE_BLOCK_OFFSET : 0;
    const off_t reserve_length = content.block ? (off_t)VALUE_BLOCK_SIZE : source_st.st_size;
    if (beyond_size_limit(reserve_from + reserve_length)
        || (reserve_length > 0 && retry_interrupted([&] { return file_ops.reserve(fd, reserve_from, reserve_length); }) != 0
            && !is_one_of(errno, reserve_not_offered)))
        return save_fail("Cannot write \"%s\": %s; it was left as it was.", shown, strerror(errno));

    int written = content.block ? write_at(fd, VALUE_BLOCK_OFFSET, content.block, VALUE_BLOCK_SIZE)
                                : write_whole(content.source, fd);
    if (written == 0)
        written = sync_fd(fd);
    if (written != 0) {
        int error = errno;
        int undone = content.block ? write_at(fd, VALUE_BLOCK_OFFSET, earlier, sizeof earlier)
                     : content.undo >= 0 ? write_whole(content.undo, fd) : -1;
        if (undone == 0)
            undone = sync_fd(fd);
        if (undone == 0)
            return save_fail("Cannot write \"%s\": %s; it was put back as it was.", shown, strerror(error));
        switch (holding_now(fd, content, earlier)) {
        case HOLDS_EARLIER:
            return save_fail("Cannot write \"%s\": %s; it is as it was.", shown, strerror(error));
        case HOLDS_NEW:
            lock.replaced = true;
            save_decision = decision;
            return save_fail("\"%s\" holds the new values, but a step of the save failed (%s), so they may "
                             "not be on disk yet.", shown, strerror(error));
        case HOLDS_NEITHER:
            break;
        }
        lock.damaged = true;
        return save_fail("Cannot write \"%s\": %s, and what it held could not be put back: it is damaged.",
                         shown, strerror(error));
    }
    // A write by a user without the right clears the set-id bits; the owner may set them again.
    const mode_t set_id = lock.st.st_mode & (S_ISUID | S_ISGID);
    if (set_id && stat_fd(fd, &st) == 0 && (st.st_mode & set_id) != set_id) {
        retry_interrupted([&] { return file_ops.chmod_fd(fd, lock.st.st_mode & 07777); });
        sync_fd(fd);
    }
    save_decision = decision;
    return 0;
}

// Returns 1 when the locked file, which the exchange took out of the name,
// holds what the save read from it (source_digest; for a whole content:
// what it held when the save began); 0 when another program wrote into it
// meanwhile; -1 with errno set when that cannot be read. Only the locked
// file is read: the new file at the name may be another program's to write
// into by now.
static int taken_out_unchanged(const SaveLock &lock, const SaveContent &content, uint64_t source_digest)
{
    if (!content.block)
        return whole_unchanged(lock.fd.get(), content);
    uint64_t now;
    if (digest_of(lock.fd.get(), &now) != 0)
        return -1;
    return now == source_digest ? 1 : 0;
}

// Keeps the file the exchange took out of the name (now temp's name), which
// is not known to be the locked file as it was, under a name that no
// removal of leftovers takes (lock.displaced), or where that fails under
// the temporary name.
static void keep_taken_out(SaveLock &lock, const TempFile &temp)
{
    std::string kept;
    lock.displaced = keep_beside(lock.folder, temp.name, lock.name, &kept) == 0 ? kept : temp.name;
}

// Puts the complete new file temp at the locked file's name. Where the
// file system offers it, the two change places in one step; the file taken
// out is removed only when it is the locked one as it was when the new file
// was made from it (source_digest). Another program's version
// (a file it put at the name, or bytes it wrote into the locked one) goes
// back to the name while the name still holds the new file, else it is kept
// under a name of its own (lock.displaced). Elsewhere the name is checked
// to hold the locked file, then renamed over. Files are told apart by their
// identities (Windows' stat has none). Returns 0, or -1 with errno set
// (ESTALE: another program's version, the reason recorded); once temp.kept
// is set the exchange was made, and lock.replaced says whether the name
// holds the new file.
static int put_in_place(SaveLock &lock, TempFile &temp, const FileIdentity &made, const SaveContent &content,
                        uint64_t source_digest)
{
    const Folder &folder = lock.folder;
    const char *name = lock.name.c_str();
    if (retry_interrupted([&] { return file_ops.exchange_at(folder, temp.name.c_str(), name); }) != 0) {
        if (!is_one_of(errno, exchange_not_offered))
            return -1;
        // Not offered here: a file put at the name between this check and
        // the rename would be replaced unkept (the README says so).
        int named = fd_names_entry(lock.fd.get(), folder, name);
        if (named < 0)
            return -1;
        if (named == 0) {
            lock.displaced.clear();
            return fail_displaced(lock);
        }
        if (retry_interrupted([&] { return file_ops.rename_at(folder, temp.name.c_str(), name); }) != 0)
            return -1;
        temp.kept = true;
        return 0;
    }
    temp.kept = true;  // its name holds what was at the name
    int ours = fd_names_entry(lock.fd.get(), folder, temp.name.c_str());
    int unchanged = ours == 1 ? taken_out_unchanged(lock, content, source_digest) : 0;
    if (ours == 1 && unchanged == 1) {
        // A leftover of ours, should this fail: the next save removes it once it is old.
        retry_interrupted([&] { return file_ops.unlink_at(folder, temp.name.c_str()); });
        return 0;
    }
    if (ours < 0 || unchanged < 0) {
        // What was taken out cannot be told from another program's version: kept.
        int error = errno;
        keep_taken_out(lock, temp);
        lock.replaced = true;
        sync_save_folder(folder);
        errno = ESTALE;
        return save_fail("\"%s\" holds the new values, but the file they replaced could not be checked (%s), so "
                         "it is kept as \"%s/%s\".", lock.shown.c_str(), strerror(error), folder.path.c_str(),
                         lock.displaced.c_str());
    }
    // Another program's version: back to the name, unless the name holds a
    // newer one still, which must not be taken out in turn.
    lock.written_by_other = ours == 1;
    FileIdentity at_name, taken_back;
    if (identity_at(folder, name, &at_name) == 0 && at_name == made
        && retry_interrupted([&] { return file_ops.exchange_at(folder, temp.name.c_str(), name); }) == 0
        && identity_at(folder, temp.name.c_str(), &taken_back) == 0 && taken_back == made) {
        retry_interrupted([&] { return file_ops.unlink_at(folder, temp.name.c_str()); });
        lock.displaced.clear();
    } else {
        keep_taken_out(lock, temp);
        lock.replaced = identity_at(folder, name, &at_name) == 0 && at_name == made;
    }
    sync_save_folder(folder);
    return fail_displaced(lock);
}

// Puts content in place of the locked file: a new file beside it gets the
// content and every property of the old one, is flushed and takes its
// place (put_in_place). Where the decision says so, the file is written in
// place instead. Returns 0, or -1 with the reason recorded.
static int save_over(SaveLock &lock, const SaveContent &content)
{
    const char *shown = lock.shown.c_str();
    const struct stat &st = lock.st;
    TempFile temp;
    // A step that could not be done: in place where the decision allows, else a failure.
    auto cannot = [&](SaveStage stage, const char *message) {
        int error = errno;
        temp.discard();
        SaveDecision decision = decide_save_method(stage, st, error);
        if (decision.method == SAVE_IN_PLACE)
            return write_in_place(lock, content, decision);
        return save_fail(message, shown, strerror(error));
    };

    SaveDecision start = decide_save_method(STAGE_START, st, 0);
    if (start.method == SAVE_IN_PLACE)
        return write_in_place(lock, content, start);
    FileProperties properties;
    if (read_properties(lock.fd.get(), st, &properties) != 0)
        return cannot(STAGE_READ_PROPERTIES, "Cannot read \"%s\": %s.");
    if (make_temp_beside(lock.folder, lock.name, &temp) != 0)
        return cannot(STAGE_MAKE_TEMP, "Cannot create a new file beside \"%s\": %s.");

    uint8_t original[VALUE_BLOCK_SIZE];  // the block the new file's source had
    uint64_t source_digest = DIGEST_SEED;
    long long written = seek_fd(content.source, 0, SEEK_SET) < 0
                            ? -1 : stream_patched(content.source, temp.fd.get(), content.block, true, original,
                                                  &source_digest);
    if (written < 0)
        return save_fail("Cannot save \"%s\": %s.", shown, strerror(errno));
    if (written < content.min_size)
        return save_fail("\"%s\" shrank to %lld bytes while it was open; it was left as it is.", shown, written);
    // Values another program wrote since the load would be lost under the new block.
    if (content.block && lock.block_loaded && memcmp(original, lock.loaded_block, sizeof original) != 0) {
        lock.written_by_other = true;
        return fail_displaced(lock);
    }
    PropertyKind failed;
    if (give_properties(temp.fd.get(), properties, &failed) != 0)
        return cannot(stage_of(failed), "Cannot save \"%s\": %s.");
    FileIdentity made;
    if (sync_fd(temp.fd.get()) != 0 || identity_of_fd(temp.fd.get(), &made) != 0 || temp.fd.close() != 0)
        return save_fail("Cannot save \"%s\": %s.", shown, strerror(errno));
    save_step(STEP_BEFORE_REPLACE);
    if (put_in_place(lock, temp, made, content, source_digest) != 0) {
        if (lock.replaced)
            save_decision = decide_save_method(STAGE_RENAMED, st, 0);
        if (temp.kept || errno == ESTALE)
            return -1;
        return cannot(STAGE_RENAME, "Cannot save \"%s\": %s.");
    }
    save_decision = decide_save_method(STAGE_RENAMED, st, 0);
    if (sync_save_folder(lock.folder) != 0) {
        // Past the point of no return: the name holds the new file.
        lock.replaced = true;
        return save_fail("\"%s\" holds the new values, but its folder could not be flushed to disk (%s), so a "
                         "crash could still undo the save.", shown, strerror(errno));
    }
    return 0;
}

constexpr SaveDecision VALUES_HELD = {SAVE_NOT_DONE, "the file already holds these values"};
constexpr SaveDecision CONTENT_HELD = {SAVE_NOT_DONE, "the file already holds this content"};

// Refuses a file the user may not write, and one that no one may write.
// Returns 0, or -1 with errno set.
static int check_writable(const SaveLock &lock)
{
    if (!may_change(lock, lock.st)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

int write_back_locked(SaveLock &lock)
{
    save_decision = NOT_SAVED;
    lock.displaced.clear();
    lock.damaged = lock.replaced = lock.written_by_other = false;
    uint8_t block[VALUE_BLOCK_SIZE];
    encode_value_block(value_block, block);
    // As it is now: other programs than ours may have changed it meanwhile.
    // A file cut meanwhile is refused by the copy's and the in-place write's size checks.
    if (stat_fd(lock.fd.get(), &lock.st) != 0)
        return save_fail("Cannot read \"%s\": %s.", lock.shown.c_str(), strerror(errno));
    // Replacing would succeed in a writable folder; a read-only file says "do not change me".
    if (check_writable(lock) != 0)
        return save_fail("Cannot save \"%s\": %s.", lock.shown.c_str(), strerror(errno));
    return save_over(lock, {lock.fd.get(), block, MIN_SAVE_SIZE, -1, lock.st});
}

int replace_content_locked(SaveLock &lock, int source, int undo)
{
    save_decision = NOT_SAVED;
    lock.displaced.clear();
    lock.damaged = lock.replaced = lock.written_by_other = false;
    const struct stat started = lock.st;
    if (stat_fd(lock.fd.get(), &lock.st) != 0)
        return save_fail("Cannot read \"%s\": %s.", lock.shown.c_str(), strerror(errno));
    if (check_writable(lock) != 0)
        return save_fail("Cannot write \"%s\": %s.", lock.shown.c_str(), strerror(errno));
    return save_over(lock, {source, nullptr, 0, undo, started});
}

int write_back_values()
{
    save_decision = NOT_SAVED;
    SaveLock target;
    if (open_save_unlocked(save_path, target) != 0)
        return -1;
    if (target.st.st_size < MIN_SAVE_SIZE)
        return save_fail("\"%s\" is too short to be a saved game: it has %lld bytes, and at least %lld are "
                         "needed.", save_path, (long long)target.st.st_size, (long long)MIN_SAVE_SIZE);
    remove_leftovers_beside(target.folder, target.name);
    // A save that changes nothing touches nothing: no new file, no write, the times stay.
    int held = stored_block_equals(target.fd.get(), value_block);
    if (held < 0)
        return save_fail("Cannot read \"%s\": %s.", save_path, strerror(errno));
    if (held) {
        save_decision = VALUES_HELD;
        return 0;
    }
    return write_back_locked(target);
}

int replace_file_content(const char *path, const char *source_path)
{
    save_decision = NOT_SAVED;
    SaveLock target;
    if (open_save_unlocked(path, target) != 0)
        return -1;
    remove_leftovers_beside(target.folder, target.name);
    struct stat source_st;
    OwnedFd source(open_regular_file(source_path, &source_st, 0));
    if (source.get() < 0)
        return -1;
    int held = target.st.st_size != source_st.st_size ? 0 : same_bytes(target.fd.get(), source.get());
    if (held < 0)
        return save_fail("Cannot read \"%s\" or \"%s\": %s.", path, source_path, strerror(errno));
    if (held) {
        save_decision = CONTENT_HELD;
        return 0;
    }
    return replace_content_locked(target, source.get(), -1);
}

SaveDecision last_save_decision() { return save_decision; }

long long copy_file_content(int source, int target)
{
    if (seek_fd(source, 0, SEEK_SET) < 0)
        return -1;
    return stream_patched(source, target, nullptr, true);
}
