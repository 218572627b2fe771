// A save's path resolved by the program itself, one component at a time
// through descriptors, so that the folder it ends in is the folder each step
// looked at. The kernel's rules for world-writable sticky folders (a link
// followed only when it is the follower's or the folder owner's) apply only
// to the kernel's own path walk; this walk keeps them itself.
#include "path_walk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "path_size.h"

constexpr int MAX_LINKS_FOLLOWED = 40;                 // as the kernel: more is a loop (ELOOP)
constexpr mode_t STICKY_SHARED = S_ISVTX | S_IWOTH;   // a folder where anyone may put a name
constexpr int STEP_FLAGS = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Returns true when an entry owned by owner in the folder dir is one the
// kernel's sticky-folder rules leave alone: dir is world-writable and
// sticky, and owner is neither this user nor dir's owner.
static bool protected_entry(const struct stat &dir, uid_t owner)
{
    return (dir.st_mode & STICKY_SHARED) == STICKY_SHARED && owner != geteuid() && owner != dir.st_uid;
}

bool protected_in_folder(const Folder &folder, uid_t owner)
{
    struct stat dir;
    return fstat(folder.fd.get(), &dir) == 0 && protected_entry(dir, owner);
}

// Appends the components of text to the front of pending (kept reversed, the
// next one last); a text ending in '/' must end in a folder, so "." stands
// for it.
static void push_components(const std::string &text, std::vector<std::string> &pending)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        size_t end = slash == std::string::npos ? text.size() : slash;
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (!text.empty() && text.back() == '/')
        parts.push_back(".");
    for (size_t i = parts.size(); i-- > 0;)
        pending.push_back(parts[i]);
}

// The folder a walk is in: its descriptor (O_PATH) and its full path.
using WalkFolder = Folder;

// Makes at the root folder. Returns 0, or -1 with errno set.
static int walk_from_root(WalkFolder &at)
{
    at.fd.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    at.path = "/";
    return at.fd.get() < 0 ? -1 : 0;
}

// Returns name's full path in the folder at.
static std::string path_in(const WalkFolder &at, const std::string &name)
{
    return at.path == "/" ? "/" + name : at.path + "/" + name;
}

// Opens at's folder for use as a Folder, through the table every
// writer's calls go through (the folder is flushed through it). Returns 0,
// or -1 with errno set.
static int hand_over(const WalkFolder &at, Folder &folder)
{
    int fd = retry_interrupted([&] { return file_ops.open_at(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    if (fd < 0)
        return -1;
    folder.fd.reset(fd);
    folder.path = at.path;
    return 0;
}

int resolve_to_folder(const char *path, Folder &folder, std::string &name, std::string &why)
{
    why.clear();
    std::vector<std::string> pending;
    WalkFolder at;
    if (path[0] == '/') {
        if (walk_from_root(at) != 0)
            return -1;
    } else {
        char *cwd = getcwd(nullptr, 0);
        if (!cwd)
            return -1;
        at.path = cwd;
        free(cwd);
        at.fd.reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (at.fd.get() < 0)
            return -1;
    }
    push_components(path, pending);
    if (pending.empty()) {
        errno = ENOENT;
        return -1;
    }
    // Where a last link that leads nowhere is: the name the path gives, so
    // that a missing save is said to be missing there and a restore does not
    // make it wherever the link points.
    WalkFolder dangling;
    std::string dangling_name;
    int links = 0;
    while (!pending.empty()) {
        const std::string step = pending.back();
        pending.pop_back();
        // The path's last name, or once that was a link, the last of what it leads to.
        const bool last = pending.empty();
        if (step == ".")
            continue;
        if (step == "..") {
            OwnedFd up(openat(at.fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (up.get() < 0)
                return -1;
            at.fd.reset(up.release());
            size_t slash = at.path.rfind('/');
            at.path = slash == 0 ? "/" : at.path.substr(0, slash);
            continue;
        }
        OwnedFd entry(openat(at.fd.get(), step.c_str(), STEP_FLAGS));
        struct stat st;
        if (entry.get() < 0 || fstat(entry.get(), &st) != 0) {
            if (errno != ENOENT)
                return -1;
            if (dangling.fd.get() >= 0 && hand_over(dangling, folder) == 0) {
                name = dangling_name;
            } else if (last && hand_over(at, folder) == 0) {
                name = step;
            } else {
                return -1;
            }
            errno = ENOENT;
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat dir;
            if (fstat(at.fd.get(), &dir) != 0)
                return -1;
            if (protected_entry(dir, st.st_uid)) {
                why = "\"" + path_in(at, step) + "\" is a symbolic link in the sticky folder \"" + at.path
                      + "\" that belongs neither to you nor to the folder's owner; it is not followed "
                        "(protected_symlinks).";
                errno = EACCES;
                return -1;
            }
            if (++links > MAX_LINKS_FOLLOWED) {
                errno = ELOOP;
                return -1;
            }
            std::string target(SAVE_PATH_SIZE, '\0');
            ssize_t length = readlinkat(entry.get(), "", &target[0], target.size());
            if (length < 0)
                return -1;
            if ((size_t)length >= target.size() || length == 0) {
                errno = length == 0 ? ENOENT : ENAMETOOLONG;
                return -1;
            }
            target.resize((size_t)length);
            if (last && dangling.fd.get() < 0) {
                dangling.fd.reset(fcntl(at.fd.get(), F_DUPFD_CLOEXEC, 0));
                dangling.path = at.path;
                dangling_name = step;
            }
            if (target[0] == '/' && walk_from_root(at) != 0)
                return -1;
            push_components(target, pending);
            continue;
        }
        if (last) {
            if (hand_over(at, folder) != 0)
                return -1;
            name = step;
            return 0;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        at.fd.reset(entry.release());
        at.path = path_in(at, step);
        if (at.path.size() >= SAVE_PATH_SIZE) {
            errno = ENAMETOOLONG;
            return -1;
        }
    }
    // The path ends in "." or "..": a folder, never a save.
    errno = EISDIR;
    return -1;
}
