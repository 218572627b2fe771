// The 64 named values the editor offers, their slots in the value block, the
// lines the lists show, and the one-step changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int CATALOGUE_SIZE     = 64;
constexpr int GROUP_COUNT        = 3;
constexpr size_t DISPLAY_LINE_SIZE = 60;  // 59 visible characters and the terminator
constexpr size_t LIST_LINE_CHARS = 22;    // what the window's list shows beside its scroll bar

struct CatalogueEntry {
    std::string label;  // owned text
    int32_t slot;       // index into value_block, 0 to 92
};

struct CatalogueGroup {
    int offset;  // first entry
    int count;
};

extern const CatalogueGroup catalogue_groups[GROUP_COUNT];
extern CatalogueEntry catalogue[CATALOGUE_SIZE];
extern char display_lines[CATALOGUE_SIZE][DISPLAY_LINE_SIZE];
extern int32_t current_entry;

// The entry a name stands for: a label in any case ("str", "major heal"), or
// "#N" for entry N (0 to 63). A label of several entries names none.
struct EntryMatch {
    int entry;          // -1 when the name was refused
    std::string error;  // one line saying why, when refused
};
EntryMatch find_catalogue_entry(const std::string &name);

// The label and slot of entry (0 to 63) as the fixed table gives them; usable
// before build_catalogue.
const char *catalogue_label(int entry);
int32_t catalogue_slot(int entry);

// Assigns the 64 labels and slots, then fills every display line.
void build_catalogue();

// Rebuilds all 64 display lines from value_block.
void refresh_display_lines();

// Adds one to the slot of current_entry, wrapping 0xFFFF to 0.
void increment_current();

// Subtracts one from the slot of current_entry, wrapping 0 to 0xFFFF.
void decrement_current();
