// Commands that messages suggest, written so that they work pasted into the
// shell of the platform: every word quoted for it.
#pragma once

#include <string>
#include <vector>

// How a word is quoted.
enum ShellKind {
    POSIX_SHELL,  // sh, bash: single quotes, a quote inside as '\''
    WINDOWS_CMD,  // cmd.exe: double quotes, a % outside them as ^%
};

// The shell of the platform this program is built for.
#ifdef _WIN32
constexpr ShellKind NATIVE_SHELL = WINDOWS_CMD;
#else
constexpr ShellKind NATIVE_SHELL = POSIX_SHELL;
#endif

// Returns word quoted for kind, so that the shell hands it to the program
// exactly as it is ('' or "" for an empty word). Words made only of
// characters no shell treats specially stay bare.
std::string shell_quoted(const std::string &word, ShellKind kind = NATIVE_SHELL);

// Returns words quoted and joined by spaces.
std::string shell_command(const std::vector<std::string> &words, ShellKind kind = NATIVE_SHELL);

// Returns the command that runs this program: on POSIX "charedit" where
// that name finds this very program on the PATH, else (and on Windows
// always) its full path, quoted.
std::string program_command();

// Returns the command that makes the file at path writable for its owner
// (chmod u+w, or attrib -r on Windows), quoted.
std::string make_writable_command(const std::string &path);
