/*
 * Builds and parses backup file names of the form NAME.YYYYMMDD-HHMMSS[-N][.unsaved], orders their
 * stamps, picks the stamp for the next backup, names each original's backup folder, and reads the
 * backup count setting. Names are built by backup_name and read back by parse_backup_name_of. Both
 * cut the file name with name_part, so they agree on the prefix. Both parsers share parse_stamp.
 * next_backup_stamp relies on stamp_time to step one second past a suffix that can grow no
 * further.
 */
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

// Cuts name to NAME_PART_MAX bytes. On Windows, where every name must be
// UTF-8 to reach the system, never inside a character.
static std::string name_part(const std::string &name)
{
    // When name is shorter than the cut, substr returns it whole. Off Windows the cut is by bytes
    // alone and may split a multibyte character.
    size_t cut = NAME_PART_MAX;
#ifdef _WIN32
    // When the byte at the cut continues a character, step back until the cut lands on that
    // character's lead byte, which then falls outside the kept part.
    while (cut < name.size() && cut > 0 && ((unsigned char)name[cut] & 0xC0) == 0x80)
        cut--;  // a continuation byte: the character starts before
#endif
    return name.substr(0, cut);
}

// Reads "YYYYMMDD-HHMMSS[-N][.unsaved]" into out. Returns false for anything else.
static bool parse_stamp(const std::string &marked, BackupStamp &out)
{
    const size_t mark_length = strlen(UNSAVED_EDITS_MARK);
    // The name must be strictly longer than the mark, so a name that is only ".unsaved" is not
    // read as marked.
    const bool unsaved = marked.size() > mark_length
                         && marked.compare(marked.size() - mark_length, mark_length, UNSAVED_EDITS_MARK) == 0;
    const std::string text = unsaved ? marked.substr(0, marked.size() - mark_length) : marked;
    std::string time = text.substr(0, STAMP_LENGTH);
    if (!is_stamp_time(time))
        return false;
    unsigned long long suffix = 0;
    if (text.size() > STAMP_LENGTH) {
        std::string digits = text.substr(STAMP_LENGTH + 1);
        // A suffix must be digits with no leading zero, so each suffix has one spelling. "-0" is
        // refused too, because suffix 0 is written with no dash at all.
        if (text[STAMP_LENGTH] != '-' || digits.empty() || digits[0] == '0')
            return false;
        for (char c : digits) {
            if (!isdigit((unsigned char)c))
                return false;
            unsigned digit = (unsigned)(c - '0');
            // Past what a suffix holds: still a backup, read as the largest.
            suffix = suffix > (MAX_BACKUP_SUFFIX - digit) / 10 ? MAX_BACKUP_SUFFIX : suffix * 10 + digit;
        }
    }
    out.time = time;
    out.suffix = suffix;
    out.unsaved = unsaved;
    return true;
}

bool parse_backup_name(const std::string &marked, BackupStamp &out)
{
    // The stamp follows the last dot before any mark of unsaved edits.
    const size_t mark_length = strlen(UNSAVED_EDITS_MARK);
    const bool unsaved = marked.size() > mark_length
                         && marked.compare(marked.size() - mark_length, mark_length, UNSAVED_EDITS_MARK) == 0;
    // When the name is marked, the search starts just before the mark's own dot. For
    // "a.b.STAMP.unsaved" it finds the dot before STAMP. A dot at index 0 leaves no file name, so
    // the name is refused.
    size_t dot = marked.rfind('.', unsaved ? marked.size() - mark_length - 1 : std::string::npos);
    if (dot == std::string::npos || dot == 0)
        return false;
    return parse_stamp(marked.substr(dot + 1), out);
}

bool parse_backup_name_of(const std::string &name, const std::string &file_name, BackupStamp &out)
{
    // The trailing dot keeps the backups of "abc" from matching the original "ab".
    const std::string base = name_part(file_name) + ".";
    return name.size() > base.size() && name.compare(0, base.size(), base) == 0
           && parse_stamp(name.substr(base.size()), out);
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
    // Stamps have fixed-width digits, so comparing them as text orders them by time.
    if (a.time != b.time)
        return a.time > b.time;
    return a.suffix > b.suffix;
}

bool is_newer_backup(const BackupStamp &a, const std::string &a_name, const BackupStamp &b,
                     const std::string &b_name)
{
    if (is_newer(a, b))
        return true;
    if (is_newer(b, a))
        return false;
    // Equal stamps: suffixes both read as the largest; the longer number is larger.
    return a_name.size() != b_name.size() ? a_name.size() > b_name.size() : a_name > b_name;
}

// Returns "YYYYMMDD-HHMMSS" for when, in UTC.
static std::string stamp_text(time_t when)
{
    struct tm utc;
#ifdef _WIN32
    gmtime_s(&utc, &when);
#else
    gmtime_r(&when, &utc);
#endif
    char text[STAMP_LENGTH + 1];
    strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return text;
}

BackupStamp next_backup_stamp(time_t now, const BackupStamp *newest)
{
    BackupStamp stamp = {stamp_text(now), 0};
    // The clock went back, or newest falls in this same second. The new stamp keeps newest's time
    // with the next suffix, so newest at suffix 2 gives suffix 3.
    if (newest && newest->time >= stamp.time)
        stamp = newest->suffix < MAX_BACKUP_SUFFIX ? BackupStamp{newest->time, newest->suffix + 1}
                                                   : BackupStamp{stamp_text(stamp_time(*newest) + 1), 0};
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
    // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC, matching
    // gmtime in stamp_text.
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
    // FNV-1a: each byte is XORed in, then the hash is multiplied by the prime, wrapping modulo
    // 2^64.
    for (unsigned char c : resolved_path)
        hash = (hash ^ c) * FNV_PRIME;
    char hex[17];
    // 16 zero-padded hex digits plus the terminating NUL fill 17 bytes.
    snprintf(hex, sizeof hex, "%016" PRIx64, hash);
    return name_part(file_name_of(resolved_path)) + "-" + hex;
}

int parse_backup_count(const char *text, std::string &warning)
{
    warning.clear();
    if (!text || !*text)
        return DEFAULT_BACKUP_COUNT;
    bool digits_only = true;
    // Digits are checked by hand because strtoul alone would accept leading spaces and a sign. The
    // errno test then catches values too large for unsigned long.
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
