// Loading the five fields, their display texts, and refusing files that
// cannot be a saved game.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/catalogue.h"
#include "savefile/failure.h"
#include "savefile/folder.h"
#include "savefile/save_file.h"
#include "support/portable.h"
#include "support/sample_save.h"
#include "support/saves_by_path.h"
#include "support/temp_dir.h"

namespace {

// Zeroes the global record that load_save_file fills, so a field the loader does not write reads
// as zero and not as a value left by an earlier test.
void reset_record()
{
    memset(&header_fields, 0, sizeof header_fields);
    memset(value_block, 0, sizeof value_block);
}

// One load: the raw field values written into a sample, the file length, and the texts that
// format_header_texts must produce from them.
struct LoadCase {
    const char *what;
    std::string name;
    uint8_t level;
    uint16_t xp;
    uint8_t skill_points;
    size_t size;
    const char *shown_name, *shown_level, *shown_xp, *shown_skill_points;
};

// The fields lie at fixed offsets: the name at 15052, the level at 16174, the block from 16200 to
// 16385, experience at 16640 and 16641, and skill points at 16644. A 16386-byte file ends with the
// block, so the later fields stay zero. At 16641 bytes only the low byte of experience is present,
// so 0x1234 shows as 0x34, that is 52. Level and skill points are padded to two characters and
// experience to five, and wider values are not cut.
const LoadCase load_cases[] = {
    // what                                  name              level  xp      sp    size    name shown        level   xp       sp
    {"full_file_skill_points_last_byte",   "ARWEN",          7,     1234,   3,    16645,  "ARWEN",          " 7",   " 1234", " 3"},
    {"fourteen_letters_shown_whole",       "ABCDEFGHIJKLMN", 1,     0,      0,    17408,  "ABCDEFGHIJKLMN", " 1",   "    0", " 0"},
    {"longer_name_cut_at_fourteen",        "ABCDEFGHIJKLMNOP", 1,   0,      0,    17408,  "ABCDEFGHIJKLMN", " 1",   "    0", " 0"},
    {"short_name_ends_at_zero",            "BO",             1,     0,      0,    17408,  "BO",             " 1",   "    0", " 0"},
    {"level_0x80_is_minus_128",            "X",              0x80,  0xFFFF, 0xFF, 17408,  "X",              "-128", "   -1", "-1"},
    {"largest_positive_values",            "X",              0x7F,  0x7FFF, 0x7F, 17408,  "X",              "127",  "32767", "127"},
    {"most_negative_xp",                   "X",              0,     0x8000, 0,    17408,  "X",              " 0",   "-32768", " 0"},
    {"block_only_fields_after_stay_zero",  "X",              9,     1234,   5,    16386,  "X",              " 9",   "    0", " 0"},
    {"half_of_xp_present",                 "X",              9,     0x1234, 5,    16641,  "X",              " 9",   "   52", " 0"},
    {"skill_points_just_missing",          "X",              9,     1234,   5,    16644,  "X",              " 9",   " 1234", " 0"},
};

std::ostream &operator<<(std::ostream &out, const LoadCase &c) { return out << c.what; }

class LoadFields : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadFields, ShowsFieldsAsStored)
{
    const LoadCase &c = GetParam();
    TempDir dir;
    SampleSave sample = default_sample();
    sample.name = c.name;
    // The table holds unsigned raw values, and the casts turn them into the signed ones the sample
    // stores: 0x80 becomes -128 and 0xFFFF becomes -1.
    sample.level = (int8_t)c.level;
    sample.xp = (int16_t)c.xp;
    sample.skill_points = (int8_t)c.skill_points;
    sample.size = c.size;
    std::vector<uint8_t> bytes = sample_bytes(sample);
    // The whole name as given, past the 14 bytes the sample keeps: cutting it is the loader's job.
    std::copy(c.name.begin(), c.name.end(), bytes.begin() + NAME_OFFSET);
    ASSERT_TRUE(write_file(dir.file("game.sav"), bytes));

    // The order matters: clear the record, set the path, load, and only then format the texts from
    // the loaded record.
    reset_record();
    ASSERT_EQ(set_save_path(dir.file("game.sav").c_str()), 0);
    ASSERT_EQ(load_save_file(), 0) << failure_text();
    format_header_texts();

    EXPECT_STREQ(header_fields.char_name, c.shown_name);
    EXPECT_STREQ(level_text, c.shown_level);
    EXPECT_STREQ(xp_text, c.shown_xp);
    EXPECT_STREQ(skill_points_text, c.shown_skill_points);
    // Every size in the table holds the whole block, so every slot must match in every case.
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        ASSERT_EQ(value_block[slot], sample.values[slot]) << "slot " << slot;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadFields, ::testing::ValuesIn(load_cases),
                         [](const auto &info) { return std::string(info.param.what); });

struct SizeCase {
    size_t size;
    bool accepted;
};

// 16386 is the smallest length that holds the block's last byte. 16385 is one byte short of that
// end, and 16199 is one byte short of the block's start. 16644 and 16645 lie on either side of the
// skill points byte.
const SizeCase size_cases[] = {
    {0, false}, {1, false}, {16199, false}, {16385, false},
    {16386, true}, {16644, true}, {16645, true}, {17408, true},
};

std::ostream &operator<<(std::ostream &out, const SizeCase &c) { return out << c.size << " bytes"; }

class SizeLimits : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeLimits, RefusesFilesThatCannotHoldTheBlock)
{
    const SizeCase &c = GetParam();
    TempDir dir;
    SampleSave sample = default_sample();
    sample.size = c.size;
    ASSERT_EQ(write_sample(dir.file("game.sav"), sample), 0);
    // The snapshot is taken before any call, so the test can show that checking and loading leave
    // the file's bytes unchanged.
    std::vector<uint8_t> before = read_file(dir.file("game.sav"));

    reset_record();
    ASSERT_EQ(set_save_path(dir.file("game.sav").c_str()), 0);
    // The check and the load apply the same size limit.
    EXPECT_EQ(check_save_file(), c.accepted ? 0 : -1);
    EXPECT_EQ(load_save_file(), c.accepted ? 0 : -1);
    if (!c.accepted) {
        std::string why = failure_text();
        // A refusal must name both the file's real size and the required 16386.
        EXPECT_NE(why.find(std::to_string(c.size) + " bytes"), std::string::npos) << why;
        EXPECT_NE(why.find("16386"), std::string::npos) << why;
    }
    EXPECT_EQ(read_file(dir.file("game.sav")), before);

    // Saving: a refused file stays as it is; an accepted one changes only in the block.
    build_catalogue();
    current_entry = CATALOGUE_SIZE - 1;  // the last slot, whose high byte ends the block
    decrement_current();                 // 0x8000 -> 0x7FFF: both bytes change
    // A refused file makes the save fail as well.
    EXPECT_EQ(write_back_values(), c.accepted ? 0 : -1) << failure_text();
    std::vector<uint8_t> expected = before;
    if (c.accepted) {
        // The expected file is the snapshot with only the block re-encoded from the stepped
        // values, so the length and every byte outside the block must stay the same.
        encode_value_block(value_block, &expected[VALUE_BLOCK_OFFSET]);
        // Decrementing the last slot from 0x8000 changes the block's final byte, which shows the
        // write reaches the end of the block.
        EXPECT_NE(expected[MIN_SAVE_SIZE - 1], before[MIN_SAVE_SIZE - 1]) << "the block's last byte";
    }
    EXPECT_EQ(read_file(dir.file("game.sav")), expected);
    // Afterwards the folder must hold only the save, with no temporary or backup name left behind.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"game.sav"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeLimits, ::testing::ValuesIn(size_cases),
                         [](const auto &info) { return "size_" + std::to_string(info.param.size); });

// Each case puts something other than a plain file at dir/target. The reason must appear in the
// failure text of every call that refuses it.
struct OddPathCase {
    const char *what;
    int (*make)(const TempDir &dir);  // creates dir/"target": 0, or -1 with errno set
    const char *reason;               // part of the message
};

constexpr unsigned HANG_LIMIT_SECONDS = 10;  // a call that blocks (say on a FIFO) ends the test

// missing makes nothing, so no entry exists at the path. The loop is a link to its own name, so
// resolving it fails with the error about symbolic links.
const OddPathCase odd_path_cases[] = {
    // what                  makes dir/target                                                      reason
    {"missing",              [](const TempDir &) { return 0; },                                "No such file"},
    {"directory",            [](const TempDir &d) { return make_folder(d.file("target")); },   "not a regular file"},
    {"fifo_does_not_block",  [](const TempDir &d) { return make_fifo(d.file("target")); },     "not a regular file"},
#ifndef _WIN32  // no device files to link to
    {"character_device",     [](const TempDir &d) { return make_symlink("/dev/zero", d.file("target")); },
                                                                                                "not a regular file"},
#endif
    {"dangling_symlink",     [](const TempDir &d) { return make_symlink("nowhere", d.file("target")); },
                                                                                                "No such file"},
    {"symlink_loop",         [](const TempDir &d) { return make_symlink("target", d.file("target")); },
                                                                                                "symbolic links"},
};

std::ostream &operator<<(std::ostream &out, const OddPathCase &c) { return out << c.what; }

class OddPaths : public ::testing::TestWithParam<OddPathCase> {};

TEST_P(OddPaths, AreRefusedWithAReason)
{
    TempDir dir;
    // A system that cannot make the entry skips the case instead of failing it, and errno says
    // why.
    if (GetParam().make(dir) != 0)
        GTEST_SKIP() << "cannot be made on this system: " << strerror(errno);
    struct stat before {};
    // Records whether something was at the path, along with its inode and mode, so the test can
    // later show that nothing was made, removed or replaced.
    bool existed = entry_status(dir.file("target"), &before) == 0;
#ifndef _WIN32  // under Wine the run as a whole has a time limit
    // The alarm's default action ends the process, so a call that blocks becomes a failed run
    // instead of a stuck one.
    alarm(HANG_LIMIT_SECONDS);
#endif
    // Setting the path succeeds; the kind of entry is judged by the calls that follow.
    ASSERT_EQ(set_save_path(dir.file("target").c_str()), 0);
    EXPECT_EQ(check_save_file(), -1);
    EXPECT_EQ(load_save_file(), -1);
    EXPECT_NE(std::string(failure_text()).find(GetParam().reason), std::string::npos)
        << failure_text();
    // Saving over it is refused the same way, and nothing is made or replaced.
    EXPECT_EQ(write_back_values(), -1);
    EXPECT_NE(std::string(failure_text()).find(GetParam().reason), std::string::npos)
        << failure_text();
#ifndef _WIN32
    // Cancels the alarm once the calls that could block have returned.
    alarm(0);
#endif
    struct stat after {};
    // The same inode and mode show the entry was left in place, not replaced by a new file.
    EXPECT_EQ(entry_status(dir.file("target"), &after) == 0, existed);
    if (existed) {
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    EXPECT_EQ(dir.names().size(), existed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, OddPaths, ::testing::ValuesIn(odd_path_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// A saved game built byte by byte at the offsets the file format fixes. The
// offsets are written here as numbers, not taken from save_layout.h, so a
// wrong constant there fails this test.
TEST(SaveFile, FieldsLieAtTheirLiteralOffsets)
{
    // 16700 bytes is more than the 16645 needed to reach the skill points, so every field is
    // present.
    std::vector<uint8_t> bytes(16700);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)(i * 7 + 0x21);  // never zero near the fields
    const char name[] = "LITERALOFFSETS";
    // The name is exactly fourteen letters with no zero after them, so the loader must end the
    // name itself.
    std::copy(name, name + 14, bytes.begin() + 15052);
    bytes[16174] = 0xF6;  // level -10
    // Each slot is two bytes, low byte first. Slot 1 holds 0x03 and then 0x11, read as 0x1103.
    // Slot 91 holds 273 cut to 0x11 and then 0x6B, read as 0x6B11.
    for (size_t slot = 0; slot < 93; slot++) {
        bytes[16200 + 2 * slot] = (uint8_t)(slot * 3);
        bytes[16200 + 2 * slot + 1] = (uint8_t)(0x10 + slot);
    }
    bytes[16200] = 0xFF, bytes[16201] = 0x00;  // slot 0: 0x00FF
    bytes[16384] = 0x00, bytes[16385] = 0x01;  // slot 92: 0x0100, the block's last two bytes
    bytes[16640] = 0x39, bytes[16641] = 0x30;  // experience 12345
    bytes[16644] = 0x2A;                       // skill points 42
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("game.sav"), bytes));

    reset_record();
    ASSERT_EQ(set_save_path(dir.file("game.sav").c_str()), 0);
    ASSERT_EQ(load_save_file(), 0) << failure_text();
    EXPECT_STREQ(header_fields.char_name, "LITERALOFFSETS");
    EXPECT_EQ(header_fields.char_level, -10);
    EXPECT_EQ(header_fields.char_xp, 12345);
    EXPECT_EQ(header_fields.char_skill_points, 42);
    EXPECT_EQ(value_block[0], 0x00FF);
    EXPECT_EQ(value_block[1], 0x1103);
    EXPECT_EQ(value_block[91], 0x6B11);
    EXPECT_EQ(value_block[92], 0x0100);

    // Both steps carry across a byte: every byte of the two slots changes.
    build_catalogue();
    // Catalogue entries do not map to slots one for one, since entry 63 is slot 92; these asserts
    // stop the test if that mapping changes.
    ASSERT_EQ(catalogue[0].slot, 0);
    ASSERT_EQ(catalogue[63].slot, 92);
    current_entry = 0;
    // Slot 0 goes from 0x00FF to 0x0100 and slot 92 from 0x0100 to 0x00FF, so both bytes of each
    // slot change.
    increment_current();
    current_entry = 63;
    decrement_current();
    ASSERT_EQ(write_back_values(), 0) << failure_text();
    std::vector<uint8_t> expected = bytes;
    expected[16200] = 0x00, expected[16201] = 0x01;
    expected[16384] = 0xFF, expected[16385] = 0x00;
    std::vector<uint8_t> written = read_file(dir.file("game.sav"));
    ASSERT_EQ(written.size(), expected.size());
    // Comparing byte by byte makes a failure name the first wrong offset.
    for (size_t i = 0; i < written.size(); i++)
        ASSERT_EQ(written[i], expected[i]) << "byte " << i;
}

// The refusal comes from the kind of file, as the message shows, and not from its length.
TEST(SaveFile, CharacterDeviceIsRefused)
{
    ASSERT_EQ(set_save_path("/dev/zero"), 0);
    EXPECT_EQ(load_save_file(), -1);
    EXPECT_NE(std::string(failure_text()).find("not a regular file"), std::string::npos);
}

TEST(SaveFile, LoadTerminatesTheNameWhateverTheRecordHeld)
{
    TempDir dir;
    SampleSave sample = default_sample();  // a name of all fourteen letters
    ASSERT_EQ(write_sample(dir.file("game.sav"), sample), 0);
    // Filling the record with 0x41 leaves no zero byte in it, so the name ends only where the
    // loader writes one.
    memset(&header_fields, 0x41, sizeof header_fields);
    ASSERT_EQ(set_save_path(dir.file("game.sav").c_str()), 0);
    ASSERT_EQ(load_save_file(), 0) << failure_text();
    EXPECT_STREQ(header_fields.char_name, sample.name.c_str());
}

// SAVE_PATH_SIZE counts the terminator, so SAVE_PATH_SIZE - 1 characters are kept whole. One more
// is refused as too long, and the stored path stays the earlier one.
TEST(SaveFile, PathLongerThanThePlatformAllowsIsRefusedNotCut)
{
    std::string longest(SAVE_PATH_SIZE - 1, 'a');
    EXPECT_EQ(set_save_path(longest.c_str()), 0);
    EXPECT_EQ(strlen(save_path), longest.size());

    std::string too_long(SAVE_PATH_SIZE, 'a');
    EXPECT_EQ(set_save_path(too_long.c_str()), -1);
    EXPECT_NE(std::string(failure_text()).find("too long"), std::string::npos);
    EXPECT_EQ(std::string(save_path), longest) << "a refused path must not replace the last one";
}

struct StoredBlockCase {
    const char *what;
    size_t changed_offset;  // 0: none; else the absolute byte changed in the file
    size_t size;
    int expected;
};

// The block spans 16200 to 16385. A flipped byte just outside it must not count, and a file ending
// at 16300, inside the block, must not compare equal. The result is 1 for equal and 0 otherwise.
const StoredBlockCase stored_block_cases[] = {
    // what                           changed byte   size    expected
    {"same_bytes",                    0,             17408,  1},
    {"first_byte_of_block_differs",   16200,         17408,  0},
    {"last_byte_of_block_differs",    16385,         17408,  0},
    {"byte_before_block_ignored",     16199,         17408,  1},
    {"byte_after_block_ignored",      16386,         17408,  1},
    {"file_ends_inside_block",        0,             16300,  0},
};

std::ostream &operator<<(std::ostream &out, const StoredBlockCase &c) { return out << c.what; }

class StoredBlock : public ::testing::TestWithParam<StoredBlockCase> {};

// Whether a save would change the file: only the 186 bytes of the block count.
TEST_P(StoredBlock, ComparesTheBlockAsStored)
{
    const StoredBlockCase &c = GetParam();
    TempDir dir;
    SampleSave sample = default_sample();
    std::vector<uint8_t> bytes = sample_bytes(sample);
    // Flipping the lowest bit changes that byte, whatever it held.
    if (c.changed_offset)
        bytes[c.changed_offset] ^= 0x01;
    bytes.resize(c.size);
    ASSERT_TRUE(write_file(dir.file("game.sav"), bytes));
    OwnedFd fd(open(dir.file("game.sav").c_str(), O_RDONLY | O_BINARY));
    // Compares the block in the open file with the values the unchanged sample stores.
    EXPECT_EQ(stored_block_equals(fd.get(), sample.values), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredBlock, ::testing::ValuesIn(stored_block_cases),
                         [](const ::testing::TestParamInfo<StoredBlockCase> &info) { return std::string(info.param.what); });

} // namespace
