#include "debug_log.h"

#include <allegro.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../backups/state_folder.h"
#include "../savefile/file_io.h"
#include "../savefile/file_ops.h"
#include "../savefile/save_file.h"
#include "../text/printable.h"
#include "shell.h"

#ifdef _WIN32
// A Windows copy runs from wherever it was unpacked and is never installed
// in a prefix: its log always lies beside it.
constexpr const char *PATH_SEPARATORS = "\\/";
#else
constexpr const char *PATH_SEPARATORS = "/";
// CHAREDIT_INSTALL_MARKER, from cmake/packaging.cmake: the desktop entry's
// path relative to the program's folder, present only where it was installed.
#ifndef CHAREDIT_INSTALL_MARKER
#error "CHAREDIT_INSTALL_MARKER must be defined by the build"
#endif
#endif

#ifndef _WIN32
constexpr int LOG_OPEN_FLAGS = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC;  // a FIFO must not block the open
constexpr mode_t LOG_MODE = 0666;                                             // as fopen, less the umask
#endif

// Says on stderr that this run keeps no debug log, and why: one line.
static std::string log_problem;

static void say_no_log(const std::string &why)
{
    log_problem = why + "; this run keeps no debug log.";
    fputs(("charedit: " + printable(why + "; this run keeps no debug log.") + "\n").c_str(), stderr);
}

// Opens the log at path, emptied. Returns it, or null with errno set
// (EINVAL: not a regular file, which is neither emptied nor written).
static FILE *open_log_file(const std::string &path)
{
#ifdef _WIN32
    return fopen(path.c_str(), "w");
#else
    OwnedFd fd(retry_interrupted([&] { return open(path.c_str(), LOG_OPEN_FLAGS, LOG_MODE); }));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0)
        return nullptr;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    if (ftruncate(fd.get(), 0) != 0)
        return nullptr;
    FILE *log = fdopen(fd.get(), "w");
    if (log)
        fd.release();
    return log;
#endif
}

std::string debug_log_folder(const LogPlace &place)
{
    if (!place.installed)
        return place.executable_folder;
    return posix_state_folder(place.state_home, place.home);
}

void open_debug_log()
{
    char executable[SAVE_PATH_SIZE];
    get_executable_name(executable, sizeof executable);
    std::string folder(executable);
    folder.erase(folder.find_last_of(PATH_SEPARATORS) + 1);  // keeps the slash; "" for a bare name
    if (folder.empty())
        folder = "./";

    LogPlace place;
    place.executable_folder = folder;
#ifdef _WIN32
    place.installed = false;
    place.state_home = nullptr;
    place.home = nullptr;
    std::string log_folder = debug_log_folder(place);
#else
    place.installed = access((folder + CHAREDIT_INSTALL_MARKER).c_str(), F_OK) == 0;
    place.state_home = getenv("XDG_STATE_HOME");
    place.home = home_folder();
    std::string log_folder = debug_log_folder(place);
    if (log_folder.empty())
        return;
    if (place.installed && make_folders(log_folder) != 0) {
        say_no_log("cannot make the folder \"" + log_folder + "\" for the debug log: " + strerror(errno));
        return;
    }
#endif

    // Opening the log empties it: were it the save itself (named like it, or
    // a link to it), the save would be lost.
    const std::string log_path = join_path(log_folder, DEBUG_LOG_NAME);
    if (same_file(log_path.c_str(), save_path)) {
        fputs(("charedit: " + printable("\"" + std::string(save_path) + "\" is the file being edited, so this run "
                                        + "keeps no debug log.") + "\n").c_str(), stderr);
        return;
    }
    // Open first and swap descriptors only on success: reopening stdout in
    // place would lose it when the log cannot be created.
    FILE *log = open_log_file(log_path);
    if (!log) {
        const std::string why = errno == EINVAL ? std::string("it is not a regular file") : strerror(errno);
        say_no_log("cannot open the debug log \"" + log_path + "\": " + why);
        return;
    }
    fflush(stdout);
    dup2(fileno(log), fileno(stdout));
    fclose(log);
}

const std::string &debug_log_problem() { return log_problem; }
