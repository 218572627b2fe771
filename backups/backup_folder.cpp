#include "backup_folder.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

#include "../savefile/file_ops.h"
#include "state_folder.h"

#ifndef O_DIRECTORY
#define O_DIRECTORY 0  // Windows: the table's open of a folder checks that itself
#endif

constexpr mode_t PRIVATE_FILE_MODE = 0600;   // backups are the user's own
constexpr int FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY;
constexpr int TEMP_NAME_TRIES = 100;         // names already taken before giving up
constexpr size_t TEMP_RANDOM_LENGTH = 6;
constexpr const char TEMP_NAME_CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

int open_folder(const std::string &path, bool make, Folder &out)
{
    // Made only when missing: a link in its place, even one that leads
    // nowhere, is said to be a link rather than made through.
    int fd = folder_ops.open_path(path.c_str());
    if (fd < 0 && errno == ENOENT && make && make_folders(path) == 0)
        fd = folder_ops.open_path(path.c_str());
    if (fd < 0)
        return -1;
    out.fd.reset(fd);
    out.path = path;
    return 0;
}

int open_folder_at(const Folder &parent, const char *name, bool make, Folder &out)
{
    if (make && folder_ops.make_folder_at(parent, name) != 0 && errno != EEXIST)
        return -1;
    int fd = folder_ops.open_at(parent, name, FOLDER_OPEN_FLAGS, 0);
    if (fd < 0)
        return -1;
    out.fd.reset(fd);
    out.path = join_path(parent.path, name);
    return 0;
}

int make_temp_at(const Folder &folder, const char *prefix, std::string &out)
{
    static unsigned long counter = 0;
    for (int attempt = 0; attempt < TEMP_NAME_TRIES; attempt++) {
        // Unique enough between runs and calls; O_EXCL settles any clash.
        unsigned long long now = (unsigned long long)std::chrono::system_clock::now().time_since_epoch().count();
        unsigned long long seed = now * 2654435761ULL ^ (unsigned long long)getpid() << 20 ^ ++counter * 40503ULL;
        std::string name = prefix;
        for (size_t i = 0; i < TEMP_RANDOM_LENGTH; i++) {
            name += TEMP_NAME_CHARACTERS[seed % (sizeof TEMP_NAME_CHARACTERS - 1)];
            seed /= sizeof TEMP_NAME_CHARACTERS - 1;
        }
        int fd = folder_ops.open_at(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL, PRIVATE_FILE_MODE);
        if (fd >= 0) {
            out = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}
