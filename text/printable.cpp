#include "printable.h"

#include <cstdint>
#include <cstdio>

constexpr unsigned char FIRST_PRINTABLE = 0x20;  // below: C0 controls
constexpr unsigned char DELETE_CHAR = 0x7F;

struct CodeRange {
    uint32_t first, last;
};
// Code points that are printed escaped although they are valid UTF-8.
static const CodeRange escaped_ranges[] = {
    // first    last      what
    {0x0080,  0x009F},  // C1 controls (ESC-free CSI among them)
    {0x061C,  0x061C},  // Arabic letter mark
    {0x200E,  0x200F},  // left-to-right and right-to-left marks
    {0x2028,  0x2029},  // line and paragraph separators
    {0x202A,  0x202E},  // embeddings and overrides
    {0x2066,  0x2069},  // isolates
};

static bool is_escaped(uint32_t code)
{
    for (const CodeRange &range : escaped_ranges)
        if (code >= range.first && code <= range.last)
            return true;
    return false;
}

// Decodes one well-formed UTF-8 sequence at text[at]. Returns its length
// (code set), or 0 when the bytes there are not one.
static size_t decode_utf8(const std::string &text, size_t at, uint32_t &code)
{
    unsigned char lead = (unsigned char)text[at];
    size_t length;
    uint32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; i++) {
        unsigned char next = (unsigned char)text[at + i];
        if ((next & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (next & 0x3F);
    }
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (code < minimum || code > 0x10FFFF || surrogate)
        return 0;
    return length;
}

std::string printable(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    char escape[16];
    for (size_t at = 0; at < text.size();) {
        unsigned char byte = (unsigned char)text[at];
        if (byte < 0x80) {
            if (byte < FIRST_PRINTABLE || byte == DELETE_CHAR) {
                snprintf(escape, sizeof escape, "\\x%02X", byte);
                out += escape;
            } else {
                out += (char)byte;
            }
            at++;
            continue;
        }
        uint32_t code = 0;
        size_t length = decode_utf8(text, at, code);
        if (length == 0) {
            snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
            at++;
        } else if (is_escaped(code)) {
            snprintf(escape, sizeof escape, "\\u{%04X}", (unsigned)code);
            out += escape;
            at += length;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}
