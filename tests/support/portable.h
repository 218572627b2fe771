// What the tests need from the system that POSIX and Windows spell
// differently. Paths are UTF-8 on both; on Windows they are given to the
// wide calls, as the program does.
#pragma once

#include <string>

// The variable that names the folder where the program keeps its state
// (backups): $XDG_STATE_HOME/charedit, or %LOCALAPPDATA%\charedit.
#ifdef _WIN32
constexpr const char *STATE_HOME_VARIABLE = "LOCALAPPDATA";
#else
constexpr const char *STATE_HOME_VARIABLE = "XDG_STATE_HOME";
#endif

#ifdef _WIN32
// The POSIX calls over the runtime's and the process's environment, which
// both the narrow and the wide getenv and the Win32 calls read.
int setenv(const char *name, const char *value, int overwrite);
int unsetenv(const char *name);

// UTF-8 to UTF-16 and back.
std::wstring wide_path(const std::string &utf8);
std::string utf8_path(const std::wstring &wide);
#endif

// An environment variable as it is when this is made, put back as it was
// (the same value, or unset) when this goes. On Windows it is read from the
// wide environment, as the program reads LOCALAPPDATA: the narrow one
// spells it in the ANSI code page, another folder for a name outside it.
class SavedVariable {
public:
    explicit SavedVariable(const char *name);
    ~SavedVariable();
    SavedVariable(const SavedVariable &) = delete;
    SavedVariable &operator=(const SavedVariable &) = delete;

private:
    std::string name_;
    std::string value_;
    bool was_set_;
};

#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

#ifndef O_BINARY
#define O_BINARY 0  // POSIX descriptors never translate line ends
#endif

// Why a test that needs a symbolic link is skipped where none can be made.
extern const char *const NO_SYMLINKS;

// Why a test whose game saves by renaming its file over the save is skipped
// on Windows: the program's fault that it names (the rename is refused).
extern const char *const GAME_RENAME_REFUSED;

// Set by game_renames when a rename failed; a test clears it first.
extern bool game_rename_refused;

// A game's save: its new version renamed from from over to. Returns 0, or
// -1 with game_rename_refused set.
int game_renames(const std::string &from, const std::string &to);

// After a save during which a game renamed its version in: on Windows a
// refused rename skips the test with GAME_RENAME_REFUSED, elsewhere it fails.
#ifdef _WIN32
#define CHECK_GAME_RENAME() \
    if (game_rename_refused) \
        GTEST_SKIP() << GAME_RENAME_REFUSED
#else
#define CHECK_GAME_RENAME() ASSERT_FALSE(game_rename_refused) << "the game's rename failed"
#endif

// The last part of path: after the last "/" (or "\\" on Windows).
std::string base_name(const std::string &path);

// Makes the folder path, private to the user (0700 where there are modes).
// Returns 0, or -1 with errno set.
int make_folder(const std::string &path);

// Makes a symbolic link at path to target (a file; relative to the link's
// folder). Returns 0, or -1 with errno set: EPERM where the user may not
// make links (Windows without the privilege or developer mode).
int make_symlink(const std::string &target, const std::string &path);

// Makes a second name, path, for the file at existing (link). Returns 0, or
// -1 with errno set.
int make_hard_link(const std::string &existing, const std::string &path);

// Makes a FIFO at path. Returns 0, or -1 with errno set (ENOSYS on Windows,
// which has none in folders).
int make_fifo(const std::string &path);

// Fills st for path itself, not what a link names (lstat): on Windows type,
// size, read-only bit, link count, times to the second and the file index
// (folded to the runtime's 16 bits) as st_ino. Returns 0,
// or -1 with errno set.
int entry_status(const std::string &path, struct stat *st);

// Puts the file at from at to, replacing what is there (rename; on Windows
// MoveFileExW with MOVEFILE_REPLACE_EXISTING). Returns 0, or -1.
int rename_over(const std::string &from, const std::string &to);

// The path that the open descriptor fd names, as the tests write paths;
// "" when unknown.
std::string path_of_fd(int fd);

// The file's number and its modification and change times, to the
// nanosecond where the system keeps them (on Windows to 100 ns): equal only
// while the file is not touched. "" when there is no file.
std::string change_stamp(const std::string &path);

// True when something (a file, folder or link, whatever it names) is at path.
bool entry_exists(const std::string &path);

// Removes the file at path, a name of any length. Returns 0, or -1 with errno set.
int remove_file(const std::string &path);

// Sets the access and change times of path itself (never what a link
// names) to age seconds ago. Returns 0, or -1 with errno set.
int set_age(const std::string &path, time_t age);

// Runs work on a thread of its own until join(), where std::thread is
// missing (the MinGW compiler's win32 thread model).
class Thread {
public:
    explicit Thread(std::function<void()> work);
    ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;
    void join();

private:
    std::function<void()> work_;
    void *handle_ = nullptr;
};

// Sleeps for ms milliseconds.
void sleep_ms_for_test(int ms);
