// The user's state folder, where charedit keeps what is the user's own
// (backups, the installed program's debug log): one place, whatever runs it.
#pragma once

#include <string>

// Returns STATE/charedit, where STATE is state_home when it is absolute,
// else home/.local/state (XDG rules: a relative value is ignored); "" when
// neither is usable.
std::string posix_state_folder(const char *state_home, const char *home);

// Returns LOCAL\charedit for an absolute local_app_data (%LOCALAPPDATA%);
// "" otherwise.
std::string windows_state_folder(const char *local_app_data);

// Returns this platform's state folder from the environment (the two
// functions above); "" when the environment names none.
std::string user_state_folder();

// Returns folder/name with exactly one separator between them.
std::string join_path(std::string folder, const char *name);

// Makes folder and its missing parents, each private to the user (0700),
// like mkdir -p. Returns 0, or -1 with errno set when a part is missing and
// cannot be made, or is not a folder.
int make_folders(const std::string &folder);

#ifndef _WIN32
// Returns $HOME, or the home folder of the password entry when it is unset.
const char *home_folder();
#endif
