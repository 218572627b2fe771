// Saves stepped as `--set STR+=1` steps them, for the tests of what other
// programs do meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t STEP = 1;  // what each save adds to slot 0, as --set STR+=1

// A save with slot 0 set to first, and a distinct name, so no two fixtures are alike.
std::vector<uint8_t> save_bytes(const char *name, uint16_t first);

// The same bytes with slot 0 stepped as the save steps it.
std::vector<uint8_t> stepped(std::vector<uint8_t> bytes);

// Saves path as --set STR+=1 does. Returns what save_transaction returns.
int step_save(const std::string &path);
