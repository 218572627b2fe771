#include "shell_words.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

constexpr const char *PROGRAM_NAME = "charedit";
// Characters that each shell reads as nothing but themselves. cmd.exe
// paths are always quoted: some commands (attrib) read a "/" as a switch.
constexpr const char *POSIX_PLAIN_CHARACTERS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.,/+:@";
constexpr const char *CMD_PLAIN_CHARACTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.,+@";

std::string shell_quoted(const std::string &word, ShellKind kind)
{
    const char *plain = kind == POSIX_SHELL ? POSIX_PLAIN_CHARACTERS : CMD_PLAIN_CHARACTERS;
    if (!word.empty() && word.find_first_not_of(plain) == std::string::npos)
        return word;
    std::string out;
    if (kind == POSIX_SHELL) {
        out = "'";
        for (char c : word)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    // cmd.exe expands %NAME% even inside double quotes; outside them ^
    // takes the % literally. A path holds no double quote.
    out = "\"";
    for (char c : word)
        out += c == '%' ? std::string("\"^%\"") : std::string(1, c);
    return out + "\"";
}

std::string shell_command(const std::vector<std::string> &words, ShellKind kind)
{
    std::string out;
    for (const std::string &word : words)
        out += (out.empty() ? "" : " ") + shell_quoted(word, kind);
    return out;
}

#ifdef _WIN32
// A Windows copy runs from wherever it was unpacked; its folder is the one
// the user opens it from, so the name alone is what they type.
std::string program_command() { return PROGRAM_NAME; }

std::string make_writable_command(const std::string &path)
{
    std::string native = path;  // attrib takes no "/" in a path
    for (char &c : native)
        c = c == '/' ? '\\' : c;
    return "attrib -r " + shell_quoted(native);
}
#else
// Returns the full path of the running program, or "".
static std::string own_path()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, (size_t)length) : std::string();
}

// Returns the file the PATH finds for name, resolved, or "".
static std::string found_on_path(const char *name)
{
    const char *path = getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string folder = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (folder.empty() || folder[0] != '/')
            continue;  // a relative entry depends on where the command is pasted
        const std::string candidate = folder + "/" + name;
        char resolved[PATH_MAX];
        if (access(candidate.c_str(), X_OK) == 0 && realpath(candidate.c_str(), resolved))
            return resolved;
    }
    return "";
}

std::string program_command()
{
    const std::string own = own_path();
    if (own.empty() || found_on_path(PROGRAM_NAME) == own)
        return PROGRAM_NAME;
    return shell_quoted(own);
}

std::string make_writable_command(const std::string &path) { return "chmod u+w " + shell_quoted(path); }
#endif
