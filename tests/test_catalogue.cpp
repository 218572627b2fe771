// The 64 named values: which slot each edits, how its line reads, and the
// one-step changes with 16-bit wrap-around.
#include <cstring>
#include <gtest/gtest.h>
#include <set>

#include "catalogue/catalogue.h"
#include "savefile/save_file.h"

namespace {

// One expected entry: its index in both the catalogue and display_lines, the exact line it shows
// once fill_block_with_slot_numbers has run, and the value_block slot it edits. The label is
// right-aligned in 14 characters, so "           STR = 100" is 11 spaces, STR, " = " and the
// value.
struct EntryCase {
    int entry;
    const char *line;  // with slot n holding n + 100
    // Slots run out of step with entries: entry 8 edits slot 9, entry 12 edits slot 15 and entry
    // 19 edits slot 40. In every row the value in the line is slot + 100, not entry + 100.
    int slot;
};

// Every entry, with a distinct value per slot so a wrong slot shows.
const EntryCase entry_cases[CATALOGUE_SIZE] = {
    { 0, "           STR = 100",  0}, { 1, "           DEX = 101",  1},
    { 2, "           INT = 102",  2}, { 3, "           END = 103",  3},
    { 4, "         MELEE = 104",  4}, { 5, "       MISSILE = 105",  5},
    { 6, "   QUICKACTION = 106",  6}, { 7, "         PARRY = 107",  7},
    { 8, "        BATTLE = 109",  9}, { 9, "        MENTAL = 110", 10},
    {10, "   SK_BLESSING = 111", 11}, {11, "    SPELLCRAFT = 112", 12},
    {12, "          FIRE = 115", 15}, {13, "        BATTLE = 116", 16},
    {14, "         MAGIC = 117", 17}, {15, "       SK_HEAL = 118", 18},
    {16, "    LEADERSHIP = 120", 20}, {17, "     MECHANICS = 121", 21},
    {18, "          LUCK = 122", 22},
    {19, "      FIREBOLT = 140", 40}, {20, "     ACIDSPRAY = 141", 41},
    {21, "        SEARER = 142", 42}, {22, "     ICE_SPRAY = 143", 43},
    {23, "  ESSENCE_ORBS = 144", 44}, {24, "   ACID_SHOWER = 145", 45},
    {25, "          KILL = 146", 46}, {26, "   AURA_FLAMES = 147", 47},
    {27, "          DAZE = 150", 50}, {28, " MENTAL_SHIELD = 151", 51},
    {29, "        UNLOCK = 152", 52}, {30, "        TERROR = 153", 53},
    {31, "      DOMINATE = 154", 54}, {32, "   STRONG_DAZE = 155", 55},
    {33, "      CHARISMA = 156", 56}, {34, "  MASS_MADNESS = 157", 57},
    {35, "      BLESSING = 160", 60}, {36, "    PROTECTION = 161", 61},
    {37, "  ESSNC_SHIELD = 162", 62}, {38, "         SPEED = 163", 63},
    {39, " MASS_ENERGIZE = 164", 64}, {40, "    STEEL_SKIN = 165", 65},
    {41, "    ESSNCARMOR = 166", 66}, {42, "    BATTLEROAR = 167", 67},
    {43, "     MINORHEAL = 170", 70}, {44, "          CURE = 171", 71},
    {45, "       AUGMENT = 172", 72}, {46, "          HEAL = 173", 73},
    {47, "     GROUPHEAL = 174", 74}, {48, "  REMOVEEFFCTS = 175", 75},
    {49, "    MAJOR HEAL = 176", 76}, {50, "   MASSRESTORE = 177", 77},
    {51, "         FYORA = 180", 80}, {52, "        ROAMER = 181", 81},
    {53, "         DRAYK = 182", 82}, {54, "        DRAKON = 183", 83},
    {55, "         THAHD = 184", 84}, {56, "       CLAWBUG = 185", 85},
    {57, "   BATTLEALPHA = 186", 86}, {58, "     ROTGHROTH = 187", 87},
    {59, "        ARTILA = 188", 88}, {60, "         VLISH = 189", 89},
    {61, "        GLAAHK = 190", 90}, {62, "         GAZER = 191", 91},
    {63, "          ORNK = 192", 92},
};

// Writes slot + 100 into every slot of value_block, so each slot holds a different number and a
// line that reads the wrong slot shows the wrong value. It touches nothing else, so callers still
// call build_catalogue themselves.
void fill_block_with_slot_numbers()
{
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        value_block[slot] = (uint16_t)(slot + 100);
}

// The block is filled before build_catalogue and refresh_display_lines is not called, so this also
// checks that building the catalogue renders the lines from the block as it stands.
TEST(Catalogue, EveryEntryShowsItsLabelAndItsSlotsValue)
{
    fill_block_with_slot_numbers();
    build_catalogue();
    for (const EntryCase &c : entry_cases) {
        EXPECT_STREQ(display_lines[c.entry], c.line) << "entry " << c.entry;
        EXPECT_EQ(catalogue[c.entry].slot, c.slot) << "entry " << c.entry;
    }
}

// The three groups are consecutive and cover all 64 entries: each offset is the previous offset
// plus its count (0, 0 + 19 = 19, 19 + 32 = 51) and 51 + 13 = 64. So the groups start at STR,
// FIREBOLT and FYORA in entry_cases.
TEST(Catalogue, GroupsCoverTheEntriesInOrder)
{
    EXPECT_EQ(catalogue_groups[0].offset, 0);
    EXPECT_EQ(catalogue_groups[0].count, 19);
    EXPECT_EQ(catalogue_groups[1].offset, 19);
    EXPECT_EQ(catalogue_groups[1].count, 32);
    EXPECT_EQ(catalogue_groups[2].offset, 51);
    EXPECT_EQ(catalogue_groups[2].count, 13);
}

struct LineValueCase {
    uint16_t stored;
    const char *shown;
};

// Stored words are read as signed: 0xFFFF shows -1 and 0x8000 shows -32768. Small values keep the
// %2d width, so 0 shows as " 0" after "=". The -32768 line has one leading space fewer than the
// others, because the label padding gives way to the longer number.
const LineValueCase line_value_cases[] = {
    {0, "           STR =  0"},      {5, "           STR =  5"},
    {0xFFFF, "           STR = -1"}, {0x7FFF, "           STR = 32767"},
    {0x8000, "          STR = -32768"},
};

// Each case writes slot 0, which entry 0 (STR) edits, and re-renders before reading, so the line
// reflects that case's stored word.
TEST(Catalogue, ValuesShowAsSigned16Bit)
{
    build_catalogue();
    for (const LineValueCase &c : line_value_cases) {
        value_block[0] = c.stored;
        refresh_display_lines();
        EXPECT_STREQ(display_lines[0], c.shown);
    }
}

// The list shows LIST_LINE_CHARS characters of a line: every line, at the
// widest values, keeps its whole value there, losing only label padding.
TEST(Catalogue, WidestValuesFitTheList)
{
    build_catalogue();
    // -32768 and -10000 are the widest values at six characters and 32767 is the widest positive.
    // 5 checks that a narrow value still gets the plain padded form.
    for (int value : {-10000, -32768, 32767, 5}) {
        // Writes the value through each entry's slot, so every catalogued line carries it at once.
        for (int entry = 0; entry < CATALOGUE_SIZE; entry++)
            value_block[catalogue[entry].slot] = (uint16_t)value;
        refresh_display_lines();
        for (int entry = 0; entry < CATALOGUE_SIZE; entry++) {
            // full is the line with the label padded to 14 characters, the form the widest values
            // may push past LIST_LINE_CHARS.
            char full[DISPLAY_LINE_SIZE];
            snprintf(full, sizeof full, "%14s = %2d", catalogue[entry].label.c_str(), value);
            const std::string line = display_lines[entry], shown = line.substr(0, LIST_LINE_CHARS);
            char tail_text[16];
            snprintf(tail_text, sizeof tail_text, " = %2d", value);
            const std::string tail = tail_text;
            // shown is the line cut to LIST_LINE_CHARS, so equality means the whole line fits the
            // list. The next check then proves the value at the end survived, whatever padding was
            // dropped.
            EXPECT_EQ(shown, line) << "entry " << entry << " value " << value;
            EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << "entry " << entry;
            // Padding gives way only where the line would not fit.
            if (strlen(full) <= LIST_LINE_CHARS) {
                EXPECT_EQ(line, full) << "entry " << entry;
            }
        }
    }
}

// One step case: the word in slot 0 before, the step to run against entry 0, and the word expected
// after.
struct WrapCase {
    const char *what;
    uint16_t start;
    void (*step)();
    uint16_t result;
};

// Steps work modulo 65536 on the raw word: 0 - 1 gives 0xFFFF (shown as -1) and 0x7FFF + 1 gives
// 0x8000 (shown as -32768). The opposite steps undo each of these.
const WrapCase wrap_cases[] = {
    {"zero_down_to_ffff", 0, decrement_current, 0xFFFF},
    {"ffff_up_to_zero", 0xFFFF, increment_current, 0},
    {"positive_limit_up", 0x7FFF, increment_current, 0x8000},
    {"negative_limit_down", 0x8000, decrement_current, 0x7FFF},
    {"plain_up", 41, increment_current, 42},
    {"plain_down", 41, decrement_current, 40},
};

TEST(Catalogue, StepsWrapAt16Bits)
{
    build_catalogue();
    for (const WrapCase &c : wrap_cases) {
        // The steps act on the entry named by current_entry, so it is set back to entry 0, which
        // edits slot 0, before each case.
        current_entry = 0;
        value_block[0] = c.start;
        c.step();
        EXPECT_EQ(value_block[0], c.result) << c.what;
    }
}

TEST(Catalogue, MinusFromZeroShowsMinusOneAndPlusComesBack)
{
    build_catalogue();
    value_block[0] = 0;
    current_entry = 0;
    decrement_current();
    refresh_display_lines();
    // Checks the rendered line, not just the word, so the -1 seen after a wrap matches what the
    // signed display test expects.
    EXPECT_STREQ(display_lines[0], "           STR = -1");
    // Stepping up from 0xFFFF brings the word back to 0, showing that rendering did not change the
    // stored value.
    increment_current();
    EXPECT_EQ(value_block[0], 0);
}

// Entries 8 and 13 share the label BATTLE but edit slots 9 and 16. Stepping entry 13 must go
// through its own catalogue slot, so 116 becomes 117 and slot 9 stays 109.
TEST(Catalogue, SecondBattleEntryStepsSlot16Not9)
{
    fill_block_with_slot_numbers();
    build_catalogue();
    current_entry = 13;
    increment_current();
    EXPECT_EQ(value_block[16], 117);
    EXPECT_EQ(value_block[9], 109);
}

TEST(Catalogue, UncataloguedSlotsNeverChange)
{
    fill_block_with_slot_numbers();
    build_catalogue();
    std::set<int> catalogued;
    for (const EntryCase &c : entry_cases)
        catalogued.insert(c.slot);
    // 64 distinct slots for 64 entries means no slot is stepped twice per round, which the +3
    // expectation below relies on.
    ASSERT_EQ(catalogued.size(), 64u);

    // Each round steps every entry +1, +1, -1, a net +1, so after three rounds each catalogued
    // slot holds slot + 103. The loop variable is current_entry itself, since the steps read it.
    for (int round = 0; round < 3; round++)
        for (current_entry = 0; current_entry < CATALOGUE_SIZE; current_entry++) {
            increment_current();
            increment_current();
            decrement_current();
        }
    int untouched = 0;
    for (int slot = 0; slot < (int)VALUE_SLOT_COUNT; slot++) {
        if (catalogued.count(slot))
            EXPECT_EQ(value_block[slot], slot + 100 + 3) << "slot " << slot;
        else {
            EXPECT_EQ(value_block[slot], slot + 100) << "slot " << slot;
            untouched++;
        }
    }
    // 29 untouched slots plus 64 catalogued ones means the block has 93 slots, and the loop above
    // checks every one of them.
    EXPECT_EQ(untouched, 29);
}

TEST(Catalogue, OutOfRangeCurrentEntryChangesNothing)
{
    fill_block_with_slot_numbers();
    build_catalogue();
    // ValueBlock is an array type here, so sizeof before is the whole block and memcpy copies
    // every slot.
    ValueBlock before;
    memcpy(before, value_block, sizeof before);
    // -1 is below the first entry, 64 is one past the last, and 1000 is far out of range; each is
    // stepped up and then down.
    for (int32_t stray : {-1, 64, 1000}) {
        current_entry = stray;
        increment_current();
        decrement_current();
    }
    // The whole block is compared byte for byte with the copy taken before the strays were
    // stepped.
    EXPECT_EQ(memcmp(before, value_block, sizeof before), 0);
}

} // namespace
