// The pieces of --show, --set and --import that need no process: names,
// values, the wrap of steps, both outputs on a known fixture, and the reading
// of a document. The exit statuses and the untouched files are tests/e2e/commands.sh.
#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "transaction/save_transaction.h"
#include "catalogue/catalogue.h"
#include "catalogue/character.h"
#include "commands/commands.h"
#include "commands/value_document.h"
#include "commands/value_edit.h"
#include "savefile/failure.h"
#include "savefile/file_ops.h"
#include "savefile/save_file.h"
#include "support/sample_save.h"
#include "support/temp_dir.h"

// Found by the vector comparisons of the document cases.
bool operator==(const ImportedValue &a, const ImportedValue &b) { return a.entry == b.entry && a.value == b.value; }
// Prints a value as "#entry=value", so a failed vector comparison in the document cases lists each
// pair readably instead of as raw bytes.
std::ostream &operator<<(std::ostream &out, const ImportedValue &v) { return out << "#" << v.entry << "=" << v.value; }

namespace {

// Turns each case's `what` into the suffix of its test name; gtest accepts only letters, digits
// and underscores there, and names must be unique, so every `what` in the tables below keeps to
// that.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case> &info) { return info.param.what; }

// ---- NAME ----

struct NameCase {
    const char *what;
    // Passed to find_catalogue_entry exactly as written, case and spaces included.
    const char *name;
    int entry;               // -1: refused
    const char *error_part;  // for a refusal; never empty then
};

// Labels match whole and in any case ("str", "Mass_Energize"), and inner spaces count ("major
// heal" is entry 49). A trailing space or a mere prefix ("BATTLEROA") is refused. "#N" takes plain
// decimal 0 to 63, leading zeros allowed ("#08" is 8). BATTLE names both entries 8 and 13, so the
// label alone is refused and the error offers both numbers, while "#13" still reaches the second
// one.
const NameCase name_cases[] = {
    {"label",                   "STR",         0,  nullptr},
    {"label_lower_case",        "str",         0,  nullptr},
    {"label_mixed_case",        "Mass_Energize", 39, nullptr},
    {"label_with_space",        "major heal",  49, nullptr},
    {"last_label",              "ORNK",        63, nullptr},
    {"number_first",            "#0",          0,  nullptr},
    {"number_last",             "#63",         63, nullptr},
    {"number_of_shared_label",  "#13",         13, nullptr},
    {"number_leading_zero",     "#08",         8,  nullptr},
    {"shared_label",            "BATTLE",      -1, "'BATTLE' names entries 8 and 13: write #8 or #13 instead"},
    {"shared_label_any_case",   "battle",      -1, "names entries 8 and 13"},
    {"label_prefix_only",       "BATTLEROA",   -1, "no value is named 'BATTLEROA'"},
    {"label_with_trailing_space", "STR ",      -1, "no value is named 'STR '"},
    {"unknown_label",           "CHARM",       -1, "no value is named 'CHARM'"},
    {"number_past_end",         "#64",         -1, "entry numbers go from #0 to #63"},
    {"number_negative",         "#-1",         -1, "no entry '#-1'"},
    {"number_missing",          "#",           -1, "no entry '#'"},
    {"number_with_letters",     "#1x",         -1, "no entry '#1x'"},
    {"number_huge",             "#99999999999", -1, "no entry"},
};

class Names : public ::testing::TestWithParam<NameCase> {};

// Only the entry is compared for every row; the error is checked to be empty on a match and to
// hold the expected part on a refusal.
TEST_P(Names, FindTheirEntry)
{
    const NameCase &c = GetParam();
    EntryMatch match = find_catalogue_entry(c.name);
    EXPECT_EQ(match.entry, c.entry);
    if (c.entry >= 0) {
        EXPECT_EQ(match.error, "");
    } else {
        // Guards the table: an empty part would be found at position 0 of any error, so a missing
        // or empty error_part would let every refusal pass unchecked.
        ASSERT_TRUE(c.error_part && *c.error_part);
        EXPECT_NE(match.error.find(c.error_part), std::string::npos) << match.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Names, ::testing::ValuesIn(name_cases), case_name<NameCase>);

// ---- NAME=VALUE, NAME+=N, NAME-=N ----

struct EditCase {
    const char *what;
    const char *text;
    bool accepted;
    int entry;
    EditKind kind;
    uint16_t amount;
    const char *error_part;  // for a refusal; never empty then
};

// VALUE is decimal from -32768 to 65535 and is kept as its 16-bit pattern: -1 becomes 0xFFFF and
// -32768 becomes 0x8000. A step N after += or -= is 0 to 65535, with no sign. Signs, hex,
// fractions and spaces are refused. "STR==5" splits at the first '=', so the value is "=5". On
// refused rows, entry and amount are zero because they are never compared.
const EditCase edit_cases[] = {
    {"set",                  "STR=20",          true,  0,  EDIT_SET,      20,     nullptr},
    {"set_zero",             "STR=0",           true,  0,  EDIT_SET,      0,      nullptr},
    {"set_lowest",           "STR=-32768",      true,  0,  EDIT_SET,      0x8000, nullptr},
    {"set_minus_one",        "STR=-1",          true,  0,  EDIT_SET,      0xFFFF, nullptr},
    {"set_highest",          "STR=65535",       true,  0,  EDIT_SET,      0xFFFF, nullptr},
    {"set_leading_zeros",    "STR=0000020",     true,  0,  EDIT_SET,      20,     nullptr},
    {"set_by_number",        "#13=250",         true,  13, EDIT_SET,      250,    nullptr},
    {"set_label_with_space", "MAJOR HEAL=5",    true,  49, EDIT_SET,      5,      nullptr},
    {"add",                  "dex+=3",          true,  1,  EDIT_ADD,      3,      nullptr},
    {"subtract",             "#8-=65535",       true,  8,  EDIT_SUBTRACT, 65535,  nullptr},
    {"too_high",             "STR=65536",       false, 0,  EDIT_SET,      0,      "'STR=65536': VALUE 65536 is out of range (-32768 to 65535)"},
    {"too_low",              "STR=-32769",      false, 0,  EDIT_SET,      0,      "VALUE -32769 is out of range"},
    {"far_too_high",         "STR=99999999999999999999", false, 0, EDIT_SET, 0,   "VALUE 99999999999999999999 is out of range (-32768 to 65535)"},
    {"empty_value",          "STR=",            false, 0,  EDIT_SET,      0,      "got ''"},
    {"minus_only",           "STR=-",           false, 0,  EDIT_SET,      0,      "got '-'"},
    {"letters",              "STR=abc",         false, 0,  EDIT_SET,      0,      "got 'abc'"},
    {"fraction",             "STR=1.5",         false, 0,  EDIT_SET,      0,      "got '1.5'"},
    {"plus_sign",            "STR=+5",          false, 0,  EDIT_SET,      0,      "got '+5'"},
    {"hexadecimal",          "STR=0x10",        false, 0,  EDIT_SET,      0,      "got '0x10'"},
    {"space_in_value",       "STR= 5",          false, 0,  EDIT_SET,      0,      "got ' 5'"},
    {"double_equals",        "STR==5",          false, 0,  EDIT_SET,      0,      "got '=5'"},
    {"negative_step",        "STR+=-1",         false, 0,  EDIT_ADD,      0,      "the step N -1 is out of range (0 to 65535)"},
    {"step_not_a_number",    "STR+=x",          false, 0,  EDIT_ADD,      0,      "the step N must be a decimal from 0 to 65535, got 'x'"},
    {"step_too_big",         "STR-=65536",      false, 0,  EDIT_SUBTRACT, 0,      "the step N 65536 is out of range"},
    {"no_equals",            "STR",             false, 0,  EDIT_SET,      0,      "'STR' is not NAME=VALUE, NAME+=N or NAME-=N"},
    {"no_name",              "=5",              false, 0,  EDIT_SET,      0,      "gives no NAME before '='"},
    {"no_name_before_step",  "+=5",             false, 0,  EDIT_ADD,      0,      "gives no NAME before '+='"},
    {"shared_label",         "BATTLE=1",        false, 0,  EDIT_SET,      0,      "'BATTLE' names entries 8 and 13: write #8 or #13"},
    {"unknown_name",         "STRENGTH=1",      false, 0,  EDIT_SET,      0,      "no value is named 'STRENGTH'"},
    {"bad_number",           "#64=1",           false, 0,  EDIT_SET,      0,      "#0 to #63"},
};

class Edits : public ::testing::TestWithParam<EditCase> {};

TEST_P(Edits, AreReadOrRefused)
{
    const EditCase &c = GetParam();
    // Seeded with entry -1, so an accepted row whose entry the parser never wrote shows up as a
    // mismatch.
    ValueEdit edit = {-1, EDIT_SET, 0};
    std::string error;
    bool accepted = parse_value_edit(c.text, edit, error);
    // ASSERT rather than EXPECT: when acceptance differs, comparing the parsed fields would only
    // add noise.
    ASSERT_EQ(accepted, c.accepted) << error;
    if (c.accepted) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(edit.entry, c.entry);
        EXPECT_EQ(edit.kind, c.kind);
        EXPECT_EQ(edit.amount, c.amount);
    } else {
        ASSERT_TRUE(c.error_part && *c.error_part);
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        // Every refusal quotes the whole input in single quotes, e.g. "'STR=65536'", not just the
        // part that failed.
        EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << "quotes the input: " << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Edits, ::testing::ValuesIn(edit_cases), case_name<EditCase>);

// ---- the 16-bit wrap ----

struct WrapCase {
    const char *what;
    uint16_t old_value;
    EditKind kind;
    uint16_t amount;
    uint16_t expected;
};

// Arithmetic wraps modulo 65536. 0xFFFF+1 gives 0, and 10+65535=65545 gives 65545-65536=9. 0-1
// gives 0xFFFF, and 0x8000-1 gives 0x7FFF, crossing from the lowest signed value to the highest. A
// SET row ignores the old value entirely.
const WrapCase wrap_cases[] = {
    {"add_within",          10,     EDIT_ADD,      5,      15},
    {"add_past_top",        0xFFFF, EDIT_ADD,      1,      0},
    {"add_into_negative",   0x7FFF, EDIT_ADD,      1,      0x8000},
    {"add_full_turn_less_one", 10,  EDIT_ADD,      65535,  9},
    {"subtract_within",     10,     EDIT_SUBTRACT, 4,      6},
    {"subtract_past_zero",  0,      EDIT_SUBTRACT, 1,      0xFFFF},
    {"subtract_past_lowest", 0x8000, EDIT_SUBTRACT, 1,     0x7FFF},
    {"subtract_zero",       1234,   EDIT_SUBTRACT, 0,      1234},
    {"set_replaces",        1234,   EDIT_SET,      0x8000, 0x8000},
};

class Wraps : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wraps, AsTheWindowSteps)
{
    const WrapCase &c = GetParam();
    // Entry 0 only fills the struct; every expected result here follows from old value, kind and
    // amount alone.
    EXPECT_EQ(apply_value_edit(c.old_value, ValueEdit{0, c.kind, c.amount}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Wraps, ::testing::ValuesIn(wrap_cases), case_name<WrapCase>);

// ---- --show and --show --json on a known character ----

// A character at the edges: a name of all 14 letters, the lowest level and
// experience, and values at both ends of the range.
SampleSave edge_sample()
{
    // Starts from the default sample, so slots not set below keep default values, which the later
    // checks of rows and slots rely on.
    SampleSave sample = default_sample();
    sample.name = "ABCDEFGHIJKLMN";
    sample.level = -128;
    sample.xp = -32768;
    sample.skill_points = 127;
    sample.values[0] = 0x8000;   // STR: -32768
    sample.values[1] = 0x7FFF;   // DEX: 32767
    sample.values[2] = 0xFFFF;   // INT: -1
    sample.values[3] = 0;        // END
    sample.values[92] = 65;      // ORNK, the last entry
    return sample;
}

// Each test gets a freshly written edge sample that is opened and loaded. load_character takes no
// path, so it reads the file opened just before, and the format functions used by the tests read
// that loaded state. The order open, then load, is needed.
class KnownCharacter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(write_sample(path, edge_sample()), 0);
        ASSERT_EQ(open_character_file(path.c_str()), 0) << failure_text();
        ASSERT_EQ(load_character(), 0) << failure_text();
    }
    // Declared before path: members are initialised in declaration order, and path's initialiser
    // calls dir.file.
    TempDir dir;
    std::string path = dir.file("edge.sav");
};

TEST_F(KnownCharacter, ShowPrintsHeaderAndColumns)
{
    // The text form prints values as signed 16-bit, so 0x8000 shows as -32768 and 0xFFFF as -1.
    // The slot column is the file position, not the entry number.
    const std::string text = format_show_text();
    const std::string head =
        "Name:      ABCDEFGHIJKLMN\n"
        "Level:       -128\n"
        "Xp:        -32768\n"
        "Skill Pts:    127\n"
        "\n"
        "entry  label           value  slot\n"
        "    0  STR            -32768     0\n"
        "    1  DEX             32767     1\n"
        "    2  INT                -1     2\n"
        "    3  END                 0     3\n";
    // Compares the exact start: four header lines, a blank line, the column heading, then the
    // first four rows, down to the spacing.
    EXPECT_EQ(text.substr(0, head.size()), head);
    // The other two lists follow, each under its own heading.
    EXPECT_NE(text.find("\nentry  label           value  slot\n   19  FIREBOLT"), std::string::npos) << text;
    EXPECT_NE(text.find("\nentry  label           value  slot\n   51  FYORA"), std::string::npos) << text;
    EXPECT_NE(text.find("   49  MAJOR HEAL"), std::string::npos);
    const std::string tail = "   63  ORNK               65    92\n";
    // The text ends with the ORNK row (entry 63, value 65, slot 92) and one final newline, with
    // nothing after it.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The 64 entries as the documents name them, written out here rather than
// read from the catalogue, so a label or slot the code got wrong shows.
struct ExpectedEntry {
    // The label exactly as printed in both outputs and required by --import, case and spaces
    // included.
    const char *label;
    // Position in the save's value block; array index of this table is the entry number.
    int slot;
};
// label             slot
const ExpectedEntry expected_entries[CATALOGUE_SIZE] = {
    {"STR", 0}, {"DEX", 1}, {"INT", 2}, {"END", 3}, {"MELEE", 4}, {"MISSILE", 5}, {"QUICKACTION", 6},
    {"PARRY", 7}, {"BATTLE", 9}, {"MENTAL", 10}, {"SK_BLESSING", 11}, {"SPELLCRAFT", 12}, {"FIRE", 15},
    {"BATTLE", 16}, {"MAGIC", 17}, {"SK_HEAL", 18}, {"LEADERSHIP", 20}, {"MECHANICS", 21}, {"LUCK", 22},
    {"FIREBOLT", 40}, {"ACIDSPRAY", 41}, {"SEARER", 42}, {"ICE_SPRAY", 43}, {"ESSENCE_ORBS", 44},
    {"ACID_SHOWER", 45}, {"KILL", 46}, {"AURA_FLAMES", 47}, {"DAZE", 50}, {"MENTAL_SHIELD", 51},
    {"UNLOCK", 52}, {"TERROR", 53}, {"DOMINATE", 54}, {"STRONG_DAZE", 55}, {"CHARISMA", 56},
    {"MASS_MADNESS", 57}, {"BLESSING", 60}, {"PROTECTION", 61}, {"ESSNC_SHIELD", 62}, {"SPEED", 63},
    {"MASS_ENERGIZE", 64}, {"STEEL_SKIN", 65}, {"ESSNCARMOR", 66}, {"BATTLEROAR", 67}, {"MINORHEAL", 70},
    {"CURE", 71}, {"AUGMENT", 72}, {"HEAL", 73}, {"GROUPHEAL", 74}, {"REMOVEEFFCTS", 75},
    {"MAJOR HEAL", 76}, {"MASSRESTORE", 77}, {"FYORA", 80}, {"ROAMER", 81}, {"DRAYK", 82},
    {"DRAKON", 83}, {"THAHD", 84}, {"CLAWBUG", 85}, {"BATTLEALPHA", 86}, {"ROTGHROTH", 87},
    {"ARTILA", 88}, {"VLISH", 89}, {"GLAAHK", 90}, {"GAZER", 91}, {"ORNK", 92},
};

// The whole document, line by line, from the fixture's own values and the
// entries above: nothing the code computes is reused.
TEST_F(KnownCharacter, JsonHasFixedKeysAndAllValuesInEntryOrder)
{
    const SampleSave sample = edge_sample();
    // Expected by exact text, so key order, two-space indentation, the header fields before
    // "values" and the final newline are all fixed.
    std::string expected =
        "{\n"
        "  \"name\": \"ABCDEFGHIJKLMN\",\n"
        "  \"level\": -128,\n"
        "  \"xp\": -32768,\n"
        "  \"skill_points\": 127,\n"
        "  \"values\": [\n";
    for (int entry = 0; entry < CATALOGUE_SIZE; entry++) {
        const ExpectedEntry &e = expected_entries[entry];
        expected += "    {\n"
                    "      \"entry\": " + std::to_string(entry) + ",\n"
                    "      \"label\": \"" + e.label + "\",\n"
                    "      \"slot\": " + std::to_string(e.slot) + ",\n"
                    "      \"value\": " + std::to_string((int16_t)sample.values[e.slot]) + "\n"
                    "    }" + (entry + 1 < CATALOGUE_SIZE ? ",\n" : "\n");
    }
    expected += "  ]\n"
                "}\n";
    EXPECT_EQ(format_show_json(), expected);
    // The edges of the fixture, as literals.
    EXPECT_NE(expected.find("\"label\": \"STR\",\n      \"slot\": 0,\n      \"value\": -32768\n"), std::string::npos);
    EXPECT_NE(expected.find("\"label\": \"ORNK\",\n      \"slot\": 92,\n      \"value\": 65\n"), std::string::npos);
}

// The document --show --json prints reads back as the very values it shows.
TEST_F(KnownCharacter, JsonReadsBackAsTheSameValues)
{
    std::vector<ImportedValue> values;
    std::string error;
    // The printed document must pass the same reader --import uses, with its header keys ignored.
    ASSERT_TRUE(parse_value_document(format_show_json(), values, error)) << error;
    ASSERT_EQ(values.size(), (size_t)CATALOGUE_SIZE);
    for (int entry = 0; entry < CATALOGUE_SIZE; entry++) {
        EXPECT_EQ(values[entry].entry, entry);
        // Read values are the 16-bit patterns, so -32768 from the document compares equal to the
        // 0x8000 stored in value_block at that entry's slot.
        EXPECT_EQ(values[entry].value, value_block[catalogue_slot(entry)]) << entry;
    }
}

// A name from the file need not be text: control characters and
// bidirectional overrides are not sent to a terminal, and bytes that are not
// UTF-8 do not break the document.
struct ShownNameCase {
    const char *what;
    const char *name;       // up to 14 bytes
    const char *name_line;  // the first line of --show
    const char *json_name;  // the "name" line of --show --json, as written
};

const ShownNameCase shown_name_cases[] = {
    {"escape_and_bytes_not_utf8", "A\x1b[2J\xff\xfeZ", "Name:      A\\x1B[2J\\xFF\\xFEZ",
                                  "  \"name\": \"A\\u001b[2J\\ufffd\\ufffdZ\","},
    {"bidi_override_and_c1",      "A\xe2\x80\xae" "B\xc2\x9b" "C", "Name:      A\\u{202E}B\\u{009B}C",
                                  "  \"name\": \"A\\u202eB\\u009bC\","},
    {"letters_past_ascii",        "Z\xc3\xa9ro", "Name:      Z\xc3\xa9ro", "  \"name\": \"Z\\u00e9ro\","},
};

class OddNamesShown : public ::testing::TestWithParam<ShownNameCase> {};

TEST_P(OddNamesShown, AreShownSafelyInBothForms)
{
    const ShownNameCase &c = GetParam();
    // Builds its own folder and sample instead of using KnownCharacter, since each row needs a
    // different name written before loading.
    TempDir dir;
    SampleSave sample = edge_sample();
    sample.name = c.name;
    const std::string path = dir.file("odd.sav");
    ASSERT_EQ(write_sample(path, sample), 0);
    ASSERT_EQ(open_character_file(path.c_str()), 0);
    ASSERT_EQ(load_character(), 0);
    const std::string text = format_show_text();
    // Only the first line, the name line, is compared; the rest of the text is covered by
    // KnownCharacter.
    EXPECT_EQ(text.substr(0, text.find('\n')), c.name_line);
    const std::string json_text = format_show_json();
    // The name line must stand whole between two newlines, so a partial match inside another line
    // does not count.
    EXPECT_NE(json_text.find(std::string("\n") + c.json_name + "\n"), std::string::npos) << json_text.substr(0, 80);
    // Every byte of the document must be below 0x80: non-ASCII text in the name has to come out as
    // escapes, not raw bytes.
    for (char byte : json_text)
        ASSERT_TRUE((unsigned char)byte < 0x80) << "JSON past ASCII: " << json_text.substr(0, 80);
    // The escapes must also form JSON a standard parser accepts.
    EXPECT_NO_THROW(nlohmann::json::parse(json_text));
}

INSTANTIATE_TEST_SUITE_P(Cases, OddNamesShown, ::testing::ValuesIn(shown_name_cases), case_name<ShownNameCase>);

// ---- documents for --import ----

struct DocumentCase {
    const char *what;
    // A std::string rather than a C string, so rows built with an explicit length can hold NUL
    // bytes in the middle.
    std::string text;
    std::vector<ImportedValue> expected;  // when accepted
    // An empty string here would match any error, so the test refuses such a row.
    const char *error_part;               // nullptr when accepted; never empty otherwise
};

// Accepted documents give values in document order, e.g. {13,7} before {0,0xFFFF}, and keep
// negative values as 16-bit patterns. Header and unknown keys are ignored whatever their type.
// Depth counts every object and array: root, values, entry and four note arrays plus the inner
// object make 8 and pass, while one more array makes 9 and fails. NUL offsets are zero-based:
// "{\"values\": []}" is 14 bytes, so the NUL after it is at offset 14. Labels must match exactly,
// case included, unlike names on the command line.
const DocumentCase document_cases[] = {
    {"subset_in_any_order",
     R"({"values": [{"entry": 13, "label": "BATTLE", "slot": 16, "value": 7},
                    {"entry": 0, "label": "STR", "slot": 0, "value": -1}]})",
     {{13, 7}, {0, 0xFFFF}}, nullptr},
    {"header_fields_ignored",
     R"({"name": 5, "level": "high", "xp": null, "values": [{"entry": 63, "label": "ORNK", "slot": 92, "value": 65535}]})",
     {{63, 0xFFFF}}, nullptr},
    {"extra_keys_ignored",
     R"({"values": [{"entry": 1, "label": "DEX", "slot": 1, "value": -32768, "note": "x"}]})",
     {{1, 0x8000}}, nullptr},
    {"no_values_listed",       R"({"values": []})", {}, nullptr},
    {"white_space_after",      "{\"values\": []} \n\t\r\n", {}, nullptr},
    {"as_deep_as_allowed",     R"({"values": [{"entry": 4, "label": "MELEE", "slot": 4, "value": 9,
                                              "note": [[[[{"a": 1}]]]]}]})", {{4, 9}}, nullptr},

    {"not_json",               "{\"values\": [", {}, "invalid JSON: parse error at line 1, column 13"},
    {"empty",                  "", {}, "invalid JSON"},
    {"trailing_garbage",       R"({"values": []} x)", {}, "invalid JSON"},
    {"second_document_after",  R"({"values": []} {"values": []})", {}, "invalid JSON"},
    {"nul_then_garbage",       std::string("{\"values\": []}\0garbage", 22), {}, "invalid JSON: a NUL byte at offset 14"},
    {"nul_inside_string",      std::string("{\"values\": [], \"name\": \"A\0B\"}", 29), {}, "a NUL byte at offset 25"},
    {"key_twice",              R"({"values": [], "values": [{"entry": 0, "label": "STR", "slot": 0, "value": 1}]})", {},
                               "the key \"values\" is given twice in one object"},
    {"key_twice_escaped",      R"({"values": [], "\u0076alues": []})", {}, "the key \"values\" is given twice"},
    {"key_twice_in_entry",     R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": 1, "value": 2}]})", {},
                               "the key \"value\" is given twice"},
    {"same_key_in_two_objects", R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": 1,
                                               "note": {"value": 3}}]})", {{0, 1}}, nullptr},
    // An object's keys are its own: the scope ends with the object.
    {"key_twice_around_an_object", R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": 1, "note": {},
                                                  "value": 2}]})", {}, "the key \"value\" is given twice"},
    {"key_of_a_closed_object_again", R"({"note": {"values": 1}, "values": [{"entry": 0, "label": "STR", "slot": 0,
                                                                           "value": 1}]})", {{0, 1}}, nullptr},
    {"line_comment",           "{\"values\": [] // kept\n}", {}, "invalid JSON"},
    {"block_comment",          "/* mine */ {\"values\": []}", {}, "invalid JSON"},
    {"nested_too_deep",        R"({"values": [{"entry": 4, "label": "MELEE", "slot": 4, "value": 9,
                                              "note": [[[[[{"a": 1}]]]]]}]})", {}, "nested deeper than 8 levels"},
    {"not_an_object",          "[1, 2]", {}, "the document must be one JSON object"},
    {"values_missing",         R"({"name": "X"})", {}, "values is missing"},
    {"values_not_array",       R"({"values": {}})", {}, "values must be an array"},
    {"item_not_object",        R"({"values": [3]})", {}, "values[0] must be an object"},
    {"entry_missing",          R"({"values": [{"label": "STR", "slot": 0, "value": 1}]})", {}, "values[0].entry is missing"},
    {"entry_text",             R"({"values": [{"entry": "0", "label": "STR", "slot": 0, "value": 1}]})", {}, "values[0].entry must be a whole number, got \"0\""},
    {"entry_past_end",         R"({"values": [{"entry": 64, "label": "STR", "slot": 0, "value": 1}]})", {}, "values[0].entry is 64, out of range (0 to 63)"},
    {"label_missing",          R"({"values": [{"entry": 0, "slot": 0, "value": 1}]})", {}, "values[0].label is missing"},
    {"label_number",           R"({"values": [{"entry": 0, "label": 1, "slot": 0, "value": 1}]})", {}, "values[0].label must be a string"},
    {"label_of_other_layout",  R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": 1},
                                              {"entry": 1, "label": "AGI", "slot": 1, "value": 1}]})", {},
                               "values[1].label is \"AGI\", but entry 1 is \"DEX\""},
    {"label_other_case",       R"({"values": [{"entry": 0, "label": "str", "slot": 0, "value": 1}]})", {}, "but entry 0 is \"STR\""},
    {"slot_missing",           R"({"values": [{"entry": 0, "label": "STR", "value": 1}]})", {}, "values[0].slot is missing"},
    {"slot_of_other_layout",   R"({"values": [{"entry": 8, "label": "BATTLE", "slot": 16, "value": 1}]})", {}, "values[0].slot is 16, but entry 8 is slot 9"},
    {"value_missing",          R"({"values": [{"entry": 0, "label": "STR", "slot": 0}]})", {}, "values[0].value is missing"},
    {"value_fraction",         R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": 1.5}]})", {}, "values[0].value must be a whole number, got 1.5"},
    {"value_true",             R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": true}]})", {}, "values[0].value must be a whole number"},
    {"value_too_high",         R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": 65536}]})", {}, "values[0].value is 65536, out of range (-32768 to 65535)"},
    {"value_too_low",          R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": -32769}]})", {}, "values[0].value is -32769, out of range"},
    {"value_huge",             R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": 18446744073709551615}]})", {}, "out of range"},
    {"value_past_64_bits",     R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": 99999999999999999999}]})", {},
                               "values[0].value is 1e+20, out of range (-32768 to 65535)"},
    {"entry_past_64_bits_negative", R"({"values": [{"entry": -99999999999999999999, "label": "STR", "slot": 0, "value": 1}]})", {},
                               "values[0].entry is -1e+20, out of range (0 to 63)"},
    {"value_past_a_double",    R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": 9999e561}]})", {},
                               "invalid JSON: number overflow parsing '9999e561'"},
    {"value_whole_with_fraction", R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": 1.0}]})", {},
                               "values[0].value must be a whole number without a fraction or exponent, got 1.0"},
    {"value_with_exponent",    R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": 1e2}]})", {},
                               "must be a whole number without a fraction or exponent, got 100.0"},
    {"entry_twice",            R"({"values": [{"entry": 2, "label": "INT", "slot": 2, "value": 1},
                                              {"entry": 2, "label": "INT", "slot": 2, "value": 2}]})", {},
                               "values[1] gives entry 2 again (first in values[0])"},
};

class Documents : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(Documents, AreReadOrRefusedSayingWhere)
{
    const DocumentCase &c = GetParam();
    std::vector<ImportedValue> values;
    std::string error;
    bool accepted = parse_value_document(c.text, values, error);
    // Accepted rows compare the whole vector through the operator== defined at the top, so order
    // and count both matter.
    if (!c.error_part) {
        ASSERT_TRUE(accepted) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(values, c.expected);
        return;
    }
    // Same guard as for the names: an empty part would match any error.
    ASSERT_NE(c.error_part[0], '\0');
    EXPECT_FALSE(accepted);
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    // Errors must fit one line, even when the document spans several.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, Documents, ::testing::ValuesIn(document_cases), case_name<DocumentCase>);

// Documents of hostile size: each is refused while parsing or checking, and
// the message quotes only a short part of what it holds.
std::string entry_with_value(const std::string &value)
{
    // Builds a document that is valid around a first entry whose "value" is the raw JSON text
    // given, so each hostile row varies only that one spot.
    return R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": )" + value + "}]}";
}

struct HostileCase {
    const char *what;
    // A function pointer, so each 100000-character document is built only when its own test runs,
    // not when the table is initialised; captureless lambdas convert to it.
    std::string (*make)();
    const char *error_part;
};

constexpr size_t HOSTILE_REPEAT = 100000;  // nestings or characters
constexpr size_t MAX_MESSAGE_SIZE = 300;   // bytes: a line, whatever the document held

// The bracket and object rows stop at the ninth level instead of descending 100000 deep;
// deep_objects is never even closed. The long string, array, key and number rows are quoted only
// by their start (e.g. "LLLLLLLL", "[0,0,"), which keeps the message under MAX_MESSAGE_SIZE. A
// number of 1 followed by 100000 zeros and e999 exceeds a double, so it fails while parsing.
const HostileCase hostile_cases[] = {
    {"deep_open_brackets",  [] { return entry_with_value(std::string(HOSTILE_REPEAT, '[')); },
                            "nested deeper than 8 levels"},
    {"deep_closed_brackets", [] { return entry_with_value(std::string(HOSTILE_REPEAT, '[') + std::string(HOSTILE_REPEAT, ']')); },
                            "nested deeper than 8 levels"},
    {"deep_objects",        [] {
                                std::string text;
                                for (size_t i = 0; i < HOSTILE_REPEAT; i++)
                                    text += "{\"a\":";
                                return text;
                            }, "nested deeper than 8 levels"},
    {"long_label",          [] { return R"({"values": [{"entry": 0, "label": ")" + std::string(HOSTILE_REPEAT, 'L') +
                                        R"(", "slot": 0, "value": 1}]})"; },
                            "values[0].label is \"LLLLLLLL"},
    {"long_string_value",   [] { return entry_with_value("\"" + std::string(HOSTILE_REPEAT, 'V') + "\""); },
                            "values[0].value must be a whole number, got \"VVVV"},
    {"long_array_value",    [] {
                                std::string list = "[0";
                                for (size_t i = 0; i < HOSTILE_REPEAT; i++)
                                    list += ",0";
                                return entry_with_value(list + "]");
                            }, "values[0].value must be a whole number, got [0,0,"},
    {"long_broken_string",  [] { return entry_with_value("\"" + std::string(HOSTILE_REPEAT, 'S') + "\x01\""); },
                            "invalid JSON: parse error at line 1, column"},
    {"long_number_past_a_double", [] { return entry_with_value("1" + std::string(HOSTILE_REPEAT, '0') + "e999"); },
                            "invalid JSON: number overflow parsing '100000000"},
    {"long_key_twice",      [] {
                                const std::string key = "\"" + std::string(HOSTILE_REPEAT, 'K') + "\"";
                                // The same long key twice in one object, so the refusal comes from
                                // the duplicate-key rule and must quote only the key's start.
                                return "{" + key + ": 1, " + key + ": 2}";
                            }, "the key \"KKKK"},
};

class HostileDocuments : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileDocuments, AreRefusedInOneShortLine)
{
    const HostileCase &c = GetParam();
    std::vector<ImportedValue> values;
    std::string error;
    // c.make() builds the document here, at test time.
    EXPECT_FALSE(parse_value_document(c.make(), values, error));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error.substr(0, MAX_MESSAGE_SIZE);
    // Bounds the whole message at 300 bytes, which is far less than the 100000 characters any of
    // these documents holds.
    EXPECT_LE(error.size(), MAX_MESSAGE_SIZE) << error.substr(0, MAX_MESSAGE_SIZE);
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileDocuments, ::testing::ValuesIn(hostile_cases), case_name<HostileCase>);

// ---- the modes as a whole, in this process ----

// Counts the calls the modes make into the file operations.
struct CallCounts {
    // Counts save opens (not .json reads), open_at calls that create a file, and exchange_at
    // calls.
    int opens = 0, temps = 0, renames = 0;
};
// The replacement functions capture nothing, so the counts live in this namespace-scope variable
// they can reach.
CallCounts call_counts;

class CountedFileOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset per test, as the variable outlives each fixture.
        call_counts = CallCounts();
        backups_skipped = true;  // the backup's own files are not the save's
        file_ops.open = [](const char *path, int flags, mode_t mode) {
            // The --import document is read through the same table: only the save's opens count.
            const std::string name = path;
            // A path ending in ".json" is the --import document; any other path, such as
            // "game.sav", counts. Names shorter than five characters always count.
            if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0)
                call_counts.opens++;
            return system_file_ops.open(path, flags, mode);
        };
        file_ops.open_at = [](const Folder &folder, const char *name, int flags, mode_t mode) {
            // Only opens with O_CREAT count, i.e. new files made in the save's folder, such as a
            // temporary copy.
            call_counts.temps += (flags & O_CREAT) ? 1 : 0;
            return system_file_ops.open_at(folder, name, flags, mode);
        };
        file_ops.exchange_at = [](const Folder &folder, const char *from, const char *to) {
            call_counts.renames++;
            return system_file_ops.exchange_at(folder, from, to);
        };
        // The sample is written after the hooks are installed.
        ASSERT_EQ(write_sample(path, default_sample()), 0);
        // The untouched bytes, for the refused cases to compare against after the run.
        original = read_file(path);
    }
    void TearDown() override
    {
        // Puts back the real operations, or the next test in the process would still call these
        // counting wrappers.
        file_ops = system_file_ops;
        backups_skipped = false;
    }

    // A request for the fixture's save with only action and file set; each test adds assignments
    // or a document path.
    CommandLine line(CommandAction action)
    {
        CommandLine result;
        result.action = action;
        result.file = path;
        return result;
    }

    TempDir dir;
    std::string path = dir.file("game.sav");
    std::vector<uint8_t> original;
};

// Several --set in one run: one new file, one rename, all values in it.
TEST_F(CountedFileOps, SeveralSetsMakeOneSave)
{
    CommandLine set = line(SET_VALUES);
    // Applied left to right on one loaded copy: STR is set to 20 and later reduced by 5.
    set.assignments = {"STR=20", "#13=-2", "major heal+=1", "STR-=5"};
    ASSERT_EQ(run_command(set), EXIT_NORMAL);
    // One created file and one exchange for all four edits, not one per assignment.
    EXPECT_EQ(call_counts.temps, 1);
    EXPECT_EQ(call_counts.renames, 1);

    SampleSave expected = default_sample();
    // 20 then 5 less gives 15.
    expected.values[catalogue_slot(0)] = 15;       // 20, then 5 less: in the order given
    // -2 kept as its 16-bit pattern, 65536-2 = 0xFFFE.
    expected.values[catalogue_slot(13)] = 0xFFFE;
    expected.values[catalogue_slot(49)] += 1;
    // Comparing the whole file also shows no slot other than the three edited ones changed.
    EXPECT_EQ(read_file(path), sample_bytes(expected));
}

// Each entry of a document lands in its own slot (slots written out, not
// read from the catalogue): the two BATTLE entries, the last, one with a space.
TEST_F(CountedFileOps, ImportWritesEachEntryIntoItsSlot)
{
    const std::string document = R"({"values": [
        {"entry": 8,  "label": "BATTLE",     "slot": 9,  "value": 1111},
        {"entry": 13, "label": "BATTLE",     "slot": 16, "value": -2},
        {"entry": 49, "label": "MAJOR HEAL", "slot": 76, "value": 65535},
        {"entry": 63, "label": "ORNK",       "slot": 92, "value": 7},
        {"entry": 0,  "label": "STR",        "slot": 0,  "value": -32768}]})";
    CommandLine import = line(IMPORT_VALUES);
    import.import_path = dir.file("values.json");
    // Named with .json so the counting open hook skips it and counts only the save.
    ASSERT_TRUE(write_file(import.import_path, std::vector<uint8_t>(document.begin(), document.end())));
    ASSERT_EQ(run_command(import), EXIT_NORMAL);

    SampleSave expected = default_sample();
    // Slots given as literals, matching the document's "slot" fields: a wrong catalogue mapping
    // would land the value elsewhere and change the bytes.
    expected.values[9] = 1111;
    expected.values[16] = 0xFFFE;
    expected.values[76] = 0xFFFF;
    expected.values[92] = 7;
    expected.values[0] = 0x8000;
    EXPECT_EQ(read_file(path), sample_bytes(expected));
}

// A document is read up to 4 MiB; one byte more refuses it before the save
// is opened, whatever lies past the limit.
constexpr size_t DOCUMENT_LIMIT = 4 * 1024 * 1024;  // bytes
// A small valid document; the rest of each test file is spaces, which JSON allows after the
// object, so only the size decides.
const std::string limit_document_head = R"({"values": [{"entry": 2, "label": "INT", "slot": 2, "value": 77}]})";

struct SizeCase {
    const char *what;
    size_t size;         // bytes: the document, padded with spaces
    const char *tail;    // written over the last bytes
    int status;
};

// 4 MiB is 4194304 bytes. A file of exactly that size is read and applied; 4194305 bytes is
// refused with EXIT_USAGE. The 5 MiB row ends in "garbage", which would itself be invalid JSON,
// yet the size check comes first and reaches the same status.
const SizeCase size_cases[] = {
    {"at_the_limit",            DOCUMENT_LIMIT,         "",         EXIT_NORMAL},
    {"one_byte_past",           DOCUMENT_LIMIT + 1,     "",         EXIT_USAGE},
    {"garbage_past_the_limit",  5 * 1024 * 1024,        "garbage",  EXIT_USAGE},
};

class DocumentSizes : public CountedFileOps, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DocumentSizes, AreBoundedAtFourMebibytes)
{
    const SizeCase &c = GetParam();
    std::vector<uint8_t> bytes(c.size, ' ');
    std::copy(limit_document_head.begin(), limit_document_head.end(), bytes.begin());
    // Writes the tail over the last bytes; with an empty tail this copies nothing and the document
    // stays spaces to the end.
    std::copy(c.tail, c.tail + strlen(c.tail), bytes.end() - strlen(c.tail));
    CommandLine import = line(IMPORT_VALUES);
    import.import_path = dir.file("big.json");
    ASSERT_TRUE(write_file(import.import_path, bytes));
    EXPECT_EQ(run_command(import), c.status);
    SampleSave expected = default_sample();
    // Only the accepted case changes a value: INT, entry 2 in slot 2, becomes 77.
    if (c.status == EXIT_NORMAL) {
        expected.values[2] = 77;
    } else {
        // A refused size must stop before the save is opened at all, not just before it is
        // written.
        EXPECT_EQ(call_counts.opens, 0) << "refused before the save is opened";
    }
    // Either way the file must hold exactly the expected bytes: one changed value, or none.
    EXPECT_EQ(read_file(path), sample_bytes(expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, DocumentSizes, ::testing::ValuesIn(size_cases), case_name<SizeCase>);

struct RefusedCase {
    const char *what;
    CommandAction action;
    std::vector<std::string> assignments;
    const char *document;  // written to a file for IMPORT_VALUES
};

// The --set rows are refused as a whole even when earlier assignments were valid, so "STR=1" and
// "DEX=2" are never applied. The --import rows cover an unparsable document, a value of 70000
// above 65535 in the second item, and a label the catalogue does not know for entry 0.
const RefusedCase refused_cases[] = {
    {"bad_value_after_good_ones", SET_VALUES,    {"STR=1", "DEX=2", "INT=x"}, nullptr},
    {"shared_label",              SET_VALUES,    {"BATTLE=1"},               nullptr},
    {"unknown_name",              SET_VALUES,    {"STR=1", "NOPE=1"},        nullptr},
    {"invalid_document",          IMPORT_VALUES, {}, "{\"values\": [}"},
    {"out_of_range_value",        IMPORT_VALUES, {}, R"({"values": [{"entry": 0, "label": "STR", "slot": 0, "value": 1},
                                                                   {"entry": 1, "label": "DEX", "slot": 1, "value": 70000}]})"},
    {"label_of_other_layout",     IMPORT_VALUES, {}, R"({"values": [{"entry": 0, "label": "STRENGTH", "slot": 0, "value": 1}]})"},
};

class RefusedBeforeTheFile : public CountedFileOps, public ::testing::WithParamInterface<RefusedCase> {};

// A refused request exits 2 without opening the save at all.
TEST_P(RefusedBeforeTheFile, ExitsTwoWithoutOpeningIt)
{
    const RefusedCase &c = GetParam();
    CommandLine request = line(c.action);
    request.assignments = c.assignments;
    if (c.document) {
        request.import_path = dir.file("values.json");
        ASSERT_TRUE(write_file(request.import_path, std::vector<uint8_t>(c.document, c.document + strlen(c.document))));
    }
    // EXIT_USAGE, with zero counted opens and the original bytes, shows the whole request was
    // checked before the save was touched.
    EXPECT_EQ(run_command(request), EXIT_USAGE);
    EXPECT_EQ(call_counts.opens, 0);
    EXPECT_EQ(read_file(path), original);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedBeforeTheFile, ::testing::ValuesIn(refused_cases), case_name<RefusedCase>);


// What comes from outside reaches stderr escaped, in one line, through the
// modes' one route of messages.
struct MessageCase {
    const char *what;
    CommandAction action;
    std::vector<std::string> assignments;
    const char *document;   // written to a file for IMPORT_VALUES
    const char *file_name;  // the save's name in the test's folder, nullptr: the sample
    const char *expected;   // what stderr holds after "charedit: "
};

const MessageCase message_cases[] = {
    {"label_that_drives_a_terminal", IMPORT_VALUES, {},
     "{\"values\": [{\"entry\": 0, \"label\": \"\\u001b]0;X\\u0007\\u001b[2J\\u202e\", \"slot\": 0, \"value\": 1}]}",
     nullptr, "values[0].label is \"\\x1B]0;X\\x07\\x1B[2J\\u{202E}\", but entry 0 is \"STR\""},
    {"name_that_drives_a_terminal", SET_VALUES, {"\x1b]0;X\x07=1"}, nullptr, nullptr,
     "--set '\\x1B]0;X\\x07=1': no value is named '\\x1B]0;X\\x07'"},
    {"path_with_a_newline", SHOW_VALUES, {}, nullptr, "missing\n\x1b[2J.sav", "missing\\x0A\\x1B[2J.sav"},
};

class ModeMessages : public CountedFileOps, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ModeMessages, AreOneEscapedLine)
{
    const MessageCase &c = GetParam();
    CommandLine request = line(c.action);
    request.assignments = c.assignments;
    // A missing file with a newline and control bytes in its name, so the open fails and its path
    // appears in the message.
    if (c.file_name)
        request.file = dir.file(c.file_name);
    if (c.document) {
        request.import_path = dir.file("values.json");
        ASSERT_TRUE(write_file(request.import_path, std::vector<uint8_t>(c.document, c.document + strlen(c.document))));
    }
    ::testing::internal::CaptureStderr();
    EXPECT_NE(run_command(request), EXIT_NORMAL);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // rfind at position 0 returns 0 only when the text starts with the prefix.
    EXPECT_EQ(said.rfind("charedit: ", 0), 0u) << said;
    EXPECT_NE(said.find(c.expected), std::string::npos) << said;
    // The only newline must be the final byte: one line, ended.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    // No raw escape byte or raw bidirectional code may remain; only their escaped forms, checked
    // above, may appear.
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
    EXPECT_EQ(said.find("\xe2\x80\xae"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Cases, ModeMessages, ::testing::ValuesIn(message_cases), case_name<MessageCase>);

} // namespace
