// Saves by path, without the transaction's lock: the tests drive the
// durable replace through these.
#include "support/saves_by_path.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "savefile/failure.h"
#include "savefile/file_lock.h"
#include "savefile/file_ops.h"
#include "savefile/hole_copy.h"
#include "savefile/save_decision.h"
#include "savefile/save_file.h"
#include "savefile/durable_replace.h"
#include "savefile/temp_beside.h"

// SAVE_NOT_DONE decisions record why nothing was written when the file already matched.
constexpr SaveDecision VALUES_HELD = {SAVE_NOT_DONE, "the file already holds these values"};
constexpr SaveDecision CONTENT_HELD = {SAVE_NOT_DONE, "the file already holds this content"};

int write_back_values()
{
    // Recording NOT_SAVED first means any early failure below leaves that as the last decision.
    note_save_decision(NOT_SAVED);
    SaveLock target;
    if (open_save_unlocked(save_path, target) != 0)
        return -1;
    // The size is checked before anything touches the folder, so a file that is too short causes
    // no cleanup and no write.
    if (target.st.st_size < MIN_SAVE_SIZE)
        return fail("\"%s\" is too short to be a saved game: it has %lld bytes, and at least %lld are "
                    "needed.", save_path, (long long)target.st.st_size, (long long)MIN_SAVE_SIZE);
    remove_leftovers_beside(target.folder, target.name);
    // A save that changes nothing touches nothing: no new file, no write, the times stay.
    int held = stored_block_equals(target.fd.get(), value_block);
    if (held < 0)
        return fail("Cannot read \"%s\": %s.", save_path, strerror(errno));
    if (held) {
        note_save_decision(VALUES_HELD);
        return 0;
    }
    return write_back_locked(target);
}

int replace_file_content(const char *path, const char *source_path)
{
    note_save_decision(NOT_SAVED);
    SaveLock target;
    if (open_save_unlocked(path, target) != 0)
        return -1;
    remove_leftovers_beside(target.folder, target.name);
    struct stat source_st;
    OwnedFd source(open_regular_file(source_path, &source_st, 0));
    if (source.get() < 0)
        return -1;
    // Files of different sizes cannot match, so they are not read. Only files of equal size are
    // compared byte by byte.
    int held = target.st.st_size != source_st.st_size ? 0 : same_bytes(target.fd.get(), source.get());
    if (held < 0)
        return fail("Cannot read \"%s\" or \"%s\": %s.", path, source_path, strerror(errno));
    if (held) {
        note_save_decision(CONTENT_HELD);
        return 0;
    }
    // This is reached only when the content differs, and the target is still open from
    // open_save_unlocked.
    return replace_content_locked(target, source.get(), -1);
}
