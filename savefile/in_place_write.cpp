// The in-place write: only the changed span of the block, or a whole
// content, written into the locked file itself, with its space reserved
// first and the earlier bytes put back when it fails part way.
#include "in_place_write.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <unistd.h>

#include "failure.h"
#include "file_io.h"
#include "file_ops.h"
#include "hole_copy.h"
#include "other_versions.h"
#include "save_decision.h"
#include "save_file.h"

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

// Writes into the block at VALUE_BLOCK_OFFSET of fd the bytes of want from
// the first to the last that differs from have, in one write: a program
// writing other slots of the file meanwhile keeps what it wrote outside
// that span, and a kill leaves the block as it was or as intended.
// Returns 0, or -1 with errno set.
static int write_block_changes(int fd, const uint8_t *have, const uint8_t *want)
{
    size_t first = 0, end = VALUE_BLOCK_SIZE;
    while (first < end && have[first] == want[first])
        first++;
    while (end > first && have[end - 1] == want[end - 1])
        end--;
    return first == end ? 0 : write_at(fd, VALUE_BLOCK_OFFSET + (long)first, want + first, end - first);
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

// Writes content into the locked file itself: only the changed span of the
// block, or for a whole content every byte and then the length. Used where
// a new file cannot take the old one's place without changing what the
// user relies on. What another program changed since the load (the block, or for a
// whole content anything) is never written over. The space is reserved
// first, so a size limit or a full disk fails before a byte changes; a
// write that fails part way puts the earlier content back (the block's old
// bytes, or content.undo); when that fails too, the file is read: as before
// or as intended (lock.replaced) is said so, anything else sets
// lock.damaged. Returns 0, or -1 with the reason recorded.
int write_in_place(SaveLock &lock, const SaveContent &content, SaveDecision decision)
{
    const char *shown = lock.shown.c_str();
    if (!lock.writable) {
        errno = EACCES;
        return fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    }
    int fd = lock.fd.get();
#ifdef _WIN32
    // The lock's handle is read-only there (open_file_of): a write handle of
    // its own, which must name the locked file too.
    OwnedFd write_handle(open_for_lock(lock.folder, lock.name.c_str(), true));
    if (write_handle.get() < 0)
        return fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    if (fd_names_entry(write_handle.get(), lock.folder, lock.name.c_str()) != 1) {
        lock.displaced.clear();
        return fail_displaced(lock);
    }
    fd = write_handle.get();
#endif
    struct stat st, source_st;
    if (stat_fd(fd, &st) != 0 || (!content.block && stat_fd(content.source, &source_st) != 0))
        return fail("Cannot write \"%s\": %s.", shown, strerror(errno));
    if (!S_ISREG(st.st_mode) || st.st_size < content.min_size)
        return fail("\"%s\" no longer holds a saved game (%lld bytes).", shown, (long long)st.st_size);
    // Written in place, the locked file would take the values while the
    // name shows another program's version: nothing is written then.
    int named = fd_names_entry(lock.fd.get(), lock.folder, lock.name.c_str());
    if (named < 0)
        return fail("Cannot read \"%s\": %s; it was left as it was.", shown, strerror(errno));
    if (named == 0) {
        lock.displaced.clear();
        return fail_displaced(lock);
    }
    uint8_t earlier[VALUE_BLOCK_SIZE];
    if (content.block && (seek_fd(fd, VALUE_BLOCK_OFFSET, SEEK_SET) < 0
                          || read_full(fd, earlier, sizeof earlier) != (ssize_t)sizeof earlier))
        return fail("Cannot read \"%s\": %s; it was left as it was.", shown, strerror(errno));
    int unchanged = !content.block ? whole_unchanged(fd, content)
                    : !lock.block_loaded || memcmp(earlier, lock.loaded_block, sizeof earlier) == 0;
    if (unchanged < 0)
        return fail("Cannot read \"%s\": %s; it was left as it was.", shown, strerror(errno));
    if (unchanged == 0) {
        lock.written_by_other = true;
        return fail_displaced(lock);
    }
    const off_t reserve_from = content.block ? VALUE_BLOCK_OFFSET : 0;
    const off_t reserve_length = content.block ? (off_t)VALUE_BLOCK_SIZE : source_st.st_size;
    if (beyond_size_limit(reserve_from + reserve_length)
        || (reserve_length > 0 && retry_interrupted([&] { return file_ops.reserve(fd, reserve_from, reserve_length); }) != 0
            && !reserve_not_offered(errno)))
        return fail("Cannot write \"%s\": %s; it was left as it was.", shown, strerror(errno));

    int written = content.block ? write_block_changes(fd, earlier, content.block) : write_whole(content.source, fd);
    if (written == 0)
        written = sync_fd(fd);
    if (written != 0) {
        int error = errno;
        int undone = content.block ? write_block_changes(fd, content.block, earlier)
                     : content.undo >= 0 ? write_whole(content.undo, fd) : -1;
        if (undone == 0)
            undone = sync_fd(fd);
        if (undone == 0)
            return fail("Cannot write \"%s\": %s; it was put back as it was.", shown, strerror(error));
        switch (holding_now(fd, content, earlier)) {
        case HOLDS_EARLIER:
            return fail("Cannot write \"%s\": %s; it is as it was.", shown, strerror(error));
        case HOLDS_NEW:
            lock.replaced = true;
            note_save_decision(decision);
            return fail("\"%s\" holds the new values, but a step of the save failed (%s), so they may "
                        "not be on disk yet.", shown, strerror(error));
        case HOLDS_NEITHER:
            break;
        }
        lock.damaged = true;
        return fail("Cannot write \"%s\": %s, and what it held could not be put back: it is damaged.",
                    shown, strerror(error));
    }
    // A write by a user without the right clears the set-id bits; the owner may set them again.
    const mode_t set_id = lock.st.st_mode & (S_ISUID | S_ISGID);
    if (set_id && stat_fd(fd, &st) == 0 && (st.st_mode & set_id) != set_id) {
        retry_interrupted([&] { return file_ops.chmod_fd(fd, lock.st.st_mode & 07777); });
        sync_fd(fd);
    }
    note_save_decision(decision);
    return 0;
}
