// Where the debug log goes. Run from its build tree (or a copy of the
// program anywhere else) the log lies beside the executable; an installed
// program must not write into system folders, so it keeps the log in the
// user's state folder instead.
#pragma once

#include <string>

// What the choice depends on, gathered by open_debug_log().
struct LogPlace {
    std::string executable_folder;  // folder of the running program
    bool installed;                 // the program sits in an install prefix's bin/
    const char *state_home;         // $XDG_STATE_HOME, or null
    const char *home;               // $HOME (or the user's home folder), or null
};

// Returns the log's folder: executable_folder, or when installed STATE/charedit
// (STATE: absolute state_home, else home/.local/state); "" if neither is usable.
std::string debug_log_folder(const LogPlace &place);

