// Kept edits: bound to the file the window loaded, offered back once, few
// and without repeats; the commands that messages give work pasted; the
// changes --backups and --diff tell.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include "backups/kept_edits.h"
#include "catalogue/catalogue.h"
#include "catalogue/character.h"
#include "commands/value_changes.h"
#include "edits/window_edits.h"
#include "savefile/failure.h"
#include "savefile/save_file.h"
#include "support/sample_save.h"
#include "support/temp_dir.h"
#include "text/shell_words.h"
#include "transaction/save_transaction.h"

namespace {

// ---- the words of pasted commands ----

struct QuoteCase {
    // what names the case in test output. word is the input to shell_quoted. posix and cmd are the
    // exact text expected for each shell.
    const char *what;
    const char *word;
    const char *posix;
    const char *cmd;
};

// The cmd.exe column leaves % outside the quotes and escapes it with a caret, because cmd expands
// %...% even inside double quotes. In the POSIX column a single quote ends the quoting, is
// escaped, and quoting starts again, as in it'\''s.sav. A name of letters, digits, dots and a dash
// stays bare for both shells, while the slashed path is bare only for POSIX.
const QuoteCase quote_cases[] = {
    // what                     word                 posix                     cmd.exe
    {"plain_path",              "/home/a/game.sav",  "/home/a/game.sav",       "\"/home/a/game.sav\""},
    {"plain_name_stays_bare",   "game.sav.20261213-101434.unsaved", "game.sav.20261213-101434.unsaved",
                                "game.sav.20261213-101434.unsaved"},
    {"space",                   "my hero.sav",       "'my hero.sav'",          "\"my hero.sav\""},
    {"dollar_and_backquote",    "$HOME`id`.sav",     "'$HOME`id`.sav'",        "\"$HOME`id`.sav\""},
    {"single_quote",            "it's.sav",          "'it'\\''s.sav'",         "\"it's.sav\""},
    {"hash_would_comment",      "#13=251",           "'#13=251'",              "\"#13=251\""},
    {"percent_for_cmd",         "100%.sav",          "'100%.sav'",             "\"100\"^%\".sav\""},
    {"empty_word",              "",                  "''",                     "\"\""},
    {"windows_path",            "C:\\Saves\\a b.sav", "'C:\\Saves\\a b.sav'",   "\"C:\\Saves\\a b.sav\""},
};

class ShellQuoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ShellQuoting, QuotesForEachShell)
{
    const QuoteCase &c = GetParam();
    // Both shells are checked from the same word, so a row fails if either quoting differs.
    EXPECT_EQ(shell_quoted(c.word, POSIX_SHELL), c.posix);
    EXPECT_EQ(shell_quoted(c.word, WINDOWS_CMD), c.cmd);
}

// The generator makes each row's what the test name, so those names must be unique and hold only
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, ShellQuoting, ::testing::ValuesIn(quote_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// What a POSIX shell hands the program is the word itself, for every byte
// a path may hold.
#ifndef _WIN32  // a child process runs /bin/sh
TEST(ShellQuoting, ShellReadsBackTheWord)
{
    // Every byte from 1 through 255. Zero is left out because a C string passed to sh -c ends at
    // the first zero byte.
    std::string every;
    for (int c = 1; c < 256; c++)
        every += (char)c;
    // The first word gathers characters a POSIX shell treats specially, including a newline. The
    // second tries all bytes at once.
    for (const std::string &word : {std::string("a b$c`d'e\"f\\g\nh*?[i]~!{j}&;|<>()#"), every}) {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // In the child, standard output goes into the pipe, and sh runs printf %s with the quoted
        // word as its one argument. The output is therefore the word exactly as the shell parsed
        // it, with no newline added.
        if (child == 0) {
            dup2(pipe_fds[1], STDOUT_FILENO);
            const std::string script = "printf %s " + shell_quoted(word, POSIX_SHELL);
            execl("/bin/sh", "sh", "-c", script.c_str(), (char *)nullptr);
            // Reached only if execl fails. 127 is the shell's code for a command that could not
            // run, and _exit skips the atexit handlers and stdio buffers copied from the parent.
            _exit(127);
        }
        // The parent closes its write end first. Otherwise read would never see end of file, since
        // the pipe would still have a writer.
        close(pipe_fds[1]);
        std::string got;
        char buffer[512];
        ssize_t n;
        // Reads until end of file, which comes when sh exits and the child's copy of the write end
        // closes.
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            got.append(buffer, (size_t)n);
        close(pipe_fds[0]);
        int status = 0;
        // Reaps the child. The exit status is not checked, only the bytes it printed.
        waitpid(child, &status, 0);
        EXPECT_EQ(got, word);
    }
}
#endif

// ---- the record of kept edits and their count ----

TEST(EditsRecord, ReadsBackWhatItWrites)
{
    // Each SlotEdit is slot, old value, new value, as the offer in OfferedUntilAnswered shows.
    // Slot 92 and the value 0xFFFF test the ends of what a record accepts, since slot 93 and 65536
    // are refused below.
    const std::vector<SlotEdit> edits = {{0, 3, 20}, {16, 250, 251}, {92, 0, 0xFFFF}};
    std::vector<SlotEdit> read;
    ASSERT_TRUE(parse_edits_record(format_edits_record(edits), VALUE_SLOT_COUNT, read));
    EXPECT_EQ(read, edits);
}

struct RecordCase {
    const char *what;
    const char *text;
};

// Each of these makes parse_edits_record return false: a wrong or missing header, a header alone,
// slot 93, a value of 65536, a sign, a slot given twice, two or four words on a line, and a blank
// line between edits. A carriage return is refused on the header line, though read_records shows
// it allowed after an edit.
const RecordCase refused_records[] = {
    {"empty",              ""},
    {"other_format",       "charedit kept edits 2\n0 1 2\n"},
    {"no_edit",            "charedit kept edits 1\n"},
    {"slot_past_block",    "charedit kept edits 1\n93 1 2\n"},
    {"value_past_16_bits", "charedit kept edits 1\n0 1 65536\n"},
    {"negative",           "charedit kept edits 1\n0 -1 2\n"},
    {"slot_twice",         "charedit kept edits 1\n4 1 2\n4 2 3\n"},
    {"word_missing",       "charedit kept edits 1\n4 1\n"},
    {"word_too_many",      "charedit kept edits 1\n4 1 2 3\n"},
    {"blank_line",         "charedit kept edits 1\n4 1 2\n\n5 1 2\n"},
    {"header_with_return", "charedit kept edits 1\r\n4 1 2\n"},
};

class EditsRecordRefusal : public ::testing::TestWithParam<RecordCase> {};

TEST_P(EditsRecordRefusal, IsNoOffer)
{
    std::vector<SlotEdit> read;
    EXPECT_FALSE(parse_edits_record(GetParam().text, VALUE_SLOT_COUNT, read));
}

INSTANTIATE_TEST_SUITE_P(Cases, EditsRecordRefusal, ::testing::ValuesIn(refused_records),
                         [](const auto &info) { return std::string(info.param.what); });

// Records written by hand or by another tool's line ends still read.
struct ReadRecordCase {
    const char *what;
    const char *text;
    std::vector<SlotEdit> edits;
};

// An unended last line is accepted, and so are tabs, repeated and leading blanks, and a CR LF end.
const ReadRecordCase read_records[] = {
    {"last_line_unended",    "charedit kept edits 1\n4 1 2",                {{4, 1, 2}}},
    {"blanks_between_words", "charedit kept edits 1\n 4\t1  2\r\n7 0 9\n", {{4, 1, 2}, {7, 0, 9}}},
};

class EditsRecordRead : public ::testing::TestWithParam<ReadRecordCase> {};

TEST_P(EditsRecordRead, GivesItsEdits)
{
    std::vector<SlotEdit> read;
    ASSERT_TRUE(parse_edits_record(GetParam().text, VALUE_SLOT_COUNT, read));
    EXPECT_EQ(read, GetParam().edits);
}

INSTANTIATE_TEST_SUITE_P(Cases, EditsRecordRead, ::testing::ValuesIn(read_records),
                         [](const auto &info) { return std::string(info.param.what); });

struct CountCase {
    const char *what;
    const char *text;  // null: unset
    // count is what parse_kept_edits_count must return. warns says whether it must fill the
    // warning.
    int count;
    bool warns;
};

// Counts from 1 through 1000 are taken as given. Anything else, the empty text included, gives ten
// with a warning, while an unset variable gives ten silently.
const CountCase count_cases[] = {
    {"unset_is_ten",        nullptr, 10,   false},
    {"three",               "3",     3,    false},
    {"the_most",            "1000",  1000, false},
    {"zero_would_lose",     "0",     10,   true},
    {"past_the_most",       "1001",  10,   true},
    {"not_a_number",        "many",  10,   true},
    {"negative",            "-2",    10,   true},
    {"empty",               "",      10,   true},
};

class KeptEditsCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(KeptEditsCount, ReadsTheVariable)
{
    const CountCase &c = GetParam();
    std::string warning;
    EXPECT_EQ(parse_kept_edits_count(c.text, warning), c.count);
    // Printing the warning on failure makes an unexpected one readable in the log.
    EXPECT_EQ(!warning.empty(), c.warns) << warning;
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptEditsCount, ::testing::ValuesIn(count_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// ---- what differs, in the window's labels ----

struct ChangesCase {
    const char *what;
    std::vector<std::pair<size_t, uint16_t>> set;  // slot, value in the second block
    // The expected summary, with changes in catalogue entry order rather than the order they were
    // set.
    const char *line;
};

// from holds STR 3, DEX 40, INT 36 and slot 16 at 250. 0xFFFF shows as -1 because the window reads
// values as signed 16-bit. Slot 16 is labelled BATTLE #13, the shared label numbered by its entry.
// In then_more, five changes give three named ones and +2 more.
const ChangesCase changes_cases[] = {
    {"none",                  {},                               ""},
    {"one",                   {{0, 20}},                        "STR 3 -> 20"},
    {"signed_as_the_window",  {{1, 0xFFFF}},                    "DEX 40 -> -1"},
    {"shared_label_numbered", {{16, 251}},                      "BATTLE #13 250 -> 251"},
    {"entry_order",           {{16, 251}, {0, 20}, {1, 41}},    "STR 3 -> 20, DEX 40 -> 41, BATTLE #13 250 -> 251"},
    {"then_more",             {{0, 20}, {1, 41}, {2, 1}, {16, 1}, {3, 9}},
                              "STR 3 -> 20, DEX 40 -> 41, INT 36 -> 1, +2 more"},
};

class ValueChanges : public ::testing::TestWithParam<ChangesCase> {};

TEST_P(ValueChanges, AreToldInTheWindowsLabels)
{
    const ChangesCase &c = GetParam();
    // from starts all zero, so only the four slots set next are non-zero. to is copied from it,
    // and then the case's changes go in.
    ValueBlock from = {}, to;
    from[0] = 3, from[1] = 40, from[2] = 36, from[16] = 250;
    memcpy(to, from, sizeof to);
    for (const auto &change : c.set)
        to[change.first] = change.second;
    EXPECT_EQ(changes_line(value_changes(from, to), CHANGES_IN_A_LINE), c.line);
    // The size check shows every changed slot is counted even when the line names fewer.
    EXPECT_EQ(value_changes(from, to).size(), c.set.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, ValueChanges, ::testing::ValuesIn(changes_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(ValueChanges, SlotNoEntryShowsIsNamedBySlot)
{
    // Marks the slot each catalogue entry shows, then takes the lowest slot that no entry shows.
    std::vector<bool> shown(VALUE_SLOT_COUNT, false);
    for (int entry = 0; entry < CATALOGUE_SIZE; entry++)
        shown[(size_t)catalogue_slot(entry)] = true;
    size_t hidden = 0;
    while (hidden < VALUE_SLOT_COUNT && shown[hidden])
        hidden++;
    // The test needs at least one slot outside the catalogue to mean anything.
    ASSERT_LT(hidden, VALUE_SLOT_COUNT) << "every slot is shown";
    ValueBlock from = {}, to = {};
    to[hidden] = 7;
    // A named change as well shows the expected order: the STR entry first, then the unnamed slot
    // by its number.
    to[0] = 1;
    const std::vector<ValueChange> changes = value_changes(from, to);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes_line(changes, CHANGES_IN_A_LINE), "STR 0 -> 1, slot " + std::to_string(hidden) + " 0 -> 7");
}

// ---- the window's kept edits ----

constexpr size_t BATTLE_SLOT = 16;  // the second BATTLE, entry 13; 250 in the sample

// Two saves of one character and a link to the first, loaded as the window
// loads it, with a private state folder.
class BoundEdits : public ::testing::Test {
protected:
    TempDir dir;
    // These paths are built from dir, which works only because dir is declared above them and
    // members are initialised in declaration order.
    std::string first = dir.file("s1.sav"), second = dir.file("s2.sav"), link = dir.file("L");
    // What each save held before any test step, kept to compare against later.
    std::vector<uint8_t> first_bytes, second_bytes;

    void SetUp() override
    {
        // Points the state folder into dir, so what these tests write stays inside it.
        setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);
        // Clears settings the environment or an earlier test may have left, so each test starts
        // from the default count with backups not skipped.
        unsetenv("CHAREDIT_BACKUPS");
        unsetenv(KEPT_EDITS_COUNT_VARIABLE);
        backups_skipped = false;
        SampleSave sample = default_sample();
        ASSERT_EQ(write_sample(first, sample), 0);
        // Slot 2 differs, so the two files are saves of one character with different values.
        sample.values[2] = 77;  // the other save of the same character differs
        ASSERT_EQ(write_sample(second, sample), 0);
        first_bytes = read_file(first);
        second_bytes = read_file(second);
        // The relative target s1.sav resolves in the link's own folder.
        ASSERT_EQ(symlink("s1.sav", link.c_str()), 0);
        load(link);
    }

    void load(const std::string &path)
    {
        // The same three calls in the same order as the window's load, so kept edits are tied to
        // the file that was opened.
        ASSERT_EQ(open_character_file(path.c_str()), 0);
        ASSERT_EQ(load_character(), 0);
        remember_loaded_character();
    }

    static std::vector<uint8_t> with_slot(std::vector<uint8_t> bytes, size_t slot, uint16_t value)
    {
        // Values are little-endian, two bytes per slot from VALUE_BLOCK_OFFSET. For example, 251
        // in slot 16 puts 0xFB at offset +32 and 0x00 at +33.
        bytes[VALUE_BLOCK_OFFSET + 2 * slot] = (uint8_t)(value & 0xFF);
        bytes[VALUE_BLOCK_OFFSET + 2 * slot + 1] = (uint8_t)(value >> 8);
        return bytes;
    }

    // The kept edits of path, newest first.
    static std::vector<std::string> kept_of(const std::string &path)
    {
        // list_backups gives every backup of the file. Only those flagged as unsaved edits count
        // here.
        std::vector<BackupEntry> entries;
        EXPECT_EQ(list_backups(path.c_str(), entries), 0) << failure_text();
        std::vector<std::string> kept;
        for (const BackupEntry &e : entries)
            if (e.unsaved_edits)
                kept.push_back(e.path);
        return kept;
    }

    static std::string keep()
    {
        std::string text;
        // keep_window_edits fills text with the user's message, which is printed if the call
        // fails.
        EXPECT_EQ(keep_window_edits(text), 0) << text;
        return text;
    }
};

// The link repointed to the character's other save between load and end:
// the edits are the first file's, kept in its folder, and the command
// the message gives puts them into it, pasted.
TEST_F(BoundEdits, LinkRepointedKeepsThemForTheFileLoaded)
{
    // An unsaved edit. The sample holds 250 in this slot.
    value_block[BATTLE_SLOT] = 251;
    // Repoints the link after the load and before the edits are kept.
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink("s2.sav", link.c_str()), 0);
    const std::string text = keep();

    EXPECT_TRUE(kept_of(second).empty()) << "kept for the file the link leads to now";
    const std::vector<std::string> kept = kept_of(first);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), with_slot(first_bytes, BATTLE_SLOT, 251));
    // --from takes the copy's bare name, cut after the last slash.
    const std::string name = kept[0].substr(kept[0].rfind('/') + 1);
    // Rebuilds the command from the parts the message must use, with the first file's path quoted
    // for the shell.
    const std::string command = program_command() + " --restore " + shell_quoted(first) + " --from " + name;
    EXPECT_NE(text.find(command + " puts them in."), std::string::npos) << text;
    // The file the link now leads to is untouched.
    EXPECT_EQ(read_file(second), second_bytes);
}

// A restore names kept edits of the first file for the second: refused by
// the folder (another file's) and by the character when it was moved in.
TEST_F(BoundEdits, KeptEditsGoIntoNoOtherCharactersSave)
{
    value_block[BATTLE_SLOT] = 251;
    keep();
    const std::string kept = kept_of(first)[0];
    std::vector<uint8_t> other = first_bytes;
    // The name field now names someone else, so the file reads as another character's save.
    memcpy(&other[NAME_OFFSET], "SOMEONE ELSE\0\0", NAME_LENGTH);
    ASSERT_TRUE(write_file(first, other));
    RestoreOutcome outcome;
    std::string used;
    // Restoring into the first file fails on the character check, and the file keeps the other
    // character's bytes.
    ASSERT_EQ(restore_transaction(first.c_str(), kept, outcome, used), -1);
    EXPECT_NE(strstr(failure_text(), "holds another character"), nullptr) << failure_text();
    EXPECT_EQ(read_file(first), other);
    // Restoring into the second file fails as well, because the copy lies among the first file's
    // kept edits.
    ASSERT_EQ(restore_transaction(second.c_str(), kept, outcome, used), -1);
    EXPECT_EQ(read_file(second), second_bytes);
}

// The same edits failing again add no copy; each new one pushes the oldest
// out beyond the count, record and all.
TEST_F(BoundEdits, RepeatsAddNoneAndTheOldestGo)
{
    // A count of three, so the fourth distinct set of edits pushes the first one out.
    setenv(KEPT_EDITS_COUNT_VARIABLE, "3", 1);
    value_block[BATTLE_SLOT] = 251;
    keep();
    // The same edits kept twice must leave one copy.
    keep();
    ASSERT_EQ(kept_of(first).size(), 1u) << "a repeat added a copy";
    const std::string oldest = kept_of(first)[0];
    // Three new edit sets make four in all, one past the count.
    for (uint16_t value = 1; value <= 3; value++) {
        value_block[2] = value;
        keep();
    }
    const std::vector<std::string> kept = kept_of(first);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(access(oldest.c_str(), F_OK), -1) << "the oldest stayed";
    // The copy's record, named by appending EDITS_RECORD_MARK, goes with it.
    EXPECT_EQ(access((oldest + EDITS_RECORD_MARK).c_str(), F_OK), -1) << "its record stayed";
    // The newest comes first and holds both the BATTLE edit and the last value, 3, in slot 2.
    EXPECT_EQ(read_file(kept[0]), with_slot(with_slot(first_bytes, BATTLE_SLOT, 251), 2, 3));
    for (const std::string &copy : kept)
        EXPECT_EQ(access((copy + EDITS_RECORD_MARK).c_str(), F_OK), 0) << copy;
}

TEST_F(BoundEdits, DefaultKeepsTen)
{
    // Twelve distinct edits with no count set leave DEFAULT_KEPT_EDITS_COUNT copies.
    for (uint16_t value = 1; value <= 12; value++) {
        value_block[2] = value;
        keep();
    }
    EXPECT_EQ(kept_of(first).size(), (size_t)DEFAULT_KEPT_EDITS_COUNT);
}

// A read-only file: the command makes it writable first.
TEST_F(BoundEdits, ReadOnlyFileIsMadeWritableFirst)
{
    value_block[BATTLE_SLOT] = 251;
    // 0444 makes the file read-only for everyone.
    ASSERT_EQ(chmod(first.c_str(), 0444), 0);
    const std::string text = keep();
    // The message must chain the command that makes the file writable before the restore. The &&
    // means the restore runs only if that command succeeds.
    EXPECT_NE(text.find(make_writable_command(first) + " && " + program_command() + " --restore "), std::string::npos)
        << text;
}

// Kept edits are offered at the next open of the file while they are not
// in it, and once answered not again.
TEST_F(BoundEdits, OfferedUntilAnswered)
{
    // Two edits: STR from 3 to 20 and BATTLE from 250 to 251.
    value_block[BATTLE_SLOT] = 251;
    value_block[0] = 20;
    keep();
    // Slot 1 is changed on disk after the keep, so the edits must be put onto the file as it now
    // is.
    std::vector<uint8_t> meanwhile = with_slot(first_bytes, 1, 999);  // another program's change
    ASSERT_TRUE(write_file(first, meanwhile));

    OfferedEdits offer;
    // 1 means an offer was found. It holds only the window's two edits, not slot 1's change.
    ASSERT_EQ(find_edits_to_offer(first.c_str(), offer), 1);
    EXPECT_EQ(offer.edits, (std::vector<SlotEdit>{{0, 3, 20}, {BATTLE_SLOT, 250, 251}}));
    // The second file is the same character but gets no offer.
    EXPECT_EQ(find_edits_to_offer(second.c_str(), offer), 0) << "offered for another file";

    // Taken in as the window's own edits, onto the file as it is.
    load(first);
    // After a fresh load, the offered edits become the window's unsaved edits, and an ordinary
    // save writes them.
    put_in_offered_edits(offer);
    EXPECT_TRUE(window_has_edits());
    ASSERT_EQ(save_window_edits(nullptr), 0) << failure_text();
    // The file keeps the 999 in slot 1 and gains both edits.
    EXPECT_EQ(read_file(first), with_slot(with_slot(meanwhile, 0, 20), BATTLE_SLOT, 251));

    // Once answered the offer is not made again, but the kept copy stays listed.
    answer_offer(first.c_str(), offer);
    EXPECT_EQ(find_edits_to_offer(first.c_str(), offer), 0);
    EXPECT_EQ(kept_of(first).size(), 1u) << "the copy stays for --restore";
}

TEST_F(BoundEdits, EditsAlreadyInTheFileAreNotOffered)
{
    value_block[BATTLE_SLOT] = 251;
    keep();
    // The file already holds 251 in the BATTLE slot, so nothing is left to offer.
    ASSERT_TRUE(write_file(first, with_slot(first_bytes, BATTLE_SLOT, 251)));
    OfferedEdits offer;
    EXPECT_EQ(find_edits_to_offer(first.c_str(), offer), 0);
}

TEST_F(BoundEdits, AnotherCharacterMovedInIsNotOffered)
{
    value_block[BATTLE_SLOT] = 251;
    keep();
    std::vector<uint8_t> other = first_bytes;
    memcpy(&other[NAME_OFFSET], "SOMEONE ELSE\0\0", NAME_LENGTH);
    // Another character's name in the file stops the offer.
    ASSERT_TRUE(write_file(first, other));
    OfferedEdits offer;
    EXPECT_EQ(find_edits_to_offer(first.c_str(), offer), 0);
}

// Larger than the editor keeps in memory: still kept, from the file itself.
TEST_F(BoundEdits, SaveOverTheInMemoryLimitKeepsItsEdits)
{
    // truncate extends the file with zero bytes past MAX_LOADED_COPY.
    ASSERT_EQ(truncate(first.c_str(), MAX_LOADED_COPY + 4096), 0);
    // Reloaded so the window opens the enlarged file.
    load(first);
    value_block[BATTLE_SLOT] = 251;
    keep();
    const std::vector<std::string> kept = kept_of(first);
    ASSERT_EQ(kept.size(), 1u);
    // The expected copy is the whole enlarged file plus the one edit, so the kept copy must have
    // been built from the file, zero tail included.
    std::vector<uint8_t> expected = read_file(first);
    expected = with_slot(expected, BATTLE_SLOT, 251);
    EXPECT_EQ(read_file(kept[0]), expected);
}

} // namespace
