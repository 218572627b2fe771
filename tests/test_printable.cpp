// Text from outside prints as one line that cannot drive the terminal.
#include <gtest/gtest.h>
#include <string>

#include "text/printable.h"

namespace {

// One row of the table: what names the test case, text is the raw bytes passed to printable, and
// shown is the exact string it must return.
struct PrintableCase {
    const char *what;
    std::string text;
    std::string shown;
};

const PrintableCase printable_cases[] = {
    // what                        text                                   shown
    {"plain_stays",               "game.sav",                            "game.sav"},
    {"utf8_letters_stay",         "h\xC3\xA9ros \xE6\x97\xA5.sav",       "h\xC3\xA9ros \xE6\x97\xA5.sav"},
    {"backslash_stays",           "C:\\saves\\a.sav",                    "C:\\saves\\a.sav"},
    {"newline_escaped",           "a\nb",                                "a\\x0Ab"},
    {"terminal_title_escaped",    "\x1b]0;X\x07\x1b[2J",                 "\\x1B]0;X\\x07\\x1B[2J"},
    {"tab_and_delete_escaped",    "a\tb\x7F",                            "a\\x09b\\x7F"},
    {"nul_escaped",               std::string("a\0b", 3),                "a\\x00b"},
    {"c1_csi_escaped",            "a\xC2\x9B" "2J",                      "a\\u{009B}2J"},
    {"right_to_left_override",    "abc\xE2\x80\xAEvas.exe",              "abc\\u{202E}vas.exe"},
    {"isolate_escaped",           "\xE2\x81\xA6x",                       "\\u{2066}x"},
    {"line_separator_escaped",    "a\xE2\x80\xA8" "b",                   "a\\u{2028}b"},
    // every escaped range at its edges; the code points beside them stay
    {"c1_first",                  "\xC2\x80",                              "\\u{0080}"},
    {"c1_last",                   "\xC2\x9F",                              "\\u{009F}"},
    {"no_break_space_stays",      "\xC2\xA0",                              "\xC2\xA0"},
    {"before_arabic_mark_stays",  "\xD8\x9B",                              "\xD8\x9B"},
    {"arabic_letter_mark",        "\xD8\x9C",                              "\\u{061C}"},
    {"zero_width_joiner_stays",   "\xE2\x80\x8D",                          "\xE2\x80\x8D"},
    {"left_to_right_mark",        "\xE2\x80\x8E",                          "\\u{200E}"},
    {"right_to_left_mark",        "\xE2\x80\x8F",                          "\\u{200F}"},
    {"before_separators_stays",   "\xE2\x80\xA7",                          "\xE2\x80\xA7"},
    {"paragraph_separator",       "\xE2\x80\xA9",                          "\\u{2029}"},
    {"left_to_right_embedding",   "\xE2\x80\xAA",                          "\\u{202A}"},
    {"after_overrides_stays",     "\xE2\x80\xAF",                          "\xE2\x80\xAF"},
    {"before_isolates_stays",     "\xE2\x81\xA5",                          "\xE2\x81\xA5"},
    {"pop_directional_isolate",   "\xE2\x81\xA9",                          "\\u{2069}"},
    {"after_isolates_stays",      "\xE2\x81\xAA",                          "\xE2\x81\xAA"},
    {"last_code_point_stays",     "\xF4\x8F\xBF\xBF",                      "\xF4\x8F\xBF\xBF"},
    {"past_the_last_code_point",  "\xF4\x90\x80\x80",                      "\\xF4\\x90\\x80\\x80"},
    {"lead_byte_past_unicode",    "\xF7\xBF\xBF\xBF",                      "\\xF7\\xBF\\xBF\\xBF"},
    {"lone_continuation_byte",    "a\x80z",                              "a\\x80z"},
    {"overlong_slash",            "\xC0\xAF",                            "\\xC0\\xAF"},
    {"cut_sequence_at_end",       "a\xE2\x80",                           "a\\xE2\\x80"},
    {"surrogate_refused",         "\xED\xA0\x80",                        "\\xED\\xA0\\x80"},
};

// Lets googletest print a failing case by its what, not by the bytes of the struct.
std::ostream &operator<<(std::ostream &out, const PrintableCase &c) { return out << c.what; }

class Printable : public ::testing::TestWithParam<PrintableCase> {};

// The comparison is exact, so a missing escape, an extra escape or the wrong digit case all fail.
TEST_P(Printable, EscapesWhatCouldDriveTheTerminal)
{
    EXPECT_EQ(printable(GetParam().text), GetParam().shown);
}

// The generator turns each what into a test name, so each one must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Printable, ::testing::ValuesIn(printable_cases),
                         [](const ::testing::TestParamInfo<PrintableCase> &info) { return std::string(info.param.what); });

}  // namespace
