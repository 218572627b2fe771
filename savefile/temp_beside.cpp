#include "temp_beside.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include "temp_name.h"

// A temporary name: "." NAME TEMP_MARK and TEMP_RANDOM_LENGTH letters or
// digits; for a long NAME, TEMP_MARK, the name's hash (TEMP_HASH_LENGTH hex
// digits), "-" and the letters or digits.
constexpr const char *TEMP_MARK = ".charedit-";
constexpr size_t TEMP_HASH_LENGTH = 16;       // 64-bit FNV-1a in hex
constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;
// A running save writes its new file all along and renames it within
// moments of its last write; a file this much older was left by a killed run.
constexpr time_t LEFTOVER_AGE_SECONDS = 60 * 60;
// The longest name one folder entry may have: NAME_MAX bytes on Linux; on
// Windows 255 UTF-16 units, never more than the name's UTF-8 bytes.
constexpr size_t ENTRY_NAME_MAX = 255;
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

void TempFile::discard()
{
    if (name.empty() || kept || !folder)
        return;
    int saved = errno;
    fd.close();
    unlink_in(*folder, name.c_str());
    name.clear();
    errno = saved;
}

int make_temp_beside(const Folder &folder, const std::string &name, TempFile *temp)
{
    for (const std::string &prefix : temp_prefixes(name)) {
        // Windows refuses a name too long with an error that does not say so.
        if (prefix.size() + TEMP_RANDOM_LENGTH > ENTRY_NAME_MAX)
            continue;
        std::string made;
        int fd = make_temp_at(folder, prefix, made, file_ops.open_at);
        if (fd >= 0) {
            temp->folder = &folder;
            temp->name = made;
            temp->fd.reset(fd);
            return 0;
        }
        if (errno != ENAMETOOLONG)
            return -1;
    }
    errno = ENAMETOOLONG;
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

void remove_leftovers_beside(const Folder &folder, const std::string &name)
{
    std::vector<std::string> names;
    if (list_in(folder, names) != 0)
        return;
    const time_t now = time(nullptr);
    for (const std::string &entry : names) {
        struct stat st;
        bool own = false;
        if (!is_temp_name_of(entry, name) || status_at(folder, entry.c_str(), &st, &own) != 0
            || !S_ISREG(st.st_mode) || !own || now - st.st_mtime <= LEFTOVER_AGE_SECONDS)
            continue;
        unlink_in(folder, entry.c_str());
    }
}

int keep_beside(const Folder &folder, const std::string &from, const std::string &name, std::string *kept)
{
    for (int attempt = 0; attempt < KEPT_NAME_TRIES; attempt++) {
        const std::string tried = name + KEPT_MARK + std::to_string(attempt);
        if (place_in(folder, from.c_str(), tried.c_str()) == 0) {
            *kept = tried;
            return 0;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}
