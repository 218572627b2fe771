/*
 * Builds synthetic saved games. default_sample fills a SampleSave with fixed fields and a mixed
 * value block. sample_bytes lays the fields, at the offsets from save_layout.h, over a background
 * of pattern_byte values. write_sample writes those bytes to a file.
 */
#include "sample_save.h"

#include <cstdio>
#include <cstring>

uint8_t pattern_byte(size_t offset)
{
    // Nearby bytes differ, and the high part of the offset shifts the pattern every 256 bytes.
    // Offset 0 gives 0x5A, offset 1 gives 0x79, and offset 256 gives 0x61.
    return (uint8_t)((offset * 31 + (offset >> 8) * 7 + 0x5A) & 0xFF);
}

SampleSave default_sample()
{
    SampleSave sample = {"ARANDELWYNTHOR", 12, 4321, 7, {}, SAMPLE_SIZE};
    // Slot 0 gets 3, slot 1 gets 40 and slot 2 gets 36, so the background values vary before the
    // special slots are set.
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        sample.values[slot] = (uint16_t)((slot * 37 + 3) % 41);
    sample.values[3] = 0;       // shows " 0"
    sample.values[5] = 0xFFFF;  // shows "-1"
    sample.values[16] = 250;
    sample.values[92] = 0x8000;  // the most negative value
    return sample;
}

static void put(std::vector<uint8_t> &bytes, size_t offset, const void *data, size_t count)
{
    // Bytes past the end of the vector are dropped, so a sample whose size is shorter than the
    // layout loses the fields beyond it.
    for (size_t i = 0; i < count && offset + i < bytes.size(); i++)
        bytes[offset + i] = ((const uint8_t *)data)[i];
}

std::vector<uint8_t> sample_bytes(const SampleSave &sample)
{
    std::vector<uint8_t> bytes(sample.size);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = pattern_byte(i);

    // The name is copied into a zero-filled buffer of NAME_LENGTH bytes. A longer name is cut
    // short and a shorter one is padded with zeros.
    char name[NAME_LENGTH] = {};
    memcpy(name, sample.name.data(), sample.name.size() < NAME_LENGTH ? sample.name.size() : NAME_LENGTH);
    put(bytes, NAME_OFFSET, name, NAME_LENGTH);
    put(bytes, LEVEL_OFFSET, &sample.level, 1);
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++) {
        uint8_t le[2] = {(uint8_t)(sample.values[slot] & 0xFF), (uint8_t)(sample.values[slot] >> 8)};
        put(bytes, VALUE_BLOCK_OFFSET + 2 * slot, le, 2);
    }
    // xp goes through uint16_t before the shift, so a negative value keeps its two's-complement
    // bytes: -1 is stored as FF FF.
    uint8_t xp[2] = {(uint8_t)(sample.xp & 0xFF), (uint8_t)((uint16_t)sample.xp >> 8)};
    put(bytes, XP_OFFSET, xp, 2);
    put(bytes, SKILL_POINTS_OFFSET, &sample.skill_points, 1);
    return bytes;
}

int write_sample(const std::string &path, const SampleSave &sample)
{
    std::vector<uint8_t> bytes = sample_bytes(sample);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    // An empty vector has no data pointer, and fwrite must not be given null.
    size_t written = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), f);
    if (fclose(f) != 0 || written != bytes.size())
        return -1;
    return 0;
}
