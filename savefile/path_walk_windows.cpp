// The path walk's Windows half: the full path resolved to a folder and a
// name (Windows has no sticky folders).
#include "path_walk.h"

#include <cerrno>
#include <cstring>

#include "folder.h"
#include "path_size.h"

// Windows has no links to follow here: the full path splits at its last
// '/' into the folder and the name; a missing file is named in its folder.
int resolve_to_folder(const char *path, Folder &folder, std::string &name, std::string &why)
{
    why.clear();
    char resolved[SAVE_PATH_SIZE];
    std::string full;
    if (realpath(path, resolved)) {
        full = resolved;
    } else {
        int saved = errno;
        const std::string given = path;
        size_t slash = given.find_last_of("\\/");
        std::string part = slash == std::string::npos ? "." : slash == 0 ? "/" : given.substr(0, slash);
        std::string last = slash == std::string::npos ? given : given.substr(slash + 1);
        if (saved != ENOENT || last.empty() || last == "." || last == ".." || !realpath(part.c_str(), resolved)) {
            errno = saved;
            return -1;
        }
        full = std::string(resolved) + (resolved[strlen(resolved) - 1] == '/' ? "" : "/") + last;
        saved = ENOENT;
        size_t cut = full.rfind('/');
        if (open_save_folder(cut == 0 ? "/" : full.substr(0, cut), folder) != 0)
            return -1;
        name = full.substr(cut + 1);
        errno = saved;
        return -1;
    }
    size_t cut = full.rfind('/');
    if (open_save_folder(cut == 0 ? "/" : full.substr(0, cut), folder) != 0)
        return -1;
    name = full.substr(cut + 1);
    return 0;
}

// No sticky folders on Windows.
bool protected_in_folder(const Folder &, uid_t) { return false; }
