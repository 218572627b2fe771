// Text from outside prints as one line that cannot drive the terminal.
#include <gtest/gtest.h>
#include <string>

#include "text/printable.h"

namespace {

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
    {"lone_continuation_byte",    "a\x80z",                              "a\\x80z"},
    {"overlong_slash",            "\xC0\xAF",                            "\\xC0\\xAF"},
    {"cut_sequence_at_end",       "a\xE2\x80",                           "a\\xE2\\x80"},
    {"surrogate_refused",         "\xED\xA0\x80",                        "\\xED\\xA0\\x80"},
};

std::ostream &operator<<(std::ostream &out, const PrintableCase &c) { return out << c.what; }

class Printable : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, EscapesWhatCouldDriveTheTerminal)
{
    EXPECT_EQ(printable(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, Printable, ::testing::ValuesIn(printable_cases),
                         [](const ::testing::TestParamInfo<PrintableCase> &info) { return std::string(info.param.what); });

}  // namespace
