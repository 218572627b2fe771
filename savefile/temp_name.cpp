#include "temp_name.h"

#include <chrono>
#include <cstdint>
#include <unistd.h>

#include "system_shims.h"

constexpr mode_t PRIVATE_FILE_MODE = 0600;  // private until it has what it must carry
constexpr int TEMP_NAME_TRIES = 100;        // taken names stepped over before giving up
constexpr const char TEMP_NAME_CHARACTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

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

int make_temp_at(const Folder &folder, const std::string &prefix, std::string &out, OpenAt open_at)
{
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
