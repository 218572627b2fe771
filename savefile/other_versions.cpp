// Other programs' versions: a save tells whether another program replaced
// or wrote into the file while it was under way, puts that version back at
// the name or keeps it under a name of its own, and says so.
#include "other_versions.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "failure.h"
#include "file_io.h"
#include "file_ops.h"
#include "folder.h"
#include "hole_copy.h"
#include "save_decision.h"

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
int whole_unchanged(int fd, const SaveContent &content)
{
    if (content.undo >= 0)
        return same_content(fd, content.undo);
    struct stat st;
    if (stat_fd(fd, &st) != 0)
        return -1;
    return st.st_size == content.started.st_size && same_mtime(st, content.started) ? 1 : 0;
}

// Says that another program put its own file at the name (or wrote into
// the locked file: lock.written_by_other) while this save was under way,
// what the name holds and where that program's version is. Returns -1 with
// errno ESTALE.
int fail_displaced(const SaveLock &lock)
{
    const char *shown = lock.shown.c_str(), *did = lock.written_by_other ? "wrote into" : "replaced";
    if (lock.displaced.empty())
        fail("Another program %s \"%s\" while it was being saved; its version was left in place and "
             "nothing was written.", did, shown);
    else if (lock.replaced)
        fail("\"%s\" holds the new values, but another program %s it while it was being saved; its "
             "version is kept as \"%s/%s\".", shown, did, lock.folder.path.c_str(), lock.displaced.c_str());
    else
        fail("Another program %s \"%s\" while it was being saved; its version is kept as \"%s/%s\" and "
             "nothing was written.", did, shown, lock.folder.path.c_str(), lock.displaced.c_str());
    errno = ESTALE;
    return -1;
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
int put_in_place(SaveLock &lock, TempFile &temp, const FileIdentity &made, const SaveContent &content,
                 uint64_t source_digest)
{
    const Folder &folder = lock.folder;
    const char *name = lock.name.c_str();
    if (retry_interrupted([&] { return file_ops.exchange_at(folder, temp.name.c_str(), name); }) != 0) {
        if (!exchange_not_offered(errno))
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
        return fail("\"%s\" holds the new values, but the file they replaced could not be checked (%s), so "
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
