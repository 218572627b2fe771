#include "debug_log.h"

#include <allegro.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "../backups/state_folder.h"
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
