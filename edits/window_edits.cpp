#include "window_edits.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "../backups/backups.h"
#include "../catalogue/catalogue.h"
#include "../savefile/file_io.h"
#include "../savefile/file_lock.h"
#include "../savefile/save_failure.h"
#include "../transaction/save_transaction.h"

constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC;  // a FIFO put at the path must not block

// The character as the window loaded it.
static ValueBlock loaded_block;
static char loaded_name[NAME_LENGTH];
static std::vector<uint8_t> loaded_bytes;  // empty: too large to keep, or unreadable
// The window's block while its save runs (the load under the lock fills value_block).
static ValueBlock window_block;
static std::vector<SlotClash> clashes;
// The path as resolved when the window loaded the file, once: its save and
// its kept copies go there, wherever the path leads by then.
static SaveLock loaded_at;
static bool resolved_at_load = false;

static std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// Reads the whole regular file that the window loaded (at its name in its
// folder, as resolved then) into out, up to MAX_LOADED_COPY bytes. Returns
// 0, or -1 with the reason in why.
static int read_whole_file(std::vector<uint8_t> &out, std::string &why)
{
    const char *path = save_path;
    OwnedFd fd(resolved_at_load ? file_ops.open_at(loaded_at.folder, loaded_at.name.c_str(), READ_FLAGS, 0)
                                : open_path(path, READ_FLAGS));
    struct stat st;
    if (fd.get() < 0 || stat_fd(fd.get(), &st) != 0) {
        why = quoted(path) + " cannot be read: " + strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_size < MIN_SAVE_SIZE || st.st_size > MAX_LOADED_COPY) {
        why = quoted(path) + " is no longer a saved game of a size that is kept";
        return -1;
    }
    out.assign((size_t)st.st_size + 1, 0);
    ssize_t got = read_full(fd.get(), out.data(), out.size());
    if (got < MIN_SAVE_SIZE) {
        why = quoted(path) + " cannot be read whole";
        return -1;
    }
    out.resize((size_t)got);
    return 0;
}

// The block held by a file's bytes (at least MIN_SAVE_SIZE of them).
static void decode_block(const std::vector<uint8_t> &bytes, ValueBlock out)
{
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        out[slot] = (uint16_t)(bytes[VALUE_BLOCK_OFFSET + 2 * slot] | bytes[VALUE_BLOCK_OFFSET + 2 * slot + 1] << 8);
}

// Returns the label of the first catalogue entry of slot, or "".
static const char *label_of_slot(size_t slot)
{
    for (int entry = 0; entry < CATALOGUE_SIZE; entry++)
        if (catalogue_slot(entry) == (int32_t)slot)
            return catalogue_label(entry);
    return "";
}

// Says each clash in one line on stderr and in log.
static void report_clashes(FILE *log)
{
    for (const SlotClash &c : clashes) {
        char line[160];
        snprintf(line, sizeof line,
                 "charedit: %s (slot %zu) was changed by another program to %d while the window changed it to "
                 "%d; the window's %d is saved.\n",
                 label_of_slot(c.slot), c.slot, (int16_t)c.other_value, (int16_t)c.window_value,
                 (int16_t)c.window_value);
        fputs(line, stderr);
        struct stat log_st, err_st;
        if (log && !(fstat(fileno(log), &log_st) == 0 && fstat(fileno(stderr), &err_st) == 0
                     && log_st.st_dev == err_st.st_dev && log_st.st_ino == err_st.st_ino)) {
            fputs(line, log);
            fflush(log);
        }
    }
}

void remember_loaded_character()
{
    memcpy(loaded_block, value_block, sizeof loaded_block);
    memcpy(loaded_name, header_fields.char_name, sizeof loaded_name);
    loaded_bytes.clear();
    resolved_at_load = resolve_save(save_path, loaded_at) == 0;
    std::vector<uint8_t> bytes;
    std::string why;
    if (read_whole_file(bytes, why) != 0)
        return;
    // Only bytes that hold what was loaded: the file may have changed since.
    ValueBlock block;
    decode_block(bytes, block);
    if (memcmp(block, loaded_block, sizeof block) == 0 && memcmp(&bytes[NAME_OFFSET], loaded_name, NAME_LENGTH) == 0)
        loaded_bytes.swap(bytes);
}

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
// with the reason in save_failure_text().
static int put_edits_into_file()
{
    if (memcmp(header_fields.char_name, loaded_name, NAME_LENGTH) != 0) {
        const std::string now(header_fields.char_name, strnlen(header_fields.char_name, NAME_LENGTH));
        const std::string then(loaded_name, strnlen(loaded_name, NAME_LENGTH));
        errno = EINVAL;
        return save_fail("\"%s\" now holds another character (\"%s\", not the \"%s\" the editor loaded); nothing "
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
            sets += " --set '#" + std::to_string(entry) + "=" + std::to_string((int16_t)value_block[slot]) + "'";
    }
    return "charedit" + sets + " " + quoted(resolved_at_load ? loaded_at.resolved : save_path) + " makes them again.";
}

int keep_window_edits(std::string &text)
{
    // Onto the file as it is when it still holds this character, else onto
    // the file as loaded.
    std::vector<uint8_t> bytes;
    std::string why;
    ValueBlock block;
    if (read_whole_file(bytes, why) == 0 && memcmp(&bytes[NAME_OFFSET], loaded_name, NAME_LENGTH) == 0) {
        decode_block(bytes, block);
        merge_edits(loaded_block, value_block, block);
    } else if (!loaded_bytes.empty()) {
        bytes = loaded_bytes;
        memcpy(block, value_block, sizeof block);
    } else {
        text = "The edits could not be kept: " + (why.empty() ? quoted(save_path) + " holds another character" : why)
               + ", and the file as loaded was not kept. " + edits_as_command();
        return -1;
    }
    encode_value_block(block, &bytes[VALUE_BLOCK_OFFSET]);
    // In the backups of the file the window loaded; the path is resolved
    // now only where that failed at the load.
    SaveLock now;
    if (!resolved_at_load)
        resolve_save(save_path, now);
    const std::string &original = resolved_at_load ? loaded_at.resolved : now.resolved;
    BackupPlace place;
    std::string made;
    if (original.empty()) {
        text = std::string("The edits could not be kept: ") + save_failure_text() + " " + edits_as_command();
        return -1;
    }
    if (open_backup_place(original, true, place) != 0
        || keep_unsaved_copy(place, bytes.data(), bytes.size(), made) != 0) {
        text = std::string("The edits could not be kept: ") + backup_failure_text() + " " + edits_as_command();
        return -1;
    }
    // The file as resolved, so the command puts them into the file loaded
    // wherever the path given leads by then.
    text = "The edits are kept in " + quoted(place.path_of(made)) + "; charedit --restore " + quoted(original)
           + " --from " + made + " puts them in.";
    return 0;
}
