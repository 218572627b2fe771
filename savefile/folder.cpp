#include "folder.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

constexpr mode_t PRIVATE_FILE_MODE = 0600;  // private until it has what it must carry
constexpr int TEMP_NAME_TRIES = 100;        // taken names stepped over before giving up
constexpr const char TEMP_NAME_CHARACTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;


int open_save_folder(const std::string &path, Folder &out)
{
#ifdef _WIN32
    out.fd.reset(-1);  // Windows works by the folder's path
#else
    int fd = open_path(path.c_str(), FOLDER_OPEN_FLAGS);
    if (fd < 0)
        return -1;
    out.fd.reset(fd);
#endif
    out.path = path;
    return 0;
}

int copy_save_folder(const Folder &from, Folder &to)
{
#ifdef _WIN32
    to.fd.reset(-1);
#else
    int fd = fcntl(from.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    to.fd.reset(fd);
#endif
    to.path = from.path;
    return 0;
}

int sync_save_folder(const Folder &folder)
{
#ifdef _WIN32
    return sync_folder(folder.path);
#else
    if (sync_fd(folder.fd.get()) != 0 && errno != EINVAL && errno != EROFS)
        return -1;
    return 0;
#endif
}

int open_folder_unfollowed(const std::string &path, Folder &out)
{
    int fd = open_path(path.c_str(), FOLDER_OPEN_FLAGS | O_NOFOLLOW);
#ifndef _WIN32
    // The kernel says ENOTDIR for a folder's open that meets a link; the
    // message says that the link is not followed.
    struct stat st;
    if (fd < 0 && errno == ENOTDIR && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        errno = ELOOP;
#endif
    if (fd < 0)
        return -1;
    out.fd.reset(fd);
    out.path = path;
    return 0;
}

// Returns TEMP_RANDOM_LENGTH letters or digits, different at each call.
static std::string random_part()
{
    static uint64_t state = (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count()
                            ^ ((uint64_t)getpid() << 32);
    std::string out;
    for (size_t i = 0; i < TEMP_RANDOM_LENGTH; i++) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;  // a 64-bit LCG step
        out += TEMP_NAME_CHARACTERS[(state >> 33) % (sizeof TEMP_NAME_CHARACTERS - 1)];
    }
    return out;
}

int make_temp_at(const Folder &folder, const std::string &prefix, std::string &out, OpenAt open)
{
    const OpenAt open_at = open ? open : file_ops.open_at;
    for (int attempt = 0; attempt < TEMP_NAME_TRIES; attempt++) {
        const std::string name = prefix + random_part();
        int fd = retry_interrupted(
            [&] { return open_at(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE_FILE_MODE); });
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
