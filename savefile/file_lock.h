// One run at a time saves a file: every run that changes a save holds an
// exclusive lock on it from before it reads the file until its write is done,
// so two runs never write a stale copy over each other's change.
#pragma once

#include <string>
#include <sys/stat.h>

#include "file_io.h"

constexpr int SAVE_LOCK_WAIT_MS = 10000;  // how long a second run waits for the first
constexpr int SAVE_LOCK_POLL_MS = 20;     // between two tries while it waits

// The open, locked save and what it was when locked. The lock goes when the
// descriptor closes, that is when the SaveLock goes out of scope.
struct SaveLock {
    OwnedFd fd;  // read-only
    struct stat st;
};

// Opens the file at path (links followed) and locks it exclusively, waiting
// up to wait_ms for another run to let go; when the path was replaced
// meanwhile, the file it names now is opened and locked instead. Returns 0
// with lock holding the descriptor, or -1 with the reason in
// save_failure_text() and errno set: ENOENT when there is no file,
// EWOULDBLOCK when another run kept it locked for wait_ms.
int lock_save_file(const char *path, SaveLock &lock, int wait_ms = SAVE_LOCK_WAIT_MS);

// Called once when a lock wait starts, with lock_holder_text of the file
// (possibly empty); null: nothing is said.
extern void (*lock_wait_notice)(const std::string &holder);

// Who holds the lock on fd, as far as the system tells: "another charedit
// run (process N)", "another program (process N, NAME)", or "".
std::string lock_holder_text(int fd);

// The platform's part (file_ops.cpp, file_ops_windows.cpp):

// Opens path read-only for locking, shared with every other opener (the save
// replaces it while it is open), without blocking on a FIFO. Returns the
// descriptor, or -1 with errno set.
int open_for_lock(const char *path);

// Tries once to take the exclusive lock on fd. Returns 0, or -1 with errno
// set: EWOULDBLOCK while another descriptor holds it.
int try_lock_exclusive(int fd);

// Returns true when path (links followed) names the file open on fd.
bool fd_names_path(int fd, const char *path);

// Sleeps for about ms milliseconds.
void sleep_ms(int ms);
