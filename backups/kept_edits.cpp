#include "kept_edits.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

#include "../savefile/file_io.h"
#include "../text/printable.h"

constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC;  // a FIFO must not block the open

std::string format_edits_record(const std::vector<SlotEdit> &edits)
{
    std::string text = std::string(EDITS_RECORD_HEADER) + "\n";
    for (const SlotEdit &e : edits)
        text += std::to_string(e.slot) + " " + std::to_string(e.loaded) + " " + std::to_string(e.edited) + "\n";
    return text;
}

// Reads a decimal from 0 to max, all of word. Returns false otherwise.
static bool read_number(const std::string &word, unsigned long max, unsigned long &out)
{
    if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = strtoul(word.c_str(), nullptr, 10);
    return out <= max;
}

// Splits line into its words, separated by the blanks a stream would skip
// (isspace in the C locale). No string streams here: the window module
// links its own C++ run-time, and streams bring that run-time's locale in
// with them, 700 KiB of code and 20 KiB of tables relocated at every start
// of the window.
static std::vector<std::string> split_words(const std::string &line)
{
    constexpr const char *BLANKS = " \t\n\v\f\r";
    std::vector<std::string> words;
    for (size_t at = line.find_first_not_of(BLANKS); at != std::string::npos;) {
        const size_t end = line.find_first_of(BLANKS, at);
        words.push_back(line.substr(at, end - at));
        at = end == std::string::npos ? end : line.find_first_not_of(BLANKS, end);
    }
    return words;
}

bool parse_edits_record(const std::string &text, size_t slot_count, std::vector<SlotEdit> &out)
{
    out.clear();
    std::vector<bool> seen(slot_count, false);
    // Lines end at '\n'; the last one may lack it.
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.empty() || lines[0] != EDITS_RECORD_HEADER)
        return false;
    for (size_t i = 1; i < lines.size(); i++) {
        const std::vector<std::string> words = split_words(lines[i]);
        unsigned long slot, loaded, edited;
        if (words.size() != 3 || !read_number(words[0], slot_count - 1, slot)
            || !read_number(words[1], UINT16_MAX, loaded) || !read_number(words[2], UINT16_MAX, edited)
            || seen[slot])
            return false;
        seen[slot] = true;
        out.push_back({slot, (uint16_t)loaded, (uint16_t)edited});
    }
    return !out.empty();
}

int parse_kept_edits_count(const char *text, std::string &warning)
{
    warning.clear();
    if (!text)
        return DEFAULT_KEPT_EDITS_COUNT;
    unsigned long count = 0;
    if (!read_number(text, MAX_KEPT_EDITS_COUNT, count) || count == 0) {
        warning = std::string(KEPT_EDITS_COUNT_VARIABLE) + "=" + text + " is not a number from 1 to "
                  + std::to_string(MAX_KEPT_EDITS_COUNT) + "; the newest "
                  + std::to_string(DEFAULT_KEPT_EDITS_COUNT) + " kept edits of each file are kept.";
        return DEFAULT_KEPT_EDITS_COUNT;
    }
    return (int)count;
}

int kept_edits_count()
{
    static bool warned = false;
    std::string warning;
    int count = parse_kept_edits_count(getenv(KEPT_EDITS_COUNT_VARIABLE), warning);
    if (!warning.empty() && !warned) {
        fprintf(stderr, "charedit: %s\n", printable(warning).c_str());
        warned = true;
    }
    return count;
}

static std::string record_name(const std::string &name) { return name + EDITS_RECORD_MARK; }

// Returns true when the kept files a and b of place hold the same bytes.
static bool same_kept_files(const BackupPlace &place, const std::string &a, const std::string &b)
{
    OwnedFd fd(open_in(place.folder, a.c_str(), READ_FLAGS, 0));
    struct stat st;
    return fd.get() >= 0 && stat_fd(fd.get(), &st) == 0 && backup_holds(place, b, fd.get(), st.st_size) == 1;
}

// Removes the oldest kept edits of place beyond count, each with its record.
static void prune_kept_edits(BackupPlace &place, int count)
{
    int kept = 0;
    std::vector<FoundBackup> still;
    for (const FoundBackup &backup : place.found) {
        if (!backup.stamp.unsaved || kept++ < count) {
            still.push_back(backup);
            continue;
        }
        unlink_in(place.folder, record_name(backup.name).c_str());
        unlink_in(place.folder, backup.name.c_str());
    }
    place.found = still;
}

int keep_edits(BackupPlace &place, const std::function<int(int fd)> &fill, const std::vector<SlotEdit> &edits,
               std::string &made)
{
    std::string previous;
    for (const FoundBackup &backup : place.found)
        if (backup.stamp.unsaved) {
            previous = backup.name;
            break;
        }
    if (keep_unsaved_copy(place, fill, made) != 0)
        return -1;
    // The same edits failing again add no copy: the newest names them.
    if (!previous.empty() && same_kept_files(place, made, previous)) {
        discard_backup(place, made);
        made = previous;
    }
    if (write_small_file(place, record_name(made), format_edits_record(edits)) != 0)
        return -1;
    prune_kept_edits(place, kept_edits_count());
    return 0;
}

void find_offered_edits(const BackupPlace &place, size_t slot_count, std::vector<OfferedEdits> &out)
{
    out.clear();
    for (const FoundBackup &backup : place.found) {
        std::string text;
        OfferedEdits offered;
        if (backup.stamp.unsaved
            && read_small_file(place.folder, record_name(backup.name).c_str(), EDITS_RECORD_MAX, text) == 0
            && parse_edits_record(text, slot_count, offered.edits)) {
            offered.name = backup.name;
            offered.stamp = backup.stamp;
            out.push_back(offered);
        }
    }
}

void withdraw_offer(const BackupPlace &place, const std::string &name)
{
    if (unlink_in(place.folder, record_name(name).c_str()) == 0)
        sync_save_folder(place.folder);
}
