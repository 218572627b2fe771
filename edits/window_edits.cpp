#include "window_edits.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

#include "../backups/backups.h"
#include "../backups/kept_edits.h"
#include "../catalogue/catalogue.h"
#include "../savefile/failure.h"
#include "../savefile/file_io.h"
#include "../savefile/file_lock.h"
#include "../savefile/hole_copy.h"
#include "../text/printable.h"
#include "../text/shell_words.h"
#include "../transaction/save_transaction.h"

constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC;  // a FIFO put at the path must not block

// The character as the window loaded it.
static ValueBlock loaded_block;
static char loaded_name[NAME_LENGTH];
static std::string loaded_path;            // the file loaded, its full path: the edits are its own
static std::vector<uint8_t> loaded_bytes;  // empty: too large to keep, or unreadable
static bool loaded_too_large = false;      // larger than MAX_LOADED_COPY, so not kept in memory
// The window's block while its save runs (the load under the lock fills value_block).
static ValueBlock window_block;
static std::vector<SlotClash> clashes;
// The path as resolved when the window loaded the file, once: its save and
// its kept copies go there, wherever the path leads by then.
static SaveLock loaded_at;
static bool resolved_at_load = false;

static std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// The file a save's edits are kept onto: open, a saved game by its size,
// with its name and block read.
struct BaseFile {
    OwnedFd fd;
    long long size = 0;
    char name[NAME_LENGTH];
    ValueBlock block;
};

// Opens the regular file at path as a base. Returns 0, or -1 with the reason in why.
static int open_base_file(const char *path, BaseFile &out, std::string &why)
{
    // The file loaded is opened in its folder as resolved then, not by its path again.
    const bool at_load = resolved_at_load && loaded_at.resolved == path;
    out.fd.reset(at_load ? file_ops.open_at(loaded_at.folder, loaded_at.name.c_str(), READ_FLAGS, 0)
                         : open_path(path, READ_FLAGS));
    struct stat st;
    if (out.fd.get() < 0 || stat_fd(out.fd.get(), &st) != 0) {
        why = quoted(path) + " cannot be read: " + strerror(errno);
        return -1;
    }
    uint8_t block[VALUE_BLOCK_SIZE];
    if (!S_ISREG(st.st_mode) || st.st_size < MIN_SAVE_SIZE || seek_fd(out.fd.get(), NAME_OFFSET, SEEK_SET) < 0
        || read_full(out.fd.get(), out.name, NAME_LENGTH) != (ssize_t)NAME_LENGTH
        || seek_fd(out.fd.get(), VALUE_BLOCK_OFFSET, SEEK_SET) < 0
        || read_full(out.fd.get(), block, sizeof block) != (ssize_t)sizeof block) {
        why = quoted(path) + " is no longer a saved game";
        return -1;
    }
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        out.block[slot] = (uint16_t)(block[2 * slot] | block[2 * slot + 1] << 8);
    out.size = st.st_size;
    return 0;
}

// Reads the whole of base, from its start, into out. Returns 0, or -1.
static int read_whole_base(const BaseFile &base, std::vector<uint8_t> &out)
{
    if (base.size > MAX_LOADED_COPY || seek_fd(base.fd.get(), 0, SEEK_SET) < 0)
        return -1;
    out.assign((size_t)base.size + 1, 0);
    ssize_t got = read_full(base.fd.get(), out.data(), out.size());
    if (got < MIN_SAVE_SIZE)
        return -1;
    out.resize((size_t)got);
    return 0;
}

// Returns the label of the first catalogue entry of slot, or "".
static const char *label_of_slot(size_t slot)
{
    for (int entry = 0; entry < CATALOGUE_SIZE; entry++)
        if (catalogue_slot(entry) == (int32_t)slot)
            return catalogue_label(entry);
    return "";
}

static std::vector<std::string> clash_texts;  // the last save's clashes, said

// Says each clash in one line on stderr and in log, naming where the other
// program's value is kept.
static void report_clashes(FILE *log)
{
    clash_texts.clear();
    const std::string &backup = transaction_backup_path();
    for (const SlotClash &c : clashes) {
        char said[160];
        snprintf(said, sizeof said,
                 "%s (slot %zu) was changed by another program to %d while the window changed it to %d; the "
                 "window's %d is saved.",
                 label_of_slot(c.slot), c.slot, (int16_t)c.other_value, (int16_t)c.window_value,
                 (int16_t)c.window_value);
        clash_texts.push_back(std::string(said)
                              + (backup.empty() ? " The other value is not kept: this save kept no backup."
                                                : " The other value is kept in the backup " + quoted(backup) + "."));
        const std::string line = "charedit: " + printable(clash_texts.back()) + "\n";
        fputs(line.c_str(), stderr);
        struct stat log_st, err_st;
        if (log && !(fstat(fileno(log), &log_st) == 0 && fstat(fileno(stderr), &err_st) == 0
                     && log_st.st_dev == err_st.st_dev && log_st.st_ino == err_st.st_ino)) {
            fputs(line.c_str(), log);
            fflush(log);
        }
    }
}

const std::vector<std::string> &window_clash_texts() { return clash_texts; }

void remember_loaded_character()
{
    memcpy(loaded_block, value_block, sizeof loaded_block);
    memcpy(loaded_name, header_fields.char_name, sizeof loaded_name);
    loaded_bytes.clear();
    resolved_at_load = resolve_save(save_path, loaded_at) == 0;
    loaded_path = resolved_at_load ? loaded_at.resolved : std::string();
    loaded_too_large = false;
    BaseFile base;
    std::string why;
    if (open_base_file(loaded_path.c_str(), base, why) != 0)
        return;
    loaded_too_large = base.size > MAX_LOADED_COPY;
    // Only bytes that hold what was loaded: the file may have changed since.
    std::vector<uint8_t> bytes;
    if (read_whole_base(base, bytes) == 0 && memcmp(base.block, loaded_block, sizeof loaded_block) == 0
        && memcmp(base.name, loaded_name, NAME_LENGTH) == 0)
        loaded_bytes.swap(bytes);
}

const std::string &loaded_file_path() { return loaded_path; }

bool window_has_edits() { return memcmp(value_block, loaded_block, sizeof loaded_block) != 0; }

std::vector<SlotClash> merge_edits(const ValueBlock loaded, const ValueBlock window, ValueBlock disk)
{
    std::vector<SlotClash> found;
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++) {
        if (window[slot] == loaded[slot])
            continue;
        if (disk[slot] != loaded[slot] && disk[slot] != window[slot])
            found.push_back({slot, window[slot], disk[slot]});
        disk[slot] = window[slot];
    }
    return found;
}

// The save's change under the lock, on the file as the transaction loaded
// it from the locked descriptor: the window's edits put in. Returns 0, or -1
// with the reason in failure_text().
static int put_edits_into_file()
{
    if (memcmp(header_fields.char_name, loaded_name, NAME_LENGTH) != 0) {
        const std::string now(header_fields.char_name, strnlen(header_fields.char_name, NAME_LENGTH));
        const std::string then(loaded_name, strnlen(loaded_name, NAME_LENGTH));
        errno = EINVAL;
        return fail("\"%s\" now holds another character (\"%s\", not the \"%s\" the editor loaded); nothing "
                    "was written.", save_path, now.c_str(), then.c_str());
    }
    clashes = merge_edits(loaded_block, window_block, value_block);
    return 0;
}

int save_window_edits(FILE *log)
{
    memcpy(window_block, value_block, sizeof window_block);
    clashes.clear();
    int result = resolved_at_load ? save_transaction_at(loaded_at, put_edits_into_file)
                                  : save_transaction(save_path, put_edits_into_file);
    memcpy(value_block, window_block, sizeof value_block);
    if (result == 0)
        report_clashes(log);
    return result;
}

// Returns the window's edits: each slot changed from the block loaded.
static std::vector<SlotEdit> window_slot_edits()
{
    std::vector<SlotEdit> edits;
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        if (value_block[slot] != loaded_block[slot])
            edits.push_back({slot, loaded_block[slot], value_block[slot]});
    return edits;
}

// The file the edits are bound to, for commands: its full path as loaded.
static std::string bound_path() { return loaded_path.empty() ? std::string(save_path) : loaded_path; }

// The last resort when no copy can be kept: the command that makes the
// window's edits again, so that they are at least in the message.
static std::string edits_as_command()
{
    std::string sets;
    for (int entry = 0; entry < CATALOGUE_SIZE; entry++) {
        const int32_t slot = catalogue_slot(entry);
        bool first_of_slot = true;
        for (int earlier = 0; earlier < entry; earlier++)
            first_of_slot = first_of_slot && catalogue_slot(earlier) != slot;
        if (first_of_slot && value_block[slot] != loaded_block[slot])
            sets += " --set " + shell_quoted("#" + std::to_string(entry) + "=" + std::to_string((int16_t)value_block[slot]));
    }
    return program_command() + sets + " " + shell_quoted(bound_path()) + " makes them again.";
}

// Returns true when the file at path is there but no one may write it.
static bool is_read_only(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

int keep_window_edits(std::string &text)
{
    const std::string path = bound_path();
    // Onto the file loaded as it is now when it still holds this character
    // (what other programs changed meanwhile stays), else onto its bytes as
    // loaded; never onto whatever file the path leads to by now.
    BaseFile base;
    std::string why;
    ValueBlock block;
    std::function<int(int)> fill;
    std::vector<uint8_t> bytes;
    const bool base_usable = open_base_file(path.c_str(), base, why) == 0;
    if (base_usable && memcmp(base.name, loaded_name, NAME_LENGTH) == 0) {
        memcpy(block, base.block, sizeof block);
        merge_edits(loaded_block, value_block, block);
        // The whole file is copied through its descriptor: no size limit.
        fill = [&](int fd) {
            uint8_t encoded[VALUE_BLOCK_SIZE];
            encode_value_block(block, encoded);
            if (seek_fd(base.fd.get(), 0, SEEK_SET) < 0 || copy_file_content(base.fd.get(), fd) < 0
                || seek_fd(fd, VALUE_BLOCK_OFFSET, SEEK_SET) < 0)
                return -1;
            return write_all(fd, encoded, sizeof encoded);
        };
    } else if (!loaded_bytes.empty()) {
        bytes = loaded_bytes;
        encode_value_block(value_block, &bytes[VALUE_BLOCK_OFFSET]);
        fill = [&](int fd) { return write_all(fd, bytes.data(), bytes.size()); };
    } else {
        if (base_usable)
            why = quoted(path) + " holds another character";
        const std::string unkept = loaded_too_large
                                       ? "the file as loaded was larger than the "
                                             + std::to_string(MAX_LOADED_COPY / 1024 / 1024)
                                             + " MiB the editor keeps in memory"
                                       : "the file as loaded could not be kept";
        text = "The edits could not be kept: " + why + ", and " + unkept + ". " + edits_as_command();
        return -1;
    }
    BackupPlace place;
    std::string made;
    if (open_backup_place(path.c_str(), true, place) != 0 || keep_edits(place, fill, window_slot_edits(), made) != 0) {
        text = std::string("The edits could not be kept: ") + failure_text() + " " + edits_as_command();
        return -1;
    }
    text = "The edits are kept in " + quoted(place.path_of(made)) + ";";
    if (base_usable && memcmp(base.name, loaded_name, NAME_LENGTH) != 0) {
        text += " " + quoted(path) + " holds another character now, so they are not put in there.";
        return 0;
    }
    std::string command = program_command() + " --restore " + shell_quoted(path) + " --from " + shell_quoted(made);
    if (is_read_only(path))
        command = make_writable_command(path) + " && " + command;
    text += " " + command + " puts them in.";
    return 0;
}

int find_edits_to_offer(const char *path, OfferedEdits &out)
{
    BaseFile file;
    std::string why;
    BackupPlace place;
    std::vector<OfferedEdits> offered;
    if (open_backup_place(path, false, place) != 0 || !place.is_open())
        return 0;
    find_offered_edits(place, VALUE_SLOT_COUNT, offered);
    // The file is read only to compare it with kept edits: a start with
    // none (the usual one) reads nothing more before the window shows.
    if (offered.empty() || open_base_file(path, file, why) != 0)
        return 0;
    for (const OfferedEdits &edits : offered) {
        // Only a copy of this character's save: the folder is this file's,
        // but another character may have been saved under its name.
        OwnedFd copy(open_backup(place, edits.name));
        char name[NAME_LENGTH];
        if (copy.get() < 0 || seek_fd(copy.get(), NAME_OFFSET, SEEK_SET) < 0
            || read_full(copy.get(), name, NAME_LENGTH) != (ssize_t)NAME_LENGTH
            || memcmp(name, file.name, NAME_LENGTH) != 0)
            continue;
        bool all_in = true;
        for (const SlotEdit &edit : edits.edits)
            all_in = all_in && file.block[edit.slot] == edit.edited;
        if (all_in) {  // saved since, by a restore or by hand: nothing to offer
            withdraw_offer(place, edits.name);
            continue;
        }
        out = edits;
        return 1;
    }
    return 0;
}

void answer_offer(const char *path, const OfferedEdits &offer)
{
    BackupPlace place;
    if (open_backup_place(path, false, place) == 0 && place.is_open())
        withdraw_offer(place, offer.name);
}

void put_in_offered_edits(const OfferedEdits &offer)
{
    for (const SlotEdit &edit : offer.edits)
        value_block[edit.slot] = edit.edited;
    refresh_display_lines();
}
