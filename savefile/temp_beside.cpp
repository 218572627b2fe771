#include "temp_beside.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A temporary name: "." NAME TEMP_MARK and TEMP_RANDOM_LENGTH letters or
// digits; for a long NAME, TEMP_MARK, the name's hash (TEMP_HASH_LENGTH hex
// digits), "-" and the letters or digits.
constexpr const char *TEMP_MARK = ".charedit-";
constexpr size_t TEMP_RANDOM_LENGTH = 6;
constexpr size_t TEMP_HASH_LENGTH = 16;       // 64-bit FNV-1a in hex
constexpr int TEMP_NAME_TRIES = 100;          // taken names stepped over before giving up
constexpr mode_t TEMP_MODE = 0600;            // private until it has the old file's properties
constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;
constexpr const char *RANDOM_LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// A running save writes its new file all along and renames it within
// moments of its last write; a file this much older was left by a killed run.
constexpr time_t LEFTOVER_AGE_SECONDS = 60 * 60;
constexpr const char *KEPT_MARK = ".other-";  // a version kept beside the save, then a number
constexpr int KEPT_NAME_TRIES = 1000;          // taken names stepped over before giving up

// Returns the two prefixes of name's temporary files: the full and the short.
static std::vector<std::string> temp_prefixes(const std::string &name)
{
    uint64_t hash = FNV_OFFSET;
    for (unsigned char c : name)
        hash = (hash ^ c) * FNV_PRIME;
    char hex[TEMP_HASH_LENGTH + 1];
    snprintf(hex, sizeof hex, "%016llx", (unsigned long long)hash);
    return {"." + name + TEMP_MARK, TEMP_MARK + std::string(hex) + "-"};
}

// Returns TEMP_RANDOM_LENGTH letters or digits, different at each call.
static std::string random_part()
{
    static uint64_t state = (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count()
                            ^ ((uint64_t)getpid() << 32);
    std::string out;
    for (size_t i = 0; i < TEMP_RANDOM_LENGTH; i++) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;  // a 64-bit LCG step
        out += RANDOM_LETTERS[(state >> 33) % 62];
    }
    return out;
}

void TempFile::discard()
{
    if (name.empty() || kept || !folder)
        return;
    int saved = errno;
    fd.close();
    retry_interrupted([&] { return file_ops.unlink_at(*folder, name.c_str()); });
    name.clear();
    errno = saved;
}

int make_temp_beside(const SaveFolder &folder, const std::string &name, TempFile *temp)
{
    for (const std::string &prefix : temp_prefixes(name)) {
        int fd = -1;
        std::string tried;
        for (int attempt = 0; fd < 0 && attempt < TEMP_NAME_TRIES; attempt++) {
            tried = prefix + random_part();
            fd = retry_interrupted([&] {
                return file_ops.open_at(folder, tried.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, TEMP_MODE);
            });
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd >= 0) {
            temp->folder = &folder;
            temp->name = tried;
            temp->fd.reset(fd);
            return 0;
        }
        if (errno != ENAMETOOLONG)
            return -1;
    }
    return -1;
}

// Returns true when entry is a name that make_temp_beside gives a new file
// beside name: one of its prefixes and the letters and digits after it.
static bool is_temp_name_of(const std::string &entry, const std::string &name)
{
    for (const std::string &prefix : temp_prefixes(name)) {
        if (entry.size() != prefix.size() + TEMP_RANDOM_LENGTH || entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        bool letters = true;
        for (size_t at = prefix.size(); at < entry.size(); at++)
            letters = letters && isalnum((unsigned char)entry[at]);
        if (letters)
            return true;
    }
    return false;
}

// Fills names with the entries of folder. Returns 0, or -1.
static int list_folder(const SaveFolder &folder, std::vector<std::string> &names)
{
#ifdef _WIN32
    return list_folder_names(folder.path, names);
#else
    // A description of its own: a shared one would keep the read position of an earlier listing.
    int fd = openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<DIR, int (*)(DIR *)> listing(fd < 0 ? nullptr : fdopendir(fd), closedir);
    if (!listing && fd >= 0)
        close(fd);
    if (!listing)
        return -1;
    while (struct dirent *entry = readdir(listing.get()))
        names.push_back(entry->d_name);
    return 0;
#endif
}

void remove_leftovers_beside(const SaveFolder &folder, const std::string &name)
{
    std::vector<std::string> names;
    if (list_folder(folder, names) != 0)
        return;
    const time_t now = time(nullptr);
    for (const std::string &entry : names) {
        struct stat st;
        bool own = false;
        if (!is_temp_name_of(entry, name) || status_at(folder, entry.c_str(), &st, &own) != 0
            || !S_ISREG(st.st_mode) || !own || now - st.st_mtime <= LEFTOVER_AGE_SECONDS)
            continue;
        retry_interrupted([&] { return file_ops.unlink_at(folder, entry.c_str()); });
    }
}

int keep_beside(const SaveFolder &folder, const std::string &from, const std::string &name, std::string *kept)
{
    for (int attempt = 0; attempt < KEPT_NAME_TRIES; attempt++) {
        const std::string tried = name + KEPT_MARK + std::to_string(attempt);
        if (retry_interrupted([&] { return file_ops.place_at(folder, from.c_str(), tried.c_str()); }) == 0) {
            *kept = tried;
            return 0;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}
