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
// A Windows copy writes its log beside itself where it may (a build tree,
// an unpacked zip); installed under Program Files it may not, and the log
// goes to the user's state folder, as an installed Linux program's does.
constexpr int LOG_OPEN_FLAGS = O_WRONLY | O_CREAT | O_TRUNC;
constexpr mode_t LOG_MODE = _S_IREAD | _S_IWRITE;
#include <io.h>

#include "platform.h"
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

static std::string log_problem;  // why this run keeps no debug log, or ""

// Says on stderr that this run keeps no debug log, and why: one line.
static void say_no_log(const std::string &why)
{
    log_problem = why + "; this run keeps no debug log.";
    fputs(("charedit: " + printable(log_problem) + "\n").c_str(), stderr);
}

// Opens the log at path, emptied. Returns it, or null with errno set
// (EINVAL: not a regular file, which is neither emptied nor written).
static FILE *open_log_file(const std::string &path)
{
#ifdef _WIN32
    OwnedFd fd(retry_interrupted([&] { return file_ops.open(path.c_str(), LOG_OPEN_FLAGS, LOG_MODE); }));
    struct stat st;
    if (fd.get() < 0 || file_ops.stat_fd(fd.get(), &st) != 0)
        return nullptr;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    _setmode(fd.get(), _O_TEXT);  // a text file there: F1's line ends in CR LF
    FILE *log = _fdopen(fd.get(), "w");
    if (log)
        fd.release();
    return log;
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

#ifdef _WIN32
// Opens the log at path when it is not the file being edited. Returns it,
// or null with why in reason.
static FILE *open_log_at(const std::string &path, std::string &reason)
{
    if (same_file(path.c_str(), save_path)) {
        reason = "\"" + std::string(save_path) + "\" is the file being edited";
        return nullptr;
    }
    FILE *log = open_log_file(path);
    if (!log)
        reason = "cannot open the debug log \"" + path + "\": "
                 + (errno == EINVAL ? std::string("it is not a regular file") : strerror(errno));
    return log;
}

void open_debug_log()
{
    std::string folder = platform_executable_folder();
    std::string reason;
    FILE *log = folder.empty() ? nullptr : open_log_at(join_path(folder, DEBUG_LOG_NAME), reason);
    if (!log) {
        // A folder the program may not write in (Program Files): the user's own.
        const std::string state = user_state_folder();
        if (state.empty())
            reason += std::string(reason.empty() ? "" : ", and ") + "LOCALAPPDATA is not set";
        else if (make_folders(state) != 0)
            reason += std::string(reason.empty() ? "" : ", and ") + "cannot make the folder \"" + state + "\": "
                      + strerror(errno);
        else {
            std::string second;
            log = open_log_at(join_path(state, DEBUG_LOG_NAME), second);
            reason += (reason.empty() ? "" : ", and ") + second;
        }
    }
    if (!log) {
        say_no_log(reason);
        return;
    }
    fflush(stdout);
    _dup2(_fileno(log), _fileno(stdout));
    fclose(log);
}
#else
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
#endif

const std::string &debug_log_problem() { return log_problem; }
