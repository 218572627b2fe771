// The window's edits: the character as the window loaded it, the slots the
// user changed since, put under the save's lock onto the file as it is then,
// and kept in the file's backup folder whenever they cannot reach the file.
// Above transaction/ and backups/, below the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../backups/kept_edits.h"
#include "../savefile/save_file.h"

constexpr long long MAX_LOADED_COPY = 64LL * 1024 * 1024;  // bytes of the file kept from the load, as backups

// One slot changed both in the window and by another program meanwhile.
struct SlotClash {
    size_t slot;
    uint16_t window_value;  // what the window saves
    uint16_t other_value;   // what the other program had put
};

// Remembers the character just loaded from save_path (value_block, the
// name, and the file's bytes up to MAX_LOADED_COPY) as the base of the
// window's edits, and resolves save_path once: the window's save and its
// kept edits go to the file it names now, wherever the path leads later.
void remember_loaded_character();

// Returns the full path of the file loaded ("" before a load): the one the
// window's edits belong to, wherever the path given leads later.
const std::string &loaded_file_path();

// Returns true when value_block differs from the block loaded.
bool window_has_edits();

// Puts into disk every slot whose value window changed from loaded; the
// others keep the file's. Returns the slots that disk also changed, to
// another value than the window's.
std::vector<SlotClash> merge_edits(const ValueBlock loaded, const ValueBlock window, ValueBlock disk);

// Saves the window's edits (value_block) into the file save_path named at
// the load as one transaction: under the lock, onto the file's block as it
// is then; a file that now holds another character is refused. Each clash is said in one line on stderr and
// in log (unless null or stderr itself). Returns 0, or -1 with the reason in
// failure_text(); value_block is the window's again either way.
int save_window_edits(FILE *log);

// Returns what the last save_window_edits said of its clashes, one line
// each (paths as they are: print through printable()).
const std::vector<std::string> &window_clash_texts();

// Keeps a complete save with the window's edits in the backup folder of the
// file loaded (never of another file the path leads to by now), whatever
// the backup count, with the record that offers them at the next open:
// onto the file loaded as it is now, or onto its bytes as loaded when it is
// gone, unusable or holds another character.
// Returns 0 with the one-line text that names the copy and the command that
// puts it in, or -1 with the one-line reason and the --set command that
// makes the edits again; either way in text.
int keep_window_edits(std::string &text);

// Finds the newest kept edits of the file at path that are offered back and
// not yet in it, copies of the character it holds now; offers of edits
// that are in it by now are withdrawn. Returns 1 with them in out, or 0.
int find_edits_to_offer(const char *path, OfferedEdits &out);

// The offer was answered: it is not made again for these kept edits (they
// stay kept, for --restore).
void answer_offer(const char *path, const OfferedEdits &offer);

// Takes the offered edits into value_block as the window's own, after
// remember_loaded_character: Esc saves them, merged as any window's edits.
void put_in_offered_edits(const OfferedEdits &offer);
