#include "backup_names.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr size_t STAMP_LENGTH = 15;                 // "YYYYMMDD-HHMMSS"
constexpr size_t STAMP_DASH = 8;                    // where its '-' lies
constexpr uint64_t FNV_OFFSET = 14695981039346656037ULL;  // 64-bit FNV-1a
constexpr uint64_t FNV_PRIME = 1099511628211ULL;

// Returns true for "YYYYMMDD-HHMMSS".
static bool is_stamp_time(const std::string &text)
{
    if (text.size() != STAMP_LENGTH)
        return false;
    for (size_t i = 0; i < text.size(); i++)
        if (i == STAMP_DASH ? text[i] != '-' : !isdigit((unsigned char)text[i]))
            return false;
    return true;
}

// Cuts name to NAME_PART_MAX bytes.
static std::string name_part(const std::string &name)
{
    return name.substr(0, NAME_PART_MAX);
}

bool parse_backup_name(const std::string &marked, BackupStamp &out)
{
    const size_t mark_length = strlen(UNSAVED_EDITS_MARK);
    const bool unsaved = marked.size() > mark_length
                         && marked.compare(marked.size() - mark_length, mark_length, UNSAVED_EDITS_MARK) == 0;
    const std::string name = unsaved ? marked.substr(0, marked.size() - mark_length) : marked;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string rest = name.substr(dot + 1);
    std::string time = rest.substr(0, STAMP_LENGTH);
    if (!is_stamp_time(time))
        return false;
    unsigned suffix = 0;
    if (rest.size() > STAMP_LENGTH) {
        std::string digits = rest.substr(STAMP_LENGTH + 1);
        if (rest[STAMP_LENGTH] != '-' || digits.empty() || digits.size() > 9 || digits[0] == '0')
            return false;
        for (char c : digits)
            if (!isdigit((unsigned char)c))
                return false;
        suffix = (unsigned)strtoul(digits.c_str(), nullptr, 10);
    }
    out.time = time;
    out.suffix = suffix;
    out.unsaved = unsaved;
    return true;
}

std::string backup_name(const std::string &file_name, const BackupStamp &stamp)
{
    std::string name = name_part(file_name) + "." + stamp.time;
    if (stamp.suffix > 0)
        name += "-" + std::to_string(stamp.suffix);
    if (stamp.unsaved)
        name += UNSAVED_EDITS_MARK;
    return name;
}

bool is_newer(const BackupStamp &a, const BackupStamp &b)
{
    if (a.time != b.time)
        return a.time > b.time;
    return a.suffix > b.suffix;
}

BackupStamp next_backup_stamp(time_t now, const BackupStamp *newest)
{
    struct tm utc;
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[STAMP_LENGTH + 1];
    strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    BackupStamp stamp = {text, 0};
    if (newest && newest->time >= stamp.time)
        stamp = {newest->time, newest->suffix + 1};
    return stamp;
}

time_t stamp_time(const BackupStamp &stamp)
{
    if (!is_stamp_time(stamp.time))
        return -1;
    struct tm utc = {};
    if (sscanf(stamp.time.c_str(), "%4d%2d%2d-%2d%2d%2d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
               &utc.tm_hour, &utc.tm_min, &utc.tm_sec) != 6)
        return -1;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
#ifdef _WIN32
    return _mkgmtime(&utc);
#else
    return timegm(&utc);
#endif
}

std::string file_name_of(const std::string &path)
{
#ifdef _WIN32
    size_t slash = path.find_last_of("\\/");
#else
    size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string backup_folder_name(const std::string &resolved_path)
{
    // A stable hash written out here: the folder must be found again by every
    // later run and every build, which std::hash does not promise.
    uint64_t hash = FNV_OFFSET;
    for (unsigned char c : resolved_path)
        hash = (hash ^ c) * FNV_PRIME;
    char hex[17];
    snprintf(hex, sizeof hex, "%016" PRIx64, hash);
    return name_part(file_name_of(resolved_path)) + "-" + hex;
}

int parse_backup_count(const char *text, std::string &warning)
{
    warning.clear();
    if (!text || !*text)
        return DEFAULT_BACKUP_COUNT;
    bool digits_only = true;
    for (const char *c = text; *c; c++)
        if (!isdigit((unsigned char)*c))
            digits_only = false;
    errno = 0;
    unsigned long value = digits_only ? strtoul(text, nullptr, 10) : 0;
    if (!digits_only || errno != 0 || value > (unsigned long)MAX_BACKUP_COUNT) {
        warning = std::string(BACKUP_COUNT_VARIABLE) + " must be a whole number from 0 to "
                  + std::to_string(MAX_BACKUP_COUNT) + ", not \"" + text + "\"; keeping "
                  + std::to_string(DEFAULT_BACKUP_COUNT) + " backups";
        return DEFAULT_BACKUP_COUNT;
    }
    return (int)value;
}
