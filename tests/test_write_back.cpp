// The write-back: only the value block changes, everything else comes from
// the file as it is at save time, and no failure loses or mixes the file.
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include "catalogue/catalogue.h"
#include "savefile/failure.h"
#include "savefile/folder.h"
#include "savefile/file_ops.h"
#include "savefile/save_file.h"
#include "savefile/save_decision.h"
#include "support/portable.h"
#include "support/sample_save.h"
#include "support/saves_by_path.h"
#include "support/temp_dir.h"

namespace {

// Exit statuses that each forked child hands back; in_child passes them through to the test, which
// compares against CHILD_OK. A failed user switch exits 99, so it never reads as either one.
constexpr int CHILD_OK = 0;
constexpr int CHILD_WRONG = 1;
// A FIFO opened for reading waits for a writer. alarm() with this limit lets SIGALRM's default
// action kill the run instead, and alarm(0) cancels it once the save returns.
constexpr unsigned HANG_LIMIT_SECONDS = 10;  // a call that blocks (say on a FIFO) ends the test

#ifdef _WIN32
// Why the tests that need another process or user are skipped on Windows.
constexpr const char *NO_FORK = "needs fork() and another user: Windows has neither";
#else
// Runs body in a child process, as an unprivileged user when we are root, so
// permissions bite even in CI. Returns the child's exit status.
int in_child(bool unprivileged, const std::function<int()> &body)
{
    // The child ends with _exit on every path, so it never returns into the rest of the test run
    // in the parent's place. The parent blocks in waitpid until the child is done.
    pid_t pid = fork();
    if (pid == 0) {
        // Root passes file permission checks, so the child first takes the "nobody" account, or
        // the fallback ids when there is no such entry. The order matters: supplementary groups
        // and the group must be dropped while the process is still root, because after setuid it
        // can no longer change them.
        if (unprivileged && geteuid() == 0) {
            struct passwd *nobody = getpwnam("nobody");
            uid_t uid = nobody ? nobody->pw_uid : 65534;
            gid_t gid = nobody ? nobody->pw_gid : 65534;
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(99);
        }
        // Only the low 8 bits of body's result reach the parent through the exit status.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that a signal killed is reported as 128 plus the signal number, as shells do. It
    // therefore never reads as CHILD_OK (0).
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// Searches the text of the last failure for words, so tests can match an errno string such as
// "Permission denied" without matching the whole message.
bool failure_mentions(const char *words)
{
    return strstr(failure_text(), words) != nullptr;
}

// A folder holding game.sav made from the sample, loaded and ready to edit.
struct Fixture {
    // Members are initialised in declaration order: dir must come first so that path can be built
    // inside it.
    TempDir dir;
    std::string path = dir.file("game.sav");
    SampleSave sample = default_sample();
    // The bytes as written before any step; later checks compare the file on disk against them.
    std::vector<uint8_t> original;

    // Writes the sample at the given size, reads it back, points the save path at it, loads it and
    // builds the catalogue. EXPECT is used because gtest's ASSERT macros need a function that
    // returns void, which a constructor is not.
    explicit Fixture(size_t size = SAMPLE_SIZE)
    {
        sample.size = size;
        EXPECT_EQ(write_sample(path, sample), 0);
        original = read_file(path);
        EXPECT_EQ(set_save_path(path.c_str()), 0);
        EXPECT_EQ(load_save_file(), 0) << failure_text();
        build_catalogue();
    }

    // Makes the folder and file writable by everyone, so an unprivileged child from in_child is
    // refused only by the mode the test sets afterwards, such as 0444 or 0555.
    void open_to_others()
    {
        chmod(dir.path().c_str(), 0777);
        chmod(path.c_str(), 0666);
    }

    // Compares the full listing, so any temporary name left beside game.sav makes it false.
    bool no_stray_files() const { return dir.names() == std::vector<std::string>{"game.sav"}; }
};

// Sets the entry, then steps it: a positive count runs only the first loop, a negative count runs
// only the second, and zero runs neither. For example, step(1, -100) calls decrement_current 100
// times.
void step(int entry, int times)
{
    current_entry = entry;
    for (int i = 0; i < times; i++)
        increment_current();
    for (int i = 0; i > times; i--)
        decrement_current();
}

TEST(WriteBack, WithoutStepsTheFileIsByteIdentical)
{
    // Four file sizes, one far larger than the sample. With no steps, the save must leave every
    // byte of each one as it was.
    for (size_t size : {(size_t)16386, (size_t)16645, SAMPLE_SIZE, (size_t)300000}) {
        Fixture f(size);
        ASSERT_EQ(write_back_values(), 0) << failure_text();
        EXPECT_EQ(read_file(f.path), f.original) << "size " << size;
        EXPECT_TRUE(f.no_stray_files());
    }
}

TEST(WriteBack, StepsChangeOnlyTheirSlotsInTheBlock)
{
    Fixture f;
    step(13, +3);   // BATTLE, slot 16
    step(0, -1);    // STR, slot 0
    step(63, -1);   // ORNK, slot 92: 0x8000 -> 0x7FFF, the block's last byte too
    step(1, -100);  // DEX, slot 1, through zero
    ASSERT_EQ(write_back_values(), 0) << failure_text();

    // The expected file is the original with only the four stepped slots rewritten.
    std::vector<uint8_t> expected = f.original;
    // Slot n occupies the two bytes at VALUE_BLOCK_OFFSET + 2n, low byte first.
    auto put_slot = [&](size_t slot, uint16_t v) {
        expected[VALUE_BLOCK_OFFSET + 2 * slot] = (uint8_t)(v & 0xFF);
        expected[VALUE_BLOCK_OFFSET + 2 * slot + 1] = (uint8_t)(v >> 8);
    };
    put_slot(16, (uint16_t)(f.sample.values[16] + 3));
    put_slot(0, (uint16_t)(f.sample.values[0] - 1));
    put_slot(92, (uint16_t)(f.sample.values[92] - 1));
    // The uint16_t cast makes the subtraction wrap modulo 65536. For example, a slot holding 40
    // becomes 65476 after 100 decrements.
    put_slot(1, (uint16_t)(f.sample.values[1] - 100));
    std::vector<uint8_t> written = read_file(f.path);
    ASSERT_EQ(written.size(), expected.size());
    // Checking byte by byte names the first differing offset instead of dumping both vectors.
    for (size_t i = 0; i < written.size(); i++)
        ASSERT_EQ(written[i], expected[i]) << "byte " << i;
}

TEST(WriteBack, BytesOutsideTheBlockComeFromTheFileAtSaveTime)
{
    Fixture f;
    step(4, +1);
    // Another program changes the file while the editor is open, and grows it.
    std::vector<uint8_t> changed = f.original;
    // Three bytes outside the block are flipped, one before it and two around the start of the
    // block range, and the file grows by a byte. The save must keep all of these and also the new
    // length.
    changed[0] ^= 0xFF;
    changed[VALUE_BLOCK_OFFSET - 1] ^= 0xFF;
    changed[VALUE_BLOCK_OFFSET] ^= 0xFF;  // inside the block: the editor's value wins
    changed[MIN_SAVE_SIZE] ^= 0xFF;
    changed.push_back(0x42);
    ASSERT_TRUE(write_file(f.path, changed));

    ASSERT_EQ(write_back_values(), 0) << failure_text();
    std::vector<uint8_t> written = read_file(f.path);
    uint8_t block[VALUE_BLOCK_SIZE];
    // The editor's whole encoded block goes over the changed bytes, so the byte flipped at
    // VALUE_BLOCK_OFFSET comes out as the editor's value and not as the other program's.
    encode_value_block(value_block, block);
    std::vector<uint8_t> expected = changed;
    std::copy(block, block + VALUE_BLOCK_SIZE, expected.begin() + VALUE_BLOCK_OFFSET);
    EXPECT_EQ(written, expected);
}

// Each case has a change made after the load, a piece of text the failure must contain, and
// whether some entry is left at the path afterwards.
struct DisappearCase {
    const char *what;
    std::function<void(Fixture &)> change;
    const char *reason;
    bool file_remains;
};

const DisappearCase disappear_cases[] = {
    {"shrunk_below_block", [](Fixture &f) { ASSERT_EQ(truncate(f.path.c_str(), 16385), 0); }, "16385 bytes", true},
    {"shrunk_to_nothing", [](Fixture &f) { ASSERT_EQ(truncate(f.path.c_str(), 0), 0); }, "0 bytes", true},
    {"removed", [](Fixture &f) { ASSERT_EQ(unlink(f.path.c_str()), 0); }, "No such file", false},
    {"replaced_by_folder", [](Fixture &f) {
         // A folder now stands where the file was, so the save must refuse it as not a regular
         // file.
         ASSERT_EQ(unlink(f.path.c_str()), 0);
         ASSERT_EQ(make_folder(f.path), 0);
     }, "not a regular file", true},
    {"replaced_by_fifo_does_not_block", [](Fixture &f) {
         // A FIFO is put in the file's place. Opening one for reading could wait forever for a
         // writer, and the alarm in the test turns that into a failure.
         ASSERT_EQ(unlink(f.path.c_str()), 0);
         if (make_fifo(f.path) != 0)
             GTEST_SKIP() << "cannot make a FIFO on this system: " << strerror(errno);
     }, "not a regular file", true},
    {"replaced_by_dangling_symlink", [](Fixture &f) {
         ASSERT_EQ(unlink(f.path.c_str()), 0);
         // EPERM means symbolic links cannot be made here, so the case is skipped. Any other
         // failure is caught by the check that follows.
         if (make_symlink("gone.sav", f.path) != 0 && errno == EPERM)
             GTEST_SKIP() << NO_SYMLINKS;
         // The dangling link itself exists, so entry_exists stays true; the save fails when it
         // follows the link to the missing target.
         ASSERT_TRUE(entry_exists(f.path));
     }, "No such file", true},
};

// The content of path when it is a regular file; reading a FIFO would block.
std::vector<uint8_t> regular_content(const std::string &path)
{
    // Missing and non-regular entries give an empty vector, so a folder or FIFO is compared
    // without being read.
    struct stat st;
    if (entry_status(path, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return read_file(path);
}

// gtest prints a parameter through this operator, so failure messages name the case.
std::ostream &operator<<(std::ostream &out, const DisappearCase &c) { return out << c.what; }

class FileChangedWhileOpen : public ::testing::TestWithParam<DisappearCase> {};

TEST_P(FileChangedWhileOpen, SaveIsRefusedAndNothingIsWritten)
{
    Fixture f;
    step(13, +1);
    GetParam().change(f);
    // GTEST_SKIP inside the change lambda returns only from the lambda, so the test has to check
    // IsSkipped itself before going on.
    if (IsSkipped())
        return;
    // Zero-initialised, so when nothing exists at the path both modes stay 0 and still compare
    // equal.
    struct stat before {};
    bool existed = entry_status(f.path, &before) == 0;
    std::vector<uint8_t> content = regular_content(f.path);

#ifndef _WIN32  // under Wine the run as a whole has a time limit
    alarm(HANG_LIMIT_SECONDS);
#endif
    EXPECT_EQ(write_back_values(), -1);
#ifndef _WIN32
    alarm(0);
#endif
    EXPECT_TRUE(failure_mentions(GetParam().reason)) << failure_text();
    struct stat after {};
    // After the save there is an entry at the path exactly when there was one before, and that
    // matches the case's file_remains.
    EXPECT_EQ(entry_status(f.path, &after) == 0, existed);
    EXPECT_EQ(existed, GetParam().file_remains);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(regular_content(f.path), content);
    // At most the entry that was already there: the refused save left no temporary file.
    EXPECT_LE(f.dir.names().size(), 1u) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Cases, FileChangedWhileOpen, ::testing::ValuesIn(disappear_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// Another saved game, unlike the fixture's in every byte the test looks at.
std::vector<uint8_t> other_save_bytes()
{
    // The other save has a different name and size. Slot values follow 0x1111 times (slot mod 15
    // plus 1): slot 0 holds 0x1111, slot 14 holds 0xFFFF, and slot 15 is back at 0x1111.
    SampleSave other = default_sample();
    other.name = "SOMEONE ELSE";
    other.size = 20000;
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        other.values[slot] = (uint16_t)(0x1111 * (slot % 15 + 1));
    std::vector<uint8_t> bytes = sample_bytes(other);
    // XOR with 0x5A changes every byte outside [VALUE_BLOCK_OFFSET, MIN_SAVE_SIZE) from what
    // sample_bytes gave. A save that took those bytes from the file as loaded, not as it is now,
    // would show the difference.
    for (size_t i = 0; i < bytes.size(); i++)
        if (i < (size_t)VALUE_BLOCK_OFFSET || i >= (size_t)MIN_SAVE_SIZE)
            bytes[i] ^= 0x5A;
    return bytes;
}

struct ReplacedCase {
    const char *what;
    std::function<void(Fixture &)> change;
    // For the link case this is the link's target, because the save follows the link as it points
    // at save time.
    const char *written;  // the name that gets the new content
};

const ReplacedCase replaced_cases[] = {
    {"renamed_over_by_another_save", [](Fixture &f) {
         ASSERT_TRUE(write_file(f.dir.file("incoming.sav"), other_save_bytes()));
         // A new inode now carries the old name; the save must write into it and not into the file
         // it loaded.
         ASSERT_EQ(rename_over(f.dir.file("incoming.sav"), f.path), 0);
     }, "game.sav"},
    {"shrunk_but_holds_the_block", [](Fixture &f) { ASSERT_EQ(truncate(f.path.c_str(), MIN_SAVE_SIZE), 0); },
     "game.sav"},
    {"replaced_by_link_to_another_save", [](Fixture &f) {
         ASSERT_TRUE(write_file(f.dir.file("other.sav"), other_save_bytes()));
         ASSERT_EQ(unlink(f.path.c_str()), 0);
         if (make_symlink("other.sav", f.path) != 0 && errno == EPERM)
             GTEST_SKIP() << NO_SYMLINKS;
         ASSERT_TRUE(entry_exists(f.path));
     }, "other.sav"},
};

std::ostream &operator<<(std::ostream &out, const ReplacedCase &c) { return out << c.what; }

class FileReplacedWhileOpen : public ::testing::TestWithParam<ReplacedCase> {};

TEST_P(FileReplacedWhileOpen, SaveUsesTheFileAsItIsThen)
{
    Fixture f;
    step(13, +1);
    GetParam().change(f);
    if (IsSkipped())
        return;
    // The expected result is what the written name holds now with the editor's block encoded in.
    // ASSERT_GE makes sure there is room for the block.
    const std::string written = f.dir.file(GetParam().written);
    std::vector<uint8_t> expected = read_file(written);
    ASSERT_GE(expected.size(), (size_t)MIN_SAVE_SIZE);
    encode_value_block(value_block, &expected[VALUE_BLOCK_OFFSET]);
    std::vector<std::string> names = f.dir.names();

    ASSERT_EQ(write_back_values(), 0) << failure_text();
    EXPECT_EQ(read_file(written), expected);
    // The save may replace the file, but it may add no lasting name.
    EXPECT_EQ(f.dir.names().size(), names.size()) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Cases, FileReplacedWhileOpen, ::testing::ValuesIn(replaced_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// Makes folders under base so that base/FOLDERS/name is exactly length bytes.
// Returns that path.
std::string deep_path(const std::string &base, size_t length, const std::string &name)
{
    constexpr size_t FOLDER_NAME_LENGTH = 200;  // well under the 255-byte limit of one name
    // Each pass adds "/" and up to 200 'd's until path + "/" + name reaches length. Tracing one
    // case: with 202 bytes of room, folder is first min(201, 200) = 200. That would leave exactly
    // 1 byte, which no "/x" piece can fill, so folder becomes 199, leaving 2 bytes for a later
    // "/d". A path that cannot be made returns "".
    std::string path = base;
    while (path.size() + 1 + name.size() < length) {
        size_t room = length - 1 - name.size() - path.size();  // for "/folder" pieces
        size_t folder = room - 1 < FOLDER_NAME_LENGTH ? room - 1 : FOLDER_NAME_LENGTH;
        if (room - 1 - folder == 1)
            folder--;  // a lone "/" cannot be filled
        path += "/" + std::string(folder, 'd');
        if (make_folder(path) != 0)
            return "";
    }
    return path + "/" + name;
}

constexpr size_t LONGEST_PATH = SAVE_PATH_SIZE - 1;  // 4095 bytes and the terminator
constexpr size_t LONGEST_NAME = 255;                 // one name in a folder, on Linux file systems

constexpr const char *LONGER_THAN_WINE_ALLOWS =
    "Wine keeps a Windows path as a Linux one under its prefix, which makes this one longer than Linux allows (PATH_MAX)";

struct OddNameCase {
    const char *what;
    std::string (*path_in)(const TempDir &dir);
    bool in_place;              // no room beside it for any temporary name
    const char *not_on_windows; // why the case cannot pass on Windows, or null
};

// Every row has in_place false, so each of these names is expected to be saved by replacing the
// file, giving a new inode.
const OddNameCase odd_name_cases[] = {
    // what                          path                                                              in place
    {"spaces",                       [](const TempDir &d) { return d.file("my saved game.sav"); },     false, nullptr},
    {"newline",                      [](const TempDir &d) { return d.file("game\nsave.sav"); },         false,
     "Windows names cannot hold control characters"},
    {"not_utf8",                     [](const TempDir &d) { return d.file("\xff\xfe\xc3(game).sav"); }, false,
     "Windows names are UTF-16: bytes that are no UTF-8 name no file there"},
    {"longest_name",                 [](const TempDir &d) { return d.file(std::string(LONGEST_NAME, 'n')); }, false, nullptr},
    {"longest_path_long_name",       [](const TempDir &d) { return deep_path(d.path(), LONGEST_PATH, std::string(100, 'n')); },
                                                                                                       false, LONGER_THAN_WINE_ALLOWS},
    // The new file is made relative to the folder, so the path's length leaves it room.
    {"longest_path_short_name",      [](const TempDir &d) { return deep_path(d.path(), LONGEST_PATH, "g.sav"); },
                                                                                                       false, LONGER_THAN_WINE_ALLOWS},
};

std::ostream &operator<<(std::ostream &out, const OddNameCase &c) { return out << c.what; }

class OddNames : public ::testing::TestWithParam<OddNameCase> {};

TEST_P(OddNames, AreEditedLikeAnyOther)
{
#ifdef _WIN32
    if (GetParam().not_on_windows)
        GTEST_SKIP() << GetParam().not_on_windows;
#endif
    TempDir dir;
    const std::string path = GetParam().path_in(dir);
    // An empty path means deep_path could not make its folders.
    ASSERT_FALSE(path.empty()) << "cannot make the folders";
    ASSERT_LE(path.size(), LONGEST_PATH);
    SampleSave sample = default_sample();
    ASSERT_EQ(write_sample(path, sample), 0) << strerror(errno);
    std::vector<uint8_t> expected = sample_bytes(sample);
    struct stat before;
    ASSERT_EQ(entry_status(path, &before), 0);

    // Loads the file through the same calls the program makes: set the path, check the file, load
    // it, then build the catalogue.
    ASSERT_EQ(set_save_path(path.c_str()), 0) << failure_text();
    ASSERT_EQ(check_save_file(), 0) << failure_text();
    ASSERT_EQ(load_save_file(), 0) << failure_text();
    build_catalogue();
    step(13, +2);
    ASSERT_EQ(write_back_values(), 0) << failure_text();

    encode_value_block(value_block, &expected[VALUE_BLOCK_OFFSET]);
    EXPECT_EQ(read_file(path), expected);
    struct stat after;
    ASSERT_EQ(entry_status(path, &after), 0);
    // The inode stays the same exactly when the case says the file is rewritten in place.
    EXPECT_EQ(after.st_ino == before.st_ino, GetParam().in_place);
    // Splits the path at its last '/' and expects the folder to hold only the file's own name.
    std::string folder = path.substr(0, path.rfind('/'));
    std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{name}) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Cases, OddNames, ::testing::ValuesIn(odd_name_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(WriteBack, SizeLimitFailsTheSaveAndKeepsTheOriginal)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file size limit per process (RLIMIT_FSIZE)";
#else
    Fixture f;
    step(13, +1);
    int status = in_child(false, [&] {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG ("File too large") instead
        // of killing the child.
        signal(SIGXFSZ, SIG_IGN);
        // Files the child writes are limited to 10000 bytes, so writing the full copy fails part
        // way through.
        struct rlimit limit = {10000, 10000};
        setrlimit(RLIMIT_FSIZE, &limit);
        if (write_back_values() != -1)
            return CHILD_WRONG;
        return failure_mentions("File too large") ? CHILD_OK : CHILD_WRONG;
    });
    EXPECT_EQ(status, CHILD_OK);
    // The parent checks afterwards that the failed save left the original bytes and no temporary
    // file.
    EXPECT_EQ(read_file(f.path), f.original);
    EXPECT_TRUE(f.no_stray_files());
#endif
}

// Another user's read-only file, and one root could write but its mode forbids.
TEST(WriteBack, ReadOnlyFileIsNotChanged)
{
    // The first pass runs as another user. The second runs as this user, who may be root and able
    // to write anyway, so the save must still refuse a file whose mode forbids writing.
    for (bool unprivileged : {true, false}) {
        SCOPED_TRACE(unprivileged ? "as another user" : "as this user");
        Fixture f;
        f.open_to_others();
        chmod(f.path.c_str(), 0444);
        step(13, +1);
#ifdef _WIN32
        // The read-only attribute stops every user alike: the save runs here.
        if (unprivileged)
            continue;
        EXPECT_EQ(write_back_values(), -1) << "a read-only file was saved";
        EXPECT_TRUE(failure_mentions("Permission denied")) << failure_text();
#else
        int status = in_child(unprivileged, [&] {
            if (write_back_values() != -1)
                return CHILD_WRONG;
            return failure_mentions("Permission denied") ? CHILD_OK : CHILD_WRONG;
        });
        EXPECT_EQ(status, CHILD_OK) << "the child saved a read-only file or gave no reason";
#endif
        // Made writable again so the file can be read back, and later removed, on every platform.
        chmod(f.path.c_str(), 0644);  // so it can be read back, and removed, on Windows too
        EXPECT_EQ(read_file(f.path), f.original);
        EXPECT_TRUE(f.no_stray_files());
    }
}

TEST(WriteBack, ReadOnlyFolderRewritesTheBlockInPlace)
{
#ifdef _WIN32
    GTEST_SKIP() << "a folder's read-only attribute keeps no file from being made in it on Windows; " << NO_FORK;
#else
    Fixture f;
    f.open_to_others();
    // The unprivileged child cannot create a name in a 0555 folder, so the save can only rewrite
    // the block inside the existing file, keeping its inode.
    chmod(f.dir.path().c_str(), 0555);
    struct stat before;
    ASSERT_EQ(stat(f.path.c_str(), &before), 0);
    step(13, +2);
    int status = in_child(true, [] { return write_back_values() == 0 ? CHILD_OK : CHILD_WRONG; });
    EXPECT_EQ(status, CHILD_OK);

    struct stat after;
    ASSERT_EQ(stat(f.path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    std::vector<uint8_t> written = read_file(f.path);
    // Offset +32 is slot 16's low byte; restoring it from the original before the whole compare
    // shows that no other byte changed.
    EXPECT_EQ(written[VALUE_BLOCK_OFFSET + 32], (uint8_t)(f.sample.values[16] + 2));
    written[VALUE_BLOCK_OFFSET + 32] = f.original[VALUE_BLOCK_OFFSET + 32];
    EXPECT_EQ(written, f.original);
#endif
}

// The file's bytes with the current value block in.
std::vector<uint8_t> with_block(std::vector<uint8_t> bytes)
{
    // Takes bytes by value, so the caller's vector stays as it was.
    encode_value_block(value_block, &bytes[VALUE_BLOCK_OFFSET]);
    return bytes;
}

TEST(WriteBack, SymbolicLinkStaysALinkAndItsTargetIsReplaced)
{
#ifdef _WIN32
    GTEST_SKIP() << "reads the link back with readlink(), which Windows' runtime lacks";
#else
    Fixture f;
    std::string link = f.dir.file("link.sav");
    ASSERT_EQ(symlink("game.sav", link.c_str()), 0);
    // The save goes through the link, and afterwards the link must still be a link pointing at
    // game.sav.
    ASSERT_EQ(set_save_path(link.c_str()), 0);
    step(13, +1);
    ASSERT_EQ(write_back_values(), 0) << failure_text();

    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // readlink adds no terminator; the zeroed buffer and the size minus 1 leave one in place.
    char target[64] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "game.sav") << "the link points elsewhere";
    ASSERT_EQ(lstat(f.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(f.path), with_block(f.original));
    EXPECT_EQ(last_save_decision().method, SAVE_REPLACED) << last_save_decision().reason;
    // Only game.sav and link.sav may remain after the save.
    EXPECT_EQ(f.dir.names().size(), 2u) << "a temporary file was left";
#endif
}

TEST(WriteBack, PermissionBitsAreKept)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows files have no permission bits beyond read-only";
#else
    Fixture f;
    chmod(f.path.c_str(), 0640);
    step(13, +1);
    ASSERT_EQ(write_back_values(), 0) << failure_text();
    struct stat st;
    ASSERT_EQ(stat(f.path.c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
}

// The space reservation of an in-place write: a file system that cannot
// reserve ahead lets the write go on without it; a full disk or a limit
// fails it before a byte changes.
struct ReserveCase {
    const char *what;
    int error;
    bool saved;
};

// what                   errno        saved
const ReserveCase reserve_cases[] = {
    {"not_supported",     EOPNOTSUPP,  true},
    {"no_such_call",      ENOSYS,      true},
    {"invalid_here",      EINVAL,      true},
    {"disk_full",         ENOSPC,      false},
    {"too_large",         EFBIG,       false},
    {"failing_disk",      EIO,         false},
};

std::ostream &operator<<(std::ostream &out, const ReserveCase &c) { return out << c.what; }
class SpaceReservation : public ::testing::TestWithParam<ReserveCase> {};

// Kept global because the fake is a plain function pointer that cannot capture the case's errno.
int reserve_error;
int reserve_fails(int, off_t, off_t)
{
    errno = reserve_error;
    return -1;
}

TEST_P(SpaceReservation, GoesOnOnlyWhereItIsNotOffered)
{
    const ReserveCase &c = GetParam();
    Fixture f;
    // The second hard link makes the save write in place (see HardLinkedFileIsRewrittenInPlace),
    // which is the path that reserves space.
    ASSERT_EQ(make_hard_link(f.path, f.dir.file("other-name.sav")), 0);
    step(13, +1);
    reserve_error = c.error;
    // The fake is swapped in only for the one save call; all the system operations are put back
    // before any expectation runs.
    file_ops.reserve = reserve_fails;
    int result = write_back_values();
    file_ops = system_file_ops;
    if (c.saved) {
        EXPECT_EQ(result, 0) << failure_text();
        EXPECT_EQ(read_file(f.path), with_block(f.original));
    } else {
        EXPECT_EQ(result, -1);
        // A refused save must report the errno's own text; for the cases that go on, the new bytes
        // must arrive as well.
        EXPECT_TRUE(failure_mentions(strerror(c.error))) << failure_text();
        EXPECT_EQ(read_file(f.path), f.original);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpaceReservation, ::testing::ValuesIn(reserve_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// Holds 07777 until a creating open runs, so a save that made no new file fails the 0600 check.
mode_t new_file_mode;  // the mode the save's new file had when it was made
int open_at_noting_mode(const Folder &folder, const char *name, int flags, mode_t mode)
{
    int fd = system_file_ops.open_at(folder, name, flags, mode);
    struct stat st;
    // Only opens with O_CREAT are noted: the mode read is the one the new file had straight after
    // it was made.
    if (fd >= 0 && (flags & O_CREAT) && fstat(fd, &st) == 0)
        new_file_mode = st.st_mode & 07777;
    return fd;
}

// The new file holds the save's content before it is given the old one's
// mode: until then no one but its owner may read it, whatever the umask.
TEST(WriteBack, NewFileIsPrivateUntilItHasTheModeOfTheOld)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows files have no permission bits beyond read-only";
#endif
    Fixture f;
    ASSERT_EQ(chmod(f.path.c_str(), 0644), 0);
    step(13, +1);
    new_file_mode = 07777;
    // With umask 0, nothing narrows the requested mode, so a 0600 seen here comes from the save's
    // own choice.
    const mode_t mask = umask(0);
    file_ops.open_at = open_at_noting_mode;
    int result = write_back_values();
    file_ops = system_file_ops;
    // The old umask is restored before any ASSERT can end the test early.
    umask(mask);
    ASSERT_EQ(result, 0) << failure_text();
    ASSERT_EQ(last_save_decision().method, SAVE_REPLACED);
    EXPECT_EQ(new_file_mode, 0600u);
    struct stat st;
    ASSERT_EQ(stat(f.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the old file's mode was not given";
}

TEST(WriteBack, HardLinkedFileIsRewrittenInPlace)
{
    Fixture f;
    std::string other = f.dir.file("other-name.sav");
    ASSERT_EQ(make_hard_link(f.path, other), 0);
    struct stat before;
    ASSERT_EQ(entry_status(f.path, &before), 0);
    step(13, +1);
    ASSERT_EQ(write_back_values(), 0) << failure_text();

    EXPECT_EQ(read_file(f.path), with_block(f.original));
    // The reason must name hard links; the inode and link count show that both names still share
    // the rewritten file.
    EXPECT_EQ(last_save_decision().method, SAVE_IN_PLACE);
    EXPECT_NE(strstr(last_save_decision().reason, "hard links"), nullptr) << last_save_decision().reason;
    struct stat after, second;
    ASSERT_EQ(entry_status(f.path, &after), 0);
    ASSERT_EQ(entry_status(other, &second), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(second.st_ino, before.st_ino) << "the names no longer share the file";
    EXPECT_EQ((unsigned)after.st_nlink, 2u);
    EXPECT_EQ(f.dir.names().size(), 2u) << "a temporary file was left";
}

} // namespace

namespace {

constexpr off_t SPARSE_FILE_SIZE = (2LL << 30) + 4096;   // past 2 GiB, so 32-bit offsets would break
constexpr off_t SPARSE_MIDDLE_DATA = 1LL << 30;          // one page of data amid the holes
constexpr size_t SPARSE_PAGE = 4096;
constexpr long RSS_ALLOWANCE_KIB = 20 * 1024;            // over a child that does nothing
constexpr size_t VERIFY_CHUNK = 1 << 20;

// The peak resident size, in KiB, of a child that runs body, less that of a
// child that does nothing; and body's exit status. Measured in a child of
// its own, so children of earlier tests do not count.
struct PeakMemory {
    long extra_kib;
    int status;
};

#ifndef _WIN32
// The measurer forks two children in turn. For waited-for children, RUSAGE_CHILDREN's ru_maxrss is
// the largest peak among them (in KiB on Linux), so the idle baseline runs first and is
// subtracted. The result travels back through the pipe as the raw struct.
PeakMemory peak_memory_of(const std::function<int()> &body)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {-1, -1};
    pid_t measurer = fork();
    if (measurer == 0) {
        auto run_child = [](const std::function<int()> &what) {
            pid_t pid = fork();
            if (pid == 0)
                _exit(what());
            int status = 0;
            waitpid(pid, &status, 0);
            struct rusage usage;
            getrusage(RUSAGE_CHILDREN, &usage);
            // A child killed by a signal reports 128, whichever signal it was.
            return std::make_pair(usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
        };
        long baseline = run_child([] { return 0; }).first;
        auto measured = run_child(body);
        PeakMemory result = {measured.first - baseline, measured.second};
        _exit(write(channel[1], &result, sizeof result) == sizeof result ? 0 : 1);
    }
    // Closing the parent's write end lets read see end of file if the measurer dies without
    // writing, which leaves the result at {-1, -1}.
    close(channel[1]);
    PeakMemory result = {-1, -1};
    if (read(channel[0], &result, sizeof result) != sizeof result)
        result = {-1, -1};
    close(channel[0]);
    waitpid(measurer, nullptr, 0);
    return result;
}
#endif

TEST(WriteBack, SparseFileOverTwoGibIsEditedInConstantMemory)
{
#ifdef _WIN32
    GTEST_SKIP() << "measures memory with fork() and getrusage(), and finds holes with SEEK_DATA: Windows has neither";
#else
    Fixture f;
    std::vector<uint8_t> page(SPARSE_PAGE);
    for (size_t i = 0; i < page.size(); i++)
        page[i] = pattern_byte(i + 7);
    int fd = open(f.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Writing past the end extends the file and leaves holes. The sample stays at the front, with
    // one page in the middle and one at the very end.
    ASSERT_EQ(pwrite(fd, page.data(), page.size(), SPARSE_MIDDLE_DATA), (ssize_t)page.size());
    ASSERT_EQ(pwrite(fd, page.data(), page.size(), SPARSE_FILE_SIZE - SPARSE_PAGE), (ssize_t)page.size());
    close(fd);
    struct stat before;
    ASSERT_EQ(stat(f.path.c_str(), &before), 0);
    ASSERT_EQ(before.st_size, SPARSE_FILE_SIZE);
    // st_blocks counts 512-byte units. Fewer than half the size allocated means this file system
    // kept the holes, so their survival is only checked then.
    const bool holes_kept_here = (long long)before.st_blocks * 512 < SPARSE_FILE_SIZE / 2;
    // The file was grown after the fixture loaded it, so it is loaded again before the step.
    ASSERT_EQ(load_save_file(), 0) << failure_text();
    step(13, +1);

    PeakMemory peak = peak_memory_of([] { return write_back_values() == 0 ? CHILD_OK : CHILD_WRONG; });
    ASSERT_EQ(peak.status, CHILD_OK);
    EXPECT_LT(peak.extra_kib, RSS_ALLOWANCE_KIB) << "the save's memory grows with the file";
    RecordProperty("save_peak_rss_over_baseline_kib", (int)peak.extra_kib);
    EXPECT_TRUE(f.no_stray_files()) << "the temporary copy was left";

    struct stat after;
    ASSERT_EQ(stat(f.path.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, SPARSE_FILE_SIZE);
    // A new inode shows the save replaced the file with a copy and did not write in place.
    EXPECT_NE(after.st_ino, before.st_ino) << "the file was not replaced";
    if (holes_kept_here) {
        EXPECT_LT((long long)after.st_blocks * 512, SPARSE_FILE_SIZE / 2) << "the holes were filled in";
    }

    // Every byte: the sample with its block changed, the two pages, zeros
    // elsewhere. Holes read as zeros, so only the data the file has is read.
    std::vector<uint8_t> head = f.original;
    head[VALUE_BLOCK_OFFSET + 2 * 16] += 1;  // slot 16, low byte; 250 + 1 does not carry
    std::vector<uint8_t> chunk(VERIFY_CHUNK), expected(VERIFY_CHUNK);
    fd = open(f.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    off_t checked = 0;
    // SEEK_DATA finds the next extent with data at or after checked, and SEEK_HOLE finds where
    // that extent ends. The loop stops when lseek returns -1 because no data is left.
    for (off_t data = lseek(fd, 0, SEEK_DATA); data >= 0; data = lseek(fd, checked, SEEK_DATA)) {
        off_t hole = lseek(fd, data, SEEK_HOLE);
        ASSERT_GT(hole, data);
        for (off_t at = data; at < hole; at += VERIFY_CHUNK) {
            size_t count = (size_t)std::min<off_t>(VERIFY_CHUNK, hole - at);
            ASSERT_EQ(pread(fd, chunk.data(), count, at), (ssize_t)count);
            // The expected chunk is zeros, then any overlapping bytes of the edited head, then any
            // overlapping bytes of either written page.
            std::fill(expected.begin(), expected.end(), 0);
            for (size_t i = 0; i < head.size(); i++)
                if ((off_t)i >= at && (off_t)i < at + (off_t)count)
                    expected[i - at] = head[i];
            for (off_t page_at : {SPARSE_MIDDLE_DATA, SPARSE_FILE_SIZE - (off_t)SPARSE_PAGE})
                for (size_t i = 0; i < SPARSE_PAGE; i++)
                    if (page_at + (off_t)i >= at && page_at + (off_t)i < at + (off_t)count)
                        expected[page_at + i - at] = page[i];
            ASSERT_TRUE(std::equal(chunk.begin(), chunk.begin() + count, expected.begin()))
                << "bytes differ in the MiB at " << at;
        }
        // The next search starts at the hole, so each extent is read once.
        checked = hole;
    }
    close(fd);
#endif
}

} // namespace

namespace {

// Putting a whole other content in a file's place, as a restore does.
struct RestoreCase {
    const char *what;
    size_t target_size, source_size;
    bool hard_linked;  // the target has a second name, so it is written in place
    SaveMethod method;
};

const RestoreCase restore_cases[] = {
    // what                          target  source   linked  method
    {"replaced_same_size",           17408,  17408,   false,  SAVE_REPLACED},
    {"replaced_by_longer",           16386,  40000,   false,  SAVE_REPLACED},
    {"replaced_by_shorter",          40000,  16386,   false,  SAVE_REPLACED},
    {"in_place_by_shorter_is_cut",   40000,  16386,   true,   SAVE_IN_PLACE},
    {"in_place_by_longer",           16386,  40000,   true,   SAVE_IN_PLACE},
    {"in_place_over_a_broken_file",  100,    17408,   true,   SAVE_IN_PLACE},
};

std::ostream &operator<<(std::ostream &out, const RestoreCase &c) { return out << c.what; }

class ReplaceFileContent : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(ReplaceFileContent, GivesTheFileTheSourceExactly)
{
    const RestoreCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("game.sav"), source = dir.file("backup.sav");
    std::vector<uint8_t> old_bytes = other_save_bytes();
    // resize cuts the other save down, or pads it with 0x77, to the target size.
    old_bytes.resize(c.target_size, 0x77);
    ASSERT_TRUE(write_file(path, old_bytes));
    SampleSave sample = default_sample();
    sample.size = c.source_size;
    ASSERT_EQ(write_sample(source, sample), 0);
#ifndef _WIN32  // no permission bits there
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
#endif
    if (c.hard_linked) {
        ASSERT_EQ(make_hard_link(path, dir.file("second.sav")), 0);
    }
    struct stat before;
    ASSERT_EQ(entry_status(path, &before), 0);
    std::vector<std::string> names = dir.names();

    // The result must equal the source exactly, the source must be unchanged, and the method must
    // be the one the case expects.
    ASSERT_EQ(replace_file_content(path.c_str(), source.c_str()), 0) << failure_text();
    EXPECT_EQ(read_file(path), sample_bytes(sample));
    EXPECT_EQ(read_file(source), sample_bytes(sample)) << "the source was changed";
    EXPECT_EQ(last_save_decision().method, c.method) << last_save_decision().reason;
    struct stat after;
    ASSERT_EQ(entry_status(path, &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // The inode is kept only by an in-place write. A hard-linked target must be written in place
    // so that both of its names see the new content.
    EXPECT_EQ(after.st_ino == before.st_ino, c.method == SAVE_IN_PLACE);
    if (c.hard_linked) {
        EXPECT_EQ(read_file(dir.file("second.sav")), sample_bytes(sample)) << "the hard links were split";
    }
    EXPECT_EQ(dir.names().size(), names.size()) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceFileContent, ::testing::ValuesIn(restore_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(ReplaceFileContentFails, MissingSourceLeavesTheFileAsItWas)
{
    TempDir dir;
    const std::string path = dir.file("game.sav");
    ASSERT_EQ(write_sample(path, default_sample()), 0);
    std::vector<uint8_t> before = read_file(path);
    // A source that cannot be opened fails before anything is written: the decision is
    // SAVE_NOT_DONE and the folder holds only game.sav.
    EXPECT_EQ(replace_file_content(path.c_str(), dir.file("none.sav").c_str()), -1);
    EXPECT_NE(strstr(failure_text(), "No such file"), nullptr) << failure_text();
    EXPECT_EQ(last_save_decision().method, SAVE_NOT_DONE);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"game.sav"});
}

} // namespace

namespace {

// A save that would write what the file holds already writes nothing: not a
// new file, not a byte in place, so the file's inode and times and the
// folder's entries stay. Rows that do change something show that the
// checks can tell.
enum SaveKind {
    WRITE_BACK,         // write_back_values on game.sav
    WRITE_BACK_LINKED,  // write_back_values through link.sav, a symbolic link to game.sav
    RESTORE,            // replace_file_content of game.sav from backup.sav
};

struct UnchangedCase {
    const char *what;
    void (*prepare)(Fixture &f);  // steps values, adds names; nothing it does is timed
    SaveKind save;
    bool changes;                 // the file's content differs after the save
    SaveMethod method;
    const char *reason;           // part of the decision's reason
};

constexpr time_t LONG_AGO = 946684800;  // 2000-01-01: any write sets a later time

void nothing(Fixture &) {}
// Values stepped up and back down equal those loaded, so the decision must rest on the content and
// not on whether a step happened.
void step_and_back(Fixture &) { step(13, +1); step(13, -1); }
void step_once(Fixture &) { step(13, +1); }
void add_hard_link(Fixture &f) { ASSERT_EQ(make_hard_link(f.path, f.dir.file("second.sav")), 0); }
void add_hard_link_and_step(Fixture &f) { add_hard_link(f); step_once(f); }
void add_symbolic_link(Fixture &f)
{
    if (make_symlink("game.sav", f.dir.file("link.sav")) != 0 && errno == EPERM)
        GTEST_SKIP() << NO_SYMLINKS;
    ASSERT_TRUE(entry_exists(f.dir.file("link.sav")));
}

// Another program writes the file as given by change while the editor is open.
void rewrite_file(Fixture &f, const std::function<void(std::vector<uint8_t> &)> &change)
{
    // Changes f.original itself, so the test treats the rewritten bytes as the file's content
    // before the save.
    change(f.original);
    ASSERT_TRUE(write_file(f.path, f.original));
}
void other_program_writes_the_stepped_values(Fixture &f)
{
    // The other program writes exactly the editor's stepped values, leaving the save nothing to
    // write.
    step_once(f);
    rewrite_file(f, [](std::vector<uint8_t> &b) { encode_value_block(value_block, &b[VALUE_BLOCK_OFFSET]); });
}
void other_program_changes_the_block(Fixture &f)
{
    // Flips a byte just below MIN_SAVE_SIZE, which the editor's block writes over, so the save has
    // to write.
    rewrite_file(f, [](std::vector<uint8_t> &b) { b[MIN_SAVE_SIZE - 1] ^= 0x01; });
}

// backup.sav: the file's bytes, changed by change.
void write_copy(Fixture &f, const std::function<void(std::vector<uint8_t> &)> &change)
{
    // backup.sav starts from the fixture's bytes, so only the change makes it differ from
    // game.sav.
    std::vector<uint8_t> copy = f.original;
    change(copy);
    ASSERT_TRUE(write_file(f.dir.file("backup.sav"), copy));
}
void identical_copy(Fixture &f) { write_copy(f, [](std::vector<uint8_t> &) {}); }
void copy_with_last_byte_changed(Fixture &f) { write_copy(f, [](std::vector<uint8_t> &b) { b.back() ^= 0x01; }); }
void copy_with_a_byte_more(Fixture &f) { write_copy(f, [](std::vector<uint8_t> &b) { b.push_back(0); }); }
void copy_a_byte_short(Fixture &f) { write_copy(f, [](std::vector<uint8_t> &b) { b.pop_back(); }); }

// The reason column is a substring that the decision's reason must contain.
const UnchangedCase unchanged_cases[] = {
    // what                                  prepare                                 save               changes method         reason
    {"values_as_loaded",                     nothing,                                WRITE_BACK,        false,  SAVE_NOT_DONE, "already holds these values"},
    {"value_stepped_and_back",               step_and_back,                          WRITE_BACK,        false,  SAVE_NOT_DONE, "already holds these values"},
    {"hard_linked_values_as_loaded",         add_hard_link,                          WRITE_BACK,        false,  SAVE_NOT_DONE, "already holds these values"},
    {"through_a_symbolic_link",              add_symbolic_link,                      WRITE_BACK_LINKED, false,  SAVE_NOT_DONE, "already holds these values"},
    {"another_program_wrote_these_values",   other_program_writes_the_stepped_values, WRITE_BACK,       false,  SAVE_NOT_DONE, "already holds these values"},
    {"restore_of_an_identical_copy",         identical_copy,                         RESTORE,           false,  SAVE_NOT_DONE, "already holds this content"},
    // Saves that must write.
    {"one_value_changed",                    step_once,                              WRITE_BACK,        true,   SAVE_REPLACED, "all its properties"},
    {"hard_linked_one_value_changed",        add_hard_link_and_step,                 WRITE_BACK,        true,   SAVE_IN_PLACE, "hard links"},
    {"another_program_changed_the_block",    other_program_changes_the_block,        WRITE_BACK,        true,   SAVE_REPLACED, "all its properties"},
    {"restore_differing_in_the_last_byte",   copy_with_last_byte_changed,            RESTORE,           true,   SAVE_REPLACED, "all its properties"},
    {"restore_of_the_same_bytes_and_more",   copy_with_a_byte_more,                  RESTORE,           true,   SAVE_REPLACED, "all its properties"},
    {"restore_of_a_copy_a_byte_short",       copy_a_byte_short,                      RESTORE,           true,   SAVE_REPLACED, "all its properties"},
};

std::ostream &operator<<(std::ostream &out, const UnchangedCase &c) { return out << c.what; }

#ifdef _WIN32
// The runtime's times are whole seconds, and it has no change time.
#define st_mtim st_mtime
#define st_ctim st_mtime
bool same_time(time_t a, time_t b) { return a == b; }
#else
bool same_time(const struct timespec &a, const struct timespec &b)
{
    // Seconds and nanoseconds must both match, so any write since the first stat shows.
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
#endif

class SaveOfWhatIsThere : public ::testing::TestWithParam<UnchangedCase> {};

TEST_P(SaveOfWhatIsThere, WritesNothingAndKeepsInodeAndTimes)
{
    const UnchangedCase &c = GetParam();
    Fixture f;
    c.prepare(f);
    if (IsSkipped())
        return;
    // Times long past, so any write, rename or new name in the folder shows.
    ASSERT_EQ(set_age(f.path, time(nullptr) - LONG_AGO), 0);
    // The folder is aged as well, so a name added to it or removed from it moves its modification
    // time.
    ASSERT_EQ(set_age(f.dir.path(), time(nullptr) - LONG_AGO), 0);
    struct stat before, folder_before;
    ASSERT_EQ(entry_status(f.path, &before), 0);
    ASSERT_EQ(entry_status(f.dir.path(), &folder_before), 0);
    const std::vector<std::string> names = f.dir.names();

    // The comma operator sets the save path, to game.sav or to the link, before write_back_values
    // runs. A restore uses backup.sav as its source.
    int result = c.save == RESTORE ? replace_file_content(f.path.c_str(), f.dir.file("backup.sav").c_str())
                                   : (set_save_path(f.dir.file(c.save == WRITE_BACK ? "game.sav" : "link.sav").c_str()),
                                      write_back_values());
    ASSERT_EQ(result, 0) << failure_text();
    EXPECT_EQ(last_save_decision().method, c.method) << last_save_decision().reason;
    EXPECT_NE(strstr(last_save_decision().reason, c.reason), nullptr) << last_save_decision().reason;
    struct stat after, folder_after;
    ASSERT_EQ(entry_status(f.path, &after), 0);
    ASSERT_EQ(entry_status(f.dir.path(), &folder_after), 0);
    EXPECT_EQ(f.dir.names(), names) << "a temporary file was left";
    if (c.changes) {
        EXPECT_NE(read_file(f.path), f.original);
        EXPECT_FALSE(same_time(after.st_mtim, before.st_mtim)) << "the file was written, its time says not";
        // The inode differs only when the method replaced the file.
        EXPECT_EQ(after.st_ino != before.st_ino, c.method == SAVE_REPLACED);
        return;
    }
    // Nothing written: the same bytes, the same inode, and unchanged modification and change times
    // on the file and on the folder.
    EXPECT_EQ(read_file(f.path), f.original);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_TRUE(same_time(after.st_mtim, before.st_mtim)) << "the file was written";
    EXPECT_TRUE(same_time(after.st_ctim, before.st_ctim)) << "the file's status changed";
    EXPECT_TRUE(same_time(folder_after.st_mtim, folder_before.st_mtim)) << "a name was added to the folder or removed";
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveOfWhatIsThere, ::testing::ValuesIn(unchanged_cases),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace
