#include "debug_log.h"

#include <allegro.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <pwd.h>
#endif

#include "../savefile/file_ops.h"
#include "../savefile/save_file.h"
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

constexpr const char *STATE_FOLDER_IN_HOME = ".local/state";  // XDG default for XDG_STATE_HOME
constexpr const char *LOG_FOLDER_NAME = "charedit";
constexpr mode_t LOG_FOLDER_MODE = 0700;  // the log is the user's own

// Returns true for a non-empty path that starts at the root.
static bool is_absolute(const char *path)
{
    return path && path[0] == '/';
}

// Returns folder/name with exactly one slash between them.
static std::string join_path(std::string folder, const char *name)
{
    while (folder.size() > 1 && strchr(PATH_SEPARATORS, folder.back()))
        folder.pop_back();
    if (folder != "/")
        folder += '/';
    return folder + name;
}

std::string debug_log_folder(const LogPlace &place)
{
    if (!place.installed)
        return place.executable_folder;
    // Relative values are invalid under the XDG rules and are ignored.
    if (is_absolute(place.state_home))
        return join_path(place.state_home, LOG_FOLDER_NAME);
    if (is_absolute(place.home))
        return join_path(join_path(place.home, STATE_FOLDER_IN_HOME), LOG_FOLDER_NAME);
    return "";
}

#ifndef _WIN32
// Makes folder and its missing parents, like mkdir -p. Returns 0, or -1
// when a part is missing and cannot be made, or is not a folder.
static int make_folders(const std::string &folder)
{
    for (size_t end = 1; end <= folder.size(); ++end) {
        if (end < folder.size() && folder[end] != '/')
            continue;
        std::string part = folder.substr(0, end);
        struct stat st;
        if (mkdir(part.c_str(), LOG_FOLDER_MODE) != 0
            && (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            return -1;
    }
    return 0;
}

// Returns $HOME, or the home folder of the password entry when it is unset.
static const char *home_folder()
{
    const char *home = getenv("HOME");
    if (home && *home)
        return home;
    const passwd *entry = getpwuid(getuid());
    return entry ? entry->pw_dir : nullptr;
}
#endif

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
    if (log_folder.empty() || (place.installed && make_folders(log_folder) != 0))
        return;
#endif

    // Opening the log empties it: were it the save itself (named like it, or
    // a link to it), the save would be lost.
    const std::string log_path = join_path(log_folder, DEBUG_LOG_NAME);
    if (same_file(log_path.c_str(), save_path)) {
        fprintf(stderr, "charedit: \"%s\" is the file being edited, so this run keeps no debug log.\n",
                save_path);
        return;
    }
    // Open first and swap descriptors only on success: reopening stdout in
    // place would lose it when the log cannot be created.
    FILE *log = fopen(log_path.c_str(), "w");
    if (!log)
        return;
    fflush(stdout);
    dup2(fileno(log), fileno(stdout));
    fclose(log);
}
