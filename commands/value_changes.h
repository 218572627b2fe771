// What differs between two value blocks, told in the window's labels: the
// lines of --backups and --diff.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../savefile/save_file.h"

constexpr size_t CHANGES_IN_A_LINE = 3;  // --backups names this many, then "+N more"

// One value that differs.
struct ValueChange {
    int entry;    // the first catalogue entry of the slot; -1 for a slot no entry shows
    size_t slot;
    uint16_t from, to;
};

// Returns every slot whose value differs from from to to: those the
// catalogue shows in entry order (a slot of several entries once), then the
// others by slot.
std::vector<ValueChange> value_changes(const ValueBlock from, const ValueBlock to);

// Returns the change's name as the window shows it: its label ("STR"), with
// the entry number when several entries share that label ("BATTLE #13"),
// or "slot N" for a slot no entry shows.
std::string change_name(const ValueChange &change);

// Returns changes as one line, "STR 3 -> 20, DEX 41 -> 40": at most max of
// them, then "+N more"; "" when there are none.
std::string changes_line(const std::vector<ValueChange> &changes, size_t max);
