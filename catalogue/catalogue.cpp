#include "catalogue.h"

#include <cstdio>
#include <cstring>

#include "../savefile/save_file.h"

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
static_assert(19 + 32 + 13 == CATALOGUE_SIZE, "the groups cover the catalogue");

CatalogueEntry catalogue[CATALOGUE_SIZE];
char display_lines[CATALOGUE_SIZE][DISPLAY_LINE_SIZE];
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
        int value = (int16_t)value_block[catalogue[entry].slot];
        snprintf(line, sizeof line, "%14s = %2d", catalogue[entry].label.c_str(), value);
        memcpy(display_lines[entry], line, sizeof line);
    }
}

// The step buttons only ever set current_entry to a list row; the guard keeps
// a stray value from writing outside the block.
static bool current_entry_valid() { return current_entry >= 0 && current_entry < CATALOGUE_SIZE; }

void increment_current()
{
    if (!current_entry_valid())
        return;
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
