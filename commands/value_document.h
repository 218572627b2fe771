// The character as text: the columns of --show for people, and the JSON
// document of --show --json that --import reads back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Both describe the loaded character: header_fields, their texts,
// value_block and the built catalogue.
std::string format_show_text();
std::string format_show_json();  // one object, keys in a fixed order, ends with a newline

struct ImportedValue {
    int entry;       // catalogue entry, 0 to 63
    uint16_t value;  // as stored
};

// Reads a document of --show --json, or one with any subset of its values,
// into out in the document's order. Returns true, or false with one line in
// error that says where the document is wrong (values[3].value: ...).
bool parse_value_document(const std::string &text, std::vector<ImportedValue> &out, std::string &error);
