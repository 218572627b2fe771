/*
 * Holds a fixed table of 64 labels and their value_block slots. It copies that table into the
 * editable catalogue and formats one list line per entry from the current values. It also steps
 * the selected entry's value and resolves a command-line name to an entry. build_catalogue must
 * run before catalogue, display_lines or the step functions are used, and refresh_display_lines
 * must run again after value_block changes. catalogue_label, catalogue_slot and
 * find_catalogue_entry read the fixed table, so they work before the build.
 */
#include "catalogue.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../savefile/save_file.h"

// One row of the fixed table: a label held as a string literal for the whole run, and the
// value_block index it reads and writes.
struct CatalogueRow {
    const char *label;
    int32_t slot;
};

// entry  label               slot
static const CatalogueRow catalogue_table[CATALOGUE_SIZE] = {
    // group 0: attributes and skills
    /*  0 */ {"STR",            0},
    /*  1 */ {"DEX",            1},
    /*  2 */ {"INT",            2},
    /*  3 */ {"END",            3},
    /*  4 */ {"MELEE",          4},
    /*  5 */ {"MISSILE",        5},
    /*  6 */ {"QUICKACTION",    6},
    /*  7 */ {"PARRY",          7},
    /*  8 */ {"BATTLE",         9},
    /*  9 */ {"MENTAL",        10},
    /* 10 */ {"SK_BLESSING",   11},
    /* 11 */ {"SPELLCRAFT",    12},
    /* 12 */ {"FIRE",          15},
    /* 13 */ {"BATTLE",        16},  // same label as entry 8, another slot
    /* 14 */ {"MAGIC",         17},
    /* 15 */ {"SK_HEAL",       18},
    /* 16 */ {"LEADERSHIP",    20},
    /* 17 */ {"MECHANICS",     21},
    /* 18 */ {"LUCK",          22},
    // group 1: abilities, four runs of eight slots
    /* 19 */ {"FIREBOLT",      40},
    /* 20 */ {"ACIDSPRAY",     41},
    /* 21 */ {"SEARER",        42},
    /* 22 */ {"ICE_SPRAY",     43},
    /* 23 */ {"ESSENCE_ORBS",  44},
    /* 24 */ {"ACID_SHOWER",   45},
    /* 25 */ {"KILL",          46},
    /* 26 */ {"AURA_FLAMES",   47},
    /* 27 */ {"DAZE",          50},
    /* 28 */ {"MENTAL_SHIELD", 51},
    /* 29 */ {"UNLOCK",        52},
    /* 30 */ {"TERROR",        53},
    /* 31 */ {"DOMINATE",      54},
    /* 32 */ {"STRONG_DAZE",   55},
    /* 33 */ {"CHARISMA",      56},
    /* 34 */ {"MASS_MADNESS",  57},
    /* 35 */ {"BLESSING",      60},
    /* 36 */ {"PROTECTION",    61},
    /* 37 */ {"ESSNC_SHIELD",  62},
    /* 38 */ {"SPEED",         63},
    /* 39 */ {"MASS_ENERGIZE", 64},
    /* 40 */ {"STEEL_SKIN",    65},
    /* 41 */ {"ESSNCARMOR",    66},
    /* 42 */ {"BATTLEROAR",    67},
    /* 43 */ {"MINORHEAL",     70},
    /* 44 */ {"CURE",          71},
    /* 45 */ {"AUGMENT",       72},
    /* 46 */ {"HEAL",          73},
    /* 47 */ {"GROUPHEAL",     74},
    /* 48 */ {"REMOVEEFFCTS",  75},
    /* 49 */ {"MAJOR HEAL",    76},  // the one label with a space
    /* 50 */ {"MASSRESTORE",   77},
    // group 2: slots 80 to 92 in order
    /* 51 */ {"FYORA",         80},
    /* 52 */ {"ROAMER",        81},
    /* 53 */ {"DRAYK",         82},
    /* 54 */ {"DRAKON",        83},
    /* 55 */ {"THAHD",         84},
    /* 56 */ {"CLAWBUG",       85},
    /* 57 */ {"BATTLEALPHA",   86},
    /* 58 */ {"ROTGHROTH",     87},
    /* 59 */ {"ARTILA",        88},
    /* 60 */ {"VLISH",         89},
    /* 61 */ {"GLAAHK",        90},
    /* 62 */ {"GAZER",         91},
    /* 63 */ {"ORNK",          92},
};

// group  offset  count
const CatalogueGroup catalogue_groups[GROUP_COUNT] = {
    {0,  19},
    {19, 32},
    {51, 13},
};

static_assert(sizeof catalogue_table / sizeof catalogue_table[0] == CATALOGUE_SIZE,
              "one row per entry");
// The literals restate the counts in catalogue_groups; a group resized there needs this line
// changed with it.
static_assert(19 + 32 + 13 == CATALOGUE_SIZE, "the groups cover the catalogue");

constexpr char ENTRY_NUMBER_MARK = '#';  // "#8" names entry 8
constexpr size_t MAX_ENTRY_DIGITS = 2;    // entries 0 to 63

// The editable copy of the table, with each label copied into its own std::string by
// build_catalogue.
CatalogueEntry catalogue[CATALOGUE_SIZE];
char display_lines[CATALOGUE_SIZE][DISPLAY_LINE_SIZE];
// The entry the step buttons change; increment_current and decrement_current do nothing when it is
// outside 0 to 63.
int32_t current_entry;

void build_catalogue()
{
    for (int entry = 0; entry < CATALOGUE_SIZE; entry++) {
        catalogue[entry].label = catalogue_table[entry].label;
        catalogue[entry].slot = catalogue_table[entry].slot;
    }
    refresh_display_lines();
}

void refresh_display_lines()
{
    char line[DISPLAY_LINE_SIZE];
    for (int entry = 0; entry < CATALOGUE_SIZE; entry++) {
        // The slot holds 16 bits shown as signed, so 0xFFFF appears as -1.
        int value = (int16_t)value_block[catalogue[entry].slot];
        // The label is right-aligned in 14 columns and the value padded to two: "STR" with 5 gives
        // 14 + 3 + 2 = 19 characters.
        snprintf(line, sizeof line, "%14s = %2d", catalogue[entry].label.c_str(), value);
        // The list cuts a longer line at its end, which is the value's last
        // digit: the label's padding gives way instead.
        size_t skip = 0;
        // With -32768 the line is 14 + 3 + 6 = 23 characters, one over LIST_LINE_CHARS, so one
        // leading space is dropped; the loop stops at the first non-space, so no label is cut.
        while (strlen(line + skip) > LIST_LINE_CHARS && line[skip] == ' ')
            skip++;
        // Both buffers hold DISPLAY_LINE_SIZE bytes, so copying sizeof line - skip bytes from line
        // + skip stays inside each and carries the terminator.
        memcpy(display_lines[entry], line + skip, sizeof line - skip);
    }
}

// The step buttons only ever set current_entry to a list row; the guard keeps
// a stray value from writing outside the block.
static bool current_entry_valid() { return current_entry >= 0 && current_entry < CATALOGUE_SIZE; }

void increment_current()
{
    if (!current_entry_valid())
        return;
    // The slot is taken from the built catalogue, not the fixed table.
    uint16_t &slot = value_block[catalogue[current_entry].slot];
    slot = (uint16_t)(slot + 1);
}

void decrement_current()
{
    if (!current_entry_valid())
        return;
    uint16_t &slot = value_block[catalogue[current_entry].slot];
    slot = (uint16_t)(slot - 1);
}

// Both read the fixed table; entry is not checked and must be 0 to 63.
const char *catalogue_label(int entry) { return catalogue_table[entry].label; }
int32_t catalogue_slot(int entry) { return catalogue_table[entry].slot; }

// Lengths are compared first, then each byte through toupper; the unsigned char cast keeps bytes
// above 127 out of toupper as negative values.
static bool same_text_any_case(const std::string &a, const char *b)
{
    size_t length = strlen(b);
    if (a.size() != length)
        return false;
    for (size_t i = 0; i < length; i++)
        if (toupper((unsigned char)a[i]) != toupper((unsigned char)b[i]))
            return false;
    return true;
}

static EntryMatch refused(std::string why) { return {-1, std::move(why)}; }

// Reads "#N". Returns the match, refused unless N is a decimal entry number.
static EntryMatch find_by_number(const std::string &name)
{
    const std::string digits = name.substr(1);
    // One or two decimal digits are read: "#8" gives 8, while "#", "#x" and "#064" give -1, and
    // "#99" is refused by the range test.
    bool all_digits = !digits.empty() && digits.size() <= MAX_ENTRY_DIGITS;
    for (char c : digits)
        all_digits = all_digits && c >= '0' && c <= '9';
    int entry = all_digits ? atoi(digits.c_str()) : -1;
    if (entry < 0 || entry >= CATALOGUE_SIZE)
        return refused("no entry '" + name + "': entry numbers go from #0 to #" +
                       std::to_string(CATALOGUE_SIZE - 1));
    return {entry, ""};
}

EntryMatch find_catalogue_entry(const std::string &name)
{
    // A name starting with '#' is never compared with the labels.
    if (!name.empty() && name[0] == ENTRY_NUMBER_MARK)
        return find_by_number(name);
    // Labels repeat, so every match is collected: "battle" finds entries 8 and 13.
    std::vector<int> found;
    for (int entry = 0; entry < CATALOGUE_SIZE; entry++)
        if (same_text_any_case(name, catalogue_table[entry].label))
            found.push_back(entry);
    if (found.empty())
        return refused("no value is named '" + name + "' (use a label as the window shows it, or #0 to #" +
                       std::to_string(CATALOGUE_SIZE - 1) + ")");
    // Several matches are refused, with the numbers to write instead: "battle" gives "'battle'
    // names entries 8 and 13: write #8 or #13 instead". Three matches would read "a, b and c".
    if (found.size() > 1) {
        std::string entries, forms;
        for (size_t i = 0; i < found.size(); i++) {
            const char *joint = i == 0 ? "" : i + 1 == found.size() ? " and " : ", ";
            const char *either = i == 0 ? "" : i + 1 == found.size() ? " or " : ", ";
            entries += joint + std::to_string(found[i]);
            forms += either + std::string(1, ENTRY_NUMBER_MARK) + std::to_string(found[i]);
        }
        return refused("'" + name + "' names entries " + entries + ": write " + forms + " instead");
    }
    return {found[0], ""};
}
