// The durable replace: how a save reaches the disk. A new file beside the
// old one gets the content and every property of the old one and is renamed
// over it; where that would change what the user relies on, the decision
// table (save_decision.cpp) sends the save to an in-place write instead.
#include "durable_replace.h"
#include "save_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "failure.h"
#include "file_io.h"
#include "file_lock.h"
#include "file_ops.h"
#include "file_properties.h"
#include "folder.h"
#include "hole_copy.h"
#include "in_place_write.h"
#include "other_versions.h"
#include "save_decision.h"
#include "temp_beside.h"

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
        return fail(message, shown, strerror(error));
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
        return fail("Cannot save \"%s\": %s.", shown, strerror(errno));
    if (written < content.min_size)
        return fail("\"%s\" shrank to %lld bytes while it was open; it was left as it is.", shown, written);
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
        return fail("Cannot save \"%s\": %s.", shown, strerror(errno));
    save_step(STEP_BEFORE_REPLACE);
    if (put_in_place(lock, temp, made, content, source_digest) != 0) {
        if (lock.replaced)
            note_save_decision(decide_save_method(STAGE_RENAMED, st, 0));
        if (temp.kept || errno == ESTALE)
            return -1;
        return cannot(STAGE_RENAME, "Cannot save \"%s\": %s.");
    }
    note_save_decision(decide_save_method(STAGE_RENAMED, st, 0));
    if (sync_save_folder(lock.folder) != 0) {
        // Past the point of no return: the name holds the new file.
        lock.replaced = true;
        return fail("\"%s\" holds the new values, but its folder could not be flushed to disk (%s), so a "
                    "crash could still undo the save.", shown, strerror(errno));
    }
    return 0;
}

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
    note_save_decision(NOT_SAVED);
    lock.displaced.clear();
    lock.damaged = lock.replaced = lock.written_by_other = false;
    uint8_t block[VALUE_BLOCK_SIZE];
    encode_value_block(value_block, block);
    // As it is now: other programs than ours may have changed it meanwhile.
    // A file cut meanwhile is refused by the copy's and the in-place write's size checks.
    if (stat_fd(lock.fd.get(), &lock.st) != 0)
        return fail("Cannot read \"%s\": %s.", lock.shown.c_str(), strerror(errno));
    // Replacing would succeed in a writable folder; a read-only file says "do not change me".
    if (check_writable(lock) != 0)
        return fail("Cannot save \"%s\": %s.", lock.shown.c_str(), strerror(errno));
    return save_over(lock, {lock.fd.get(), block, MIN_SAVE_SIZE, -1, lock.st});
}

int replace_content_locked(SaveLock &lock, int source, int undo)
{
    note_save_decision(NOT_SAVED);
    lock.displaced.clear();
    lock.damaged = lock.replaced = lock.written_by_other = false;
    const struct stat started = lock.st;
    if (stat_fd(lock.fd.get(), &lock.st) != 0)
        return fail("Cannot read \"%s\": %s.", lock.shown.c_str(), strerror(errno));
    if (check_writable(lock) != 0)
        return fail("Cannot write \"%s\": %s.", lock.shown.c_str(), strerror(errno));
    return save_over(lock, {source, nullptr, 0, undo, started});
}
