#include "value_document.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <nlohmann/json.hpp>

#include "../catalogue/catalogue.h"
#include "../savefile/save_file.h"
#include "../text/printable.h"
#include "value_edit.h"

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

constexpr int JSON_INDENT = 2;
// Characters past ASCII are written as \uXXXX: a name from the file could
// hold C1 controls or bidirectional overrides, which JSON leaves raw.
constexpr bool JSON_ASCII_ONLY = true;

// Appends printf-style text to out.
__attribute__((format(printf, 2, 3)))
static void append(std::string &out, const char *format, ...)
{
    char line[128];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

std::string format_show_text()
{
    std::string out;
    // The header texts are the window's; the columns line them up.
    // A control character in the name could move the cursor or change colours.
    append(out, "%-10s %s\n", "Name:", printable(header_fields.char_name).c_str());
    append(out, "%-10s %6s\n", "Level:", level_text);
    append(out, "%-10s %6s\n", "Xp:", xp_text);
    append(out, "%-10s %6s\n", "Skill Pts:", skill_points_text);
    for (const CatalogueGroup &group : catalogue_groups) {
        append(out, "\n%5s  %-14s %6s  %4s\n", "entry", "label", "value", "slot");
        for (int entry = group.offset; entry < group.offset + group.count; entry++)
            append(out, "%5d  %-14s %6d  %4d\n", entry, catalogue[entry].label.c_str(),
                   (int)(int16_t)value_block[catalogue[entry].slot], (int)catalogue[entry].slot);
    }
    return out;
}

std::string format_show_json()
{
    ordered_json document;
    document["name"] = std::string(header_fields.char_name);
    document["level"] = (int)header_fields.char_level;
    document["xp"] = (int)header_fields.char_xp;
    document["skill_points"] = (int)header_fields.char_skill_points;
    ordered_json values = ordered_json::array();
    for (int entry = 0; entry < CATALOGUE_SIZE; entry++) {
        ordered_json value;
        value["entry"] = entry;
        value["label"] = catalogue[entry].label;
        value["slot"] = catalogue[entry].slot;
        value["value"] = (int)(int16_t)value_block[catalogue[entry].slot];
        values.push_back(value);
    }
    document["values"] = values;
    // The name is bytes from the file, not always UTF-8: what is not becomes
    // U+FFFD rather than failing the whole document. Import ignores it.
    return document.dump(JSON_INDENT, ' ', JSON_ASCII_ONLY, json::error_handler_t::replace) + "\n";
}

// What a document may hold. The document --show --json prints nests three
// deep (object, values, entry); a few more leave room for extra keys.
constexpr int MAX_DOCUMENT_DEPTH = 8;       // containers inside containers
constexpr size_t MAX_QUOTED_SIZE = 40;      // bytes of a value quoted in a message
constexpr const char *QUOTE_CUT_MARK = "...";
constexpr size_t MAX_PARSER_TEXT_SIZE = 200;  // bytes of the parser's own message
// Where the parser's messages quote the token they stopped in.
const char *const token_quote_starts[] = {"last read: '", "parsing '"};

// The one refusal a parse callback can raise: the parser stops at once.
struct DocumentRefused {
    std::string error;
};

// Returns at most limit bytes of text, cut where no UTF-8
// sequence is split, with QUOTE_CUT_MARK where it was cut.
static std::string excerpt(const std::string &text, size_t limit = MAX_QUOTED_SIZE)
{
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    while (end > 0 && ((unsigned char)text[end] & 0xC0) == 0x80)
        end--;
    return text.substr(0, end) + QUOTE_CUT_MARK;
}

// Returns value as JSON text, cut by excerpt. The depth is bounded while
// parsing, so the dump's recursion is too.
static std::string quoted_value(const json &value)
{
    return excerpt(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The parser's message without its tag, and with the token it quotes (which
// may be most of the document) cut: "[json.exception.parse_error.101] parse
// error at line 2, column 3: ...; last read: '...'", or "[...out_of_range.406]
// number overflow parsing '1e999'".
static std::string parser_error_text(const json::exception &e)
{
    std::string what = e.what();
    size_t tag_end = what.find("] ");
    if (tag_end != std::string::npos)
        what = what.substr(tag_end + 2);
    for (const char *quote_start : token_quote_starts) {
        size_t token = what.find(quote_start);
        if (token == std::string::npos)
            continue;
        token += strlen(quote_start);
        size_t token_end = std::min(what.find('\'', token), what.size());
        what = what.substr(0, token) + excerpt(what.substr(token, token_end - token)) + what.substr(token_end);
        break;
    }
    return excerpt(what, MAX_PARSER_TEXT_SIZE);
}

// Parses text as one JSON value with nothing but white space after it,
// refusing containers nested deeper than MAX_DOCUMENT_DEPTH and a key given
// twice in one object. Returns true, or false with error saying where.
static bool parse_json_text(const std::string &text, json &document, std::string &error)
{
    // The parser reads a NUL as the end of the text and would ignore what follows.
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        error = "invalid JSON: a NUL byte at offset " + std::to_string(nul);
        return false;
    }
    std::vector<std::set<std::string>> open_objects;  // the keys of each object being read
    auto check = [&open_objects](int depth, json::parse_event_t event, json &parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            if (depth >= MAX_DOCUMENT_DEPTH)
                throw DocumentRefused{"nested deeper than " + std::to_string(MAX_DOCUMENT_DEPTH) + " levels"};
            if (event == json::parse_event_t::object_start)
                open_objects.emplace_back();
            break;
        case json::parse_event_t::object_end:
            open_objects.pop_back();
            break;
        case json::parse_event_t::key:
            // The last one would win silently: the document says two things.
            if (!open_objects.back().insert(parsed.get<std::string>()).second)
                throw DocumentRefused{"the key \"" + excerpt(parsed.get<std::string>()) + "\" is given twice in one object"};
            break;
        default:
            break;
        }
        return true;
    };
    try {
        document = json::parse(text, check);
    } catch (const json::exception &e) {
        // parse_error, and out_of_range for a number past what a double holds.
        error = "invalid JSON: " + parser_error_text(e);
        return false;
    } catch (const DocumentRefused &refused) {
        error = refused.error;
        return false;
    }
    return true;
}

// Reads member key of object as an integer from min to max. Returns true, or
// false with error saying where and why.
static bool read_integer(const json &object, const std::string &where, const char *key, long min, long max,
                         long &out, std::string &error)
{
    const std::string at = where + "." + key;
    auto member = object.find(key);
    if (member == object.end()) {
        error = at + " is missing";
        return false;
    }
    // A whole number too large for 64 bits reads as a floating-point one: it
    // is out of range, not a fraction. One in range is refused for its form.
    bool whole_float = member->is_number_float() && std::isfinite(member->get<double>()) &&
                       std::floor(member->get<double>()) == member->get<double>();
    if (!member->is_number_integer() && !whole_float) {
        error = at + " must be a whole number, got " + quoted_value(*member);
        return false;
    }
    bool in_range = whole_float ? member->get<double>() >= (double)min && member->get<double>() <= (double)max
                    : member->is_number_unsigned() ? member->get<uint64_t>() <= (uint64_t)max
                    : member->get<int64_t>() >= min && member->get<int64_t>() <= max;
    if (!in_range) {
        error = at + " is " + quoted_value(*member) + ", out of range (" + std::to_string(min) + " to " +
                std::to_string(max) + ")";
        return false;
    }
    if (whole_float) {
        error = at + " must be a whole number without a fraction or exponent, got " + quoted_value(*member);
        return false;
    }
    out = (long)member->get<int64_t>();
    return true;
}

bool parse_value_document(const std::string &text, std::vector<ImportedValue> &out, std::string &error)
{
    json document;
    if (!parse_json_text(text, document, error))
        return false;
    if (!document.is_object()) {
        error = "the document must be one JSON object, as --show --json prints";
        return false;
    }
    auto values = document.find("values");
    if (values == document.end() || !values->is_array()) {
        error = values == document.end() ? "values is missing" : "values must be an array";
        return false;
    }
    out.clear();
    std::vector<int> seen_at(CATALOGUE_SIZE, -1);  // index in values of each entry given
    for (size_t i = 0; i < values->size(); i++) {
        const json &item = (*values)[i];
        const std::string where = "values[" + std::to_string(i) + "]";
        if (!item.is_object()) {
            error = where + " must be an object {\"entry\", \"label\", \"slot\", \"value\"}";
            return false;
        }
        long entry = 0, slot = 0, value = 0;
        if (!read_integer(item, where, "entry", 0, CATALOGUE_SIZE - 1, entry, error))
            return false;
        auto label = item.find("label");
        if (label == item.end() || !label->is_string()) {
            error = where + ".label " + (label == item.end() ? "is missing" : "must be a string");
            return false;
        }
        // A label or slot of another layout: the numbers would land on the wrong values.
        if (label->get<std::string>() != catalogue_label((int)entry)) {
            error = where + ".label is \"" + excerpt(label->get<std::string>()) + "\", but entry " +
                    std::to_string(entry) + " is \"" + catalogue_label((int)entry) + "\"";
            return false;
        }
        if (!read_integer(item, where, "slot", 0, VALUE_SLOT_COUNT - 1, slot, error))
            return false;
        if (slot != catalogue_slot((int)entry)) {
            error = where + ".slot is " + std::to_string(slot) + ", but entry " + std::to_string(entry) +
                    " is slot " + std::to_string(catalogue_slot((int)entry));
            return false;
        }
        if (!read_integer(item, where, "value", VALUE_MIN, VALUE_MAX, value, error))
            return false;
        if (seen_at[entry] >= 0) {
            error = where + " gives entry " + std::to_string(entry) + " again (first in values[" +
                    std::to_string(seen_at[entry]) + "])";
            return false;
        }
        seen_at[entry] = (int)i;
        out.push_back({(int)entry, (uint16_t)value});
    }
    return true;
}
