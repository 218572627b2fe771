#include "shell_words.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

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
// The longest path Windows gives, in UTF-16 units.
constexpr DWORD OWN_PATH_UNITS = 32768;

// Returns the full path of the running program in UTF-8, or "".
static std::string own_path()
{
    std::vector<wchar_t> name(OWN_PATH_UNITS);
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), OWN_PATH_UNITS);
    if (length == 0 || length >= OWN_PATH_UNITS)
        return "";
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(), (int)length, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? (size_t)bytes : 0, '\0');
    if (bytes <= 0 || WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(), (int)length, &out[0], bytes, nullptr, nullptr) != bytes)
        return "";
    return out;
}

// A Windows copy runs from where it was installed or unpacked, which the
// installer does not put on the PATH and no new console starts in: its
// full path is what works pasted.
std::string program_command()
{
    const std::string own = own_path();
    return own.empty() ? PROGRAM_NAME : shell_quoted(own);
}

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
