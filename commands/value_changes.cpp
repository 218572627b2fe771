/*
 * Compares two value blocks slot by slot and names each difference by the catalogue's labels.
 * value_changes builds the list: first the slots the catalogue shows, then the slots no entry maps
 * to. change_name turns one change into text, and changes_line joins up to max of those names with
 * their old and new values into one line.
 */
#include "value_changes.h"

#include "../catalogue/catalogue.h"

// Returns the first entry of slot, or -1.
static int first_entry_of_slot(size_t slot)
{
    // This is a linear scan per call, so value_changes does a catalogue-sized scan for every entry
    // and every slot.
    for (int entry = 0; entry < CATALOGUE_SIZE; entry++)
        if (catalogue_slot(entry) == (int32_t)slot)
            return entry;
    return -1;
}

std::vector<ValueChange> value_changes(const ValueBlock from, const ValueBlock to)
{
    std::vector<ValueChange> shown, unshown;
    for (int entry = 0; entry < CATALOGUE_SIZE; entry++) {
        const size_t slot = (size_t)catalogue_slot(entry);
        // A slot that several entries share is reported only at its lowest entry, so it appears
        // once.
        if (first_entry_of_slot(slot) == entry && from[slot] != to[slot])
            shown.push_back({entry, slot, from[slot], to[slot]});
    }
    // A result of -1 means no entry maps to the slot. Those slots come after the catalogue's
    // slots, with entry -1.
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        if (first_entry_of_slot(slot) < 0 && from[slot] != to[slot])
            unshown.push_back({-1, slot, from[slot], to[slot]});
    shown.insert(shown.end(), unshown.begin(), unshown.end());
    return shown;
}

std::string change_name(const ValueChange &change)
{
    if (change.entry < 0)
        return "slot " + std::to_string(change.slot);
    const std::string label = catalogue_label(change.entry);
    // When another entry has the same label, the entry number is added so the name points to one
    // entry.
    for (int entry = 0; entry < CATALOGUE_SIZE; entry++)
        if (entry != change.entry && label == catalogue_label(entry))
            return label + " #" + std::to_string(change.entry);
    return label;
}

std::string changes_line(const std::vector<ValueChange> &changes, size_t max)
{
    std::string line;
    // Values print as signed 16-bit numbers, so a stored 0xFFFF shows as -1.
    for (size_t i = 0; i < changes.size() && i < max; i++)
        line += (i ? ", " : "") + change_name(changes[i]) + " " + std::to_string((int16_t)changes[i].from) + " -> "
                + std::to_string((int16_t)changes[i].to);
    // With 5 changes and a max of 3, three are named and then ", +2 more" follows.
    if (changes.size() > max)
        line += ", +" + std::to_string(changes.size() - max) + " more";
    return line;
}
