#include "state_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>

#include "../savefile/file_ops.h"
#else
#include <pwd.h>
#endif

constexpr const char *STATE_FOLDER_IN_HOME = ".local/state";  // XDG default for XDG_STATE_HOME
constexpr const char *STATE_FOLDER_NAME = "charedit";
constexpr mode_t PRIVATE_FOLDER_MODE = 0700;  // backups and the log are the user's own
#ifdef _WIN32
constexpr const char *PATH_SEPARATORS = "\\/";
constexpr char PATH_SEPARATOR = '\\';  // as the folders of %LOCALAPPDATA% are written
#else
constexpr const char *PATH_SEPARATORS = "/";
constexpr char PATH_SEPARATOR = '/';
#endif

// Returns true for a path that starts at the root ("/x").
static bool is_absolute_posix(const char *path)
{
    return path && path[0] == '/';
}

// Returns true for "C:\x", "C:/x" or "\\server\x".
static bool is_absolute_windows(const char *path)
{
    if (!path || !path[0])
        return false;
    bool drive = ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':'
                 && (path[2] == '\\' || path[2] == '/');
    return drive || (path[0] == '\\' && path[1] == '\\');
}

std::string join_path(std::string folder, const char *name)
{
    while (folder.size() > 1 && strchr(PATH_SEPARATORS, folder.back()))
        folder.pop_back();
    if (folder.size() != 1 || !strchr(PATH_SEPARATORS, folder[0]))
        folder += PATH_SEPARATOR;
    return folder + name;
}

std::string posix_state_folder(const char *state_home, const char *home)
{
    if (is_absolute_posix(state_home))
        return join_path(state_home, STATE_FOLDER_NAME);
    if (is_absolute_posix(home))
        return join_path(join_path(home, STATE_FOLDER_IN_HOME), STATE_FOLDER_NAME);
    return "";
}

std::string windows_state_folder(const char *local_app_data)
{
    if (!is_absolute_windows(local_app_data))
        return "";
    std::string folder = local_app_data;
    while (folder.size() > 3 && strchr("\\/", folder.back()))
        folder.pop_back();
    if (!strchr("\\/", folder.back()))
        folder += '\\';
    return folder + STATE_FOLDER_NAME;
}

#ifdef _WIN32
// Returns %LOCALAPPDATA% as UTF-8, read wide: the narrow environment holds
// a user name outside the ANSI code page as question marks or a "best fit"
// (Lukasz for Łukasz), another folder. "" when unset or not convertible.
static std::string local_app_data()
{
    const wchar_t *wide = _wgetenv(L"LOCALAPPDATA");
    std::string text;
    if (!wide || !utf8_from_wide(wide, wcslen(wide), text))
        return "";
    return text;
}
#endif

std::string user_state_folder()
{
#ifdef _WIN32
    const std::string local = local_app_data();
    return windows_state_folder(local.empty() ? nullptr : local.c_str());
#else
    return posix_state_folder(getenv("XDG_STATE_HOME"), home_folder());
#endif
}

// mkdir with the private mode where the platform has modes.
static int make_folder(const char *path)
{
#ifdef _WIN32
    return create_folder(path);
#else
    return mkdir(path, PRIVATE_FOLDER_MODE);
#endif
}

// stat() with the platform's wide calls where it has them.
static int status_of(const char *path, struct stat *st)
{
#ifdef _WIN32
    return stat_path(path, st);
#else
    return stat(path, st);
#endif
}

int make_folders(const std::string &folder)
{
    struct stat existing;
    if (status_of(folder.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return 0;  // the usual case, in one call
    for (size_t end = 1; end <= folder.size(); ++end) {
        if (end < folder.size() && !strchr(PATH_SEPARATORS, folder[end]))
            continue;
        std::string part = folder.substr(0, end);
        if (part.back() == ':' || strchr(PATH_SEPARATORS, part.back()))
            continue;  // a drive ("C:") or a doubled separator: nothing to make
        struct stat st;
        if (make_folder(part.c_str()) != 0) {
            int saved = errno;
            if (status_of(part.c_str(), &st) != 0) {
                errno = saved;
                return -1;
            }
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return -1;
            }
        }
    }
    return 0;
}

#ifndef _WIN32
const char *home_folder()
{
    const char *home = getenv("HOME");
    if (home && *home)
        return home;
    const passwd *entry = getpwuid(getuid());
    return entry ? entry->pw_dir : nullptr;
}
#endif
