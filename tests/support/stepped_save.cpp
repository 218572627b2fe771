/*
 * Builds fixture save bytes and the bytes expected after one save that adds STEP to value slot 0,
 * and performs that save through save_transaction.
 */
#include "support/stepped_save.h"

#include "savefile/save_file.h"
#include "savefile/save_layout.h"
#include "support/sample_save.h"
#include "transaction/save_transaction.h"

std::vector<uint8_t> save_bytes(const char *name, uint16_t first)
{
    SampleSave sample = default_sample();
    sample.name = name;
    sample.values[0] = first;
    return sample_bytes(sample);
}

std::vector<uint8_t> stepped(std::vector<uint8_t> bytes)
{
    // Slot 0 is read and written as little-endian, and the addition wraps at 16 bits: 0xFFFF
    // stepped once becomes 0.
    uint16_t value = (uint16_t)(bytes[VALUE_BLOCK_OFFSET] | bytes[VALUE_BLOCK_OFFSET + 1] << 8);
    value = (uint16_t)(value + STEP);
    bytes[VALUE_BLOCK_OFFSET] = (uint8_t)(value & 0xFF);
    bytes[VALUE_BLOCK_OFFSET + 1] = (uint8_t)(value >> 8);
    return bytes;
}

int step_save(const std::string &path)
{
    return save_transaction(path.c_str(), [] {
        value_block[0] = (uint16_t)(value_block[0] + STEP);
        return 0;
    });
}
