// One run at a time saves a file: every run that changes a save holds an
// exclusive lock on it from before it reads the file until its write is done,
// so two runs never write a stale copy over each other's change.
#pragma once

#include <string>
#include <sys/stat.h>

#include "folder.h"
#include "save_layout.h"

constexpr int SAVE_LOCK_WAIT_MS = 10000;  // how long a second run waits for the first
constexpr int SAVE_LOCK_POLL_MS = 20;     // between two tries while it waits

// The save a run works on: its path resolved once (links followed) to a
// folder and a name, the folder open, and the file open and locked relative
// to it. Every later step reads, writes and replaces through these
// descriptors; none opens the path again. The lock goes when fd closes,
// that is when the SaveLock goes out of scope.
struct SaveLock {
    std::string shown;     // the path as given, for messages
    Folder folder;         // the folder the path leads to
    std::string name;      // the file's name in folder
    std::string resolved;  // folder's path and name: the file's full path, for its backups
    OwnedFd fd;            // read-write where this user may write the file, else read-only
    bool writable = false;
    struct stat st;        // the file when it was locked
    // Set by a save that failed because another program put a file at the
    // name meanwhile: the name in folder that now holds that program's
    // version ("" when it was put back at the name).
    std::string displaced;
    // Set with displaced, or alone when that version stayed at the name: the
    // other program wrote into the locked file rather than put a file at its name.
    bool written_by_other = false;
    // Set by an in-place write that failed part way and could not put the
    // earlier content back: the file is damaged.
    bool damaged = false;
    // Set by a save that failed after its point of no return (the exchange,
    // the rename, the first byte written in place): the file at the name
    // holds the new content, and the version it replaced must stay kept.
    bool replaced = false;
    // The value block as the save loaded it under the lock (load_locked_save):
    // a block found otherwise when the save writes was changed by another program.
    bool block_loaded = false;
    uint8_t loaded_block[VALUE_BLOCK_SIZE];
};

// Resolves path once (links followed, each as the kernel's sticky-folder
// rule allows) into lock's shown, folder, name and resolved, without opening
// the file. Returns 0, or -1 with the reason in failure_text() and
// errno set: ENOENT when there is no file (folder, name and resolved then
// say where it would be, when its folder exists), EACCES for a link not
// followed.
int resolve_save(const char *path, SaveLock &lock);

// Returns true when a save may change the locked file, st as it is now:
// this user may write it and its mode lets someone write it. A mode that
// lets no one says "do not change me", to root too, who may write anything.
bool may_change(const SaveLock &lock, const struct stat &st);

// Gives to a copy of the resolution of from (shown, folder, name, resolved),
// with no file open, so that another step of the run works on the same
// folder without resolving the path again. Returns 0, or -1 with errno set.
int copy_resolution(const SaveLock &from, SaveLock &to);

// Opens the file that lock's resolution names and locks it exclusively,
// waiting up to wait_ms for another run to let go; when the name was given
// to another file meanwhile, that file is opened and locked instead. A
// regular file in a world-writable sticky folder that belongs neither to
// this user nor to the folder's owner is refused (EACCES), as the kernel's
// sticky-folder rule refuses it to a new file's open. Returns 0 with lock
// filled, or -1 with the reason in failure_text() and errno set (as
// lock_save_file).
int lock_resolved_save(SaveLock &lock, int wait_ms = SAVE_LOCK_WAIT_MS);

// Opens the file at path (links followed) and locks it exclusively, waiting
// up to wait_ms for another run to let go; when the name was given to
// another file meanwhile, that file is opened and locked instead. Returns 0
// with lock filled, or -1 with the reason in failure_text() and errno
// set: ENOENT when there is no file (lock's folder and name then say where
// it would be, when its folder exists), EWOULDBLOCK when another run or
// program kept it locked for wait_ms, EACCES where a sticky folder's rule
// refuses a link or the file. resolve_save, then lock_resolved_save.
int lock_save_file(const char *path, SaveLock &lock, int wait_ms = SAVE_LOCK_WAIT_MS);

// The same resolve and open without taking the lock, for a write-back that
// holds none (tests, the benchmark). Returns 0, or -1 as lock_save_file.
int open_save_unlocked(const char *path, SaveLock &lock);

// Returns who holds a lock on the file open on fd, where the system tells
// it: "another charedit run (process 1234)" when the holder's executable is
// charedit, "another program (process 1234, game)" for any other (its name
// as it is: print it through printable()); "" when it is not known.
std::string lock_holder_text(int fd);

// Called once when a wait for a save's lock begins, with lock_holder_text
// of the file (maybe ""); null by default. The window uses it to say why it
// waits.
extern void (*lock_wait_notice)(const std::string &holder);

// Asked between the tries of a wait for a save's lock; null by default.
// When it returns true the wait ends at once: the lock is not taken and
// lock_save_file fails with errno EINTR. The window uses it to end at a
// signal instead of after the wait.
extern bool (*lock_wait_given_up)();

// The platform's half (file_lock_posix.cpp, file_lock_windows.cpp):

// Opens name in folder for locking, read-write when write is set, shared
// with every other opener (the save replaces it while it is open), without
// blocking on a FIFO and without following a link. Returns the descriptor,
// or -1 with errno set.
int open_for_lock(const Folder &folder, const char *name, bool write);

// Tries once to take the exclusive lock on fd. Returns 0, or -1 with errno
// set: EWOULDBLOCK while another descriptor holds it.
int try_lock_exclusive(int fd);

// Returns 1 when name in folder (not followed) is the file open on fd, 0
// when it is another file or none, or -1 with errno set when either cannot
// be read.
int fd_names_entry(int fd, const Folder &folder, const char *name);

// What tells one file from another: device and inode (POSIX), volume and
// file index (Windows, whose stat has no inode).
struct FileIdentity {
    unsigned long long volume = 0, index = 0;
    bool operator==(const FileIdentity &other) const { return volume == other.volume && index == other.index; }
};

// Fills id for the file open on fd. Returns 0, or -1 with errno set.
int identity_of_fd(int fd, FileIdentity *id);

// Fills id for name in folder (not followed). Returns 0, or -1 with errno
// set (ENOENT: there is none).
int identity_at(const Folder &folder, const char *name, FileIdentity *id);

// Returns the process id and name of a lock's holder on the file open on
// fd, the name whole (any byte but the system's own end of line kept), and
// in charedit whether the holder's executable is this program; false when
// the system does not tell.
bool lock_holder_of(int fd, long *pid, std::string *program, bool *charedit);

// Sleeps for about ms milliseconds.
void sleep_ms(int ms);
