// A window's kept edits, beside its complete copy NAME.STAMP.unsaved: the
// record NAME.STAMP.unsaved.edits of the values it changed (the offer of
// them at the next open, withdrawn once answered), and how many are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "backups.h"

constexpr const char *EDITS_RECORD_MARK = ".edits";                // after the copy's name
constexpr const char *EDITS_RECORD_HEADER = "charedit kept edits 1"; // first line: the format
constexpr size_t EDITS_RECORD_MAX = 4096;                           // bytes; a record of every slot fits
constexpr int DEFAULT_KEPT_EDITS_COUNT = 10;                        // kept per original file
constexpr int MAX_KEPT_EDITS_COUNT = 1000;                          // CHAREDIT_KEPT_EDITS accepts 1..this
constexpr const char *KEPT_EDITS_COUNT_VARIABLE = "CHAREDIT_KEPT_EDITS";

// One value a window changed: its slot, its value as loaded and as left.
struct SlotEdit {
    size_t slot;
    uint16_t loaded;
    uint16_t edited;
    bool operator==(const SlotEdit &o) const { return slot == o.slot && loaded == o.loaded && edited == o.edited; }
};

// Kept edits still offered back: their copy's name and stamp, and the edits.
struct OfferedEdits {
    std::string name;
    BackupStamp stamp;
    std::vector<SlotEdit> edits;
};

// Returns the record's text for edits: the header line, then one line
// "SLOT LOADED EDITED" (decimal) per edit.
std::string format_edits_record(const std::vector<SlotEdit> &edits);

// Reads a record's text into out. Returns false for any text
// format_edits_record does not make (another format, a slot out of range,
// a slot twice, no edit).
bool parse_edits_record(const std::string &text, size_t slot_count, std::vector<SlotEdit> &out);

// Returns how many kept edits to keep per file for the value of
// CHAREDIT_KEPT_EDITS (null: unset). An invalid value (0 too: edits are
// never dropped unkept) gives DEFAULT_KEPT_EDITS_COUNT and a one-line warning.
int parse_kept_edits_count(const char *text, std::string &warning);

// Returns the count from the environment; a bad value is said once per run.
int kept_edits_count();

// Keeps a complete save with edits, written by fill(fd), as new unsaved
// edits of place with their record. When the newest kept edits hold the
// same bytes, none is added: made names those, offered again. The oldest
// beyond kept_edits_count() go, each with its record. Returns 0 with the
// name in made, or -1 with the reason in failure_text().
int keep_edits(BackupPlace &place, const std::function<int(int fd)> &fill, const std::vector<SlotEdit> &edits,
               std::string &made);

// Fills out with the kept edits of place still offered, newest first.
void find_offered_edits(const BackupPlace &place, size_t slot_count, std::vector<OfferedEdits> &out);

// Withdraws the offer of the kept edits name: the copy stays, its record goes.
void withdraw_offer(const BackupPlace &place, const std::string &name);
