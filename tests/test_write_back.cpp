// The write-back: only the value block changes, everything else comes from
// the file as it is at save time, and no failure loses or mixes the file.
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "catalogue/catalogue.h"
#include "savefile/save_file.h"
#include "support/sample_save.h"
#include "support/temp_dir.h"

namespace {

constexpr int CHILD_OK = 0;
constexpr int CHILD_WRONG = 1;

// Runs body in a child process, as an unprivileged user when we are root, so
// permissions bite even in CI. Returns the child's exit status.
int in_child(bool unprivileged, const std::function<int()> &body)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (unprivileged && geteuid() == 0) {
            struct passwd *nobody = getpwnam("nobody");
            uid_t uid = nobody ? nobody->pw_uid : 65534;
            gid_t gid = nobody ? nobody->pw_gid : 65534;
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(99);
        }
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool failure_mentions(const char *words)
{
    return strstr(save_failure_text(), words) != nullptr;
}

// A folder holding game.sav made from the sample, loaded and ready to edit.
struct Fixture {
    TempDir dir;
    std::string path = dir.file("game.sav");
    SampleSave sample = default_sample();
    std::vector<uint8_t> original;

    explicit Fixture(size_t size = SAMPLE_SIZE)
    {
        sample.size = size;
        EXPECT_EQ(write_sample(path, sample), 0);
        original = read_file(path);
        EXPECT_EQ(set_save_path(path.c_str()), 0);
        EXPECT_EQ(load_save_file(), 0) << save_failure_text();
        build_catalogue();
    }

    void open_to_others()
    {
        chmod(dir.path().c_str(), 0777);
        chmod(path.c_str(), 0666);
    }

    bool no_stray_files() const { return dir.names() == std::vector<std::string>{"game.sav"}; }
};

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
    for (size_t size : {(size_t)16386, (size_t)16645, SAMPLE_SIZE, (size_t)300000}) {
        Fixture f(size);
        ASSERT_EQ(write_back_values(), 0) << save_failure_text();
        EXPECT_EQ(read_file(f.path), f.original) << "size " << size;
        EXPECT_TRUE(f.no_stray_files());
    }
}

TEST(WriteBack, StepsChangeOnlyTheirSlotsInTheBlock)
{
    Fixture f;
    step(13, +3);   // BATTLE, slot 16
    step(0, -1);    // STR, slot 0
    step(63, +1);   // ORNK, slot 92: 0x8000 -> 0x8001
    step(1, -100);  // DEX, slot 1, through zero
    ASSERT_EQ(write_back_values(), 0) << save_failure_text();

    std::vector<uint8_t> expected = f.original;
    auto put_slot = [&](size_t slot, uint16_t v) {
        expected[VALUE_BLOCK_OFFSET + 2 * slot] = (uint8_t)(v & 0xFF);
        expected[VALUE_BLOCK_OFFSET + 2 * slot + 1] = (uint8_t)(v >> 8);
    };
    put_slot(16, (uint16_t)(f.sample.values[16] + 3));
    put_slot(0, (uint16_t)(f.sample.values[0] - 1));
    put_slot(92, (uint16_t)(f.sample.values[92] + 1));
    put_slot(1, (uint16_t)(f.sample.values[1] - 100));
    std::vector<uint8_t> written = read_file(f.path);
    ASSERT_EQ(written.size(), expected.size());
    for (size_t i = 0; i < written.size(); i++)
        ASSERT_EQ(written[i], expected[i]) << "byte " << i;
}

TEST(WriteBack, BytesOutsideTheBlockComeFromTheFileAtSaveTime)
{
    Fixture f;
    step(4, +1);
    // Another program changes the file while the editor is open, and grows it.
    std::vector<uint8_t> changed = f.original;
    changed[0] ^= 0xFF;
    changed[VALUE_BLOCK_OFFSET - 1] ^= 0xFF;
    changed[VALUE_BLOCK_OFFSET] ^= 0xFF;  // inside the block: the editor's value wins
    changed[MIN_SAVE_SIZE] ^= 0xFF;
    changed.push_back(0x42);
    ASSERT_TRUE(write_file(f.path, changed));

    ASSERT_EQ(write_back_values(), 0) << save_failure_text();
    std::vector<uint8_t> written = read_file(f.path);
    uint8_t block[VALUE_BLOCK_SIZE];
    encode_value_block(value_block, block);
    std::vector<uint8_t> expected = changed;
    std::copy(block, block + VALUE_BLOCK_SIZE, expected.begin() + VALUE_BLOCK_OFFSET);
    EXPECT_EQ(written, expected);
}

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
         ASSERT_EQ(unlink(f.path.c_str()), 0);
         ASSERT_EQ(mkdir(f.path.c_str(), 0755), 0);
     }, "not a regular file", true},
};

std::ostream &operator<<(std::ostream &out, const DisappearCase &c) { return out << c.what; }

class FileChangedWhileOpen : public ::testing::TestWithParam<DisappearCase> {};

TEST_P(FileChangedWhileOpen, SaveIsRefusedAndNothingIsWritten)
{
    Fixture f;
    step(13, +1);
    GetParam().change(f);
    struct stat before {};
    bool existed = lstat(f.path.c_str(), &before) == 0;
    std::vector<uint8_t> content = read_file(f.path);

    EXPECT_EQ(write_back_values(), -1);
    EXPECT_TRUE(failure_mentions(GetParam().reason)) << save_failure_text();
    struct stat after {};
    EXPECT_EQ(lstat(f.path.c_str(), &after) == 0, existed);
    EXPECT_EQ(existed, GetParam().file_remains);
    EXPECT_EQ(read_file(f.path), content);
    EXPECT_LE(f.dir.names().size(), 1u) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Cases, FileChangedWhileOpen, ::testing::ValuesIn(disappear_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(WriteBack, SizeLimitFailsTheSaveAndKeepsTheOriginal)
{
    Fixture f;
    step(13, +1);
    int status = in_child(false, [&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {10000, 10000};
        setrlimit(RLIMIT_FSIZE, &limit);
        if (write_back_values() != -1)
            return CHILD_WRONG;
        return failure_mentions("File too large") ? CHILD_OK : CHILD_WRONG;
    });
    EXPECT_EQ(status, CHILD_OK);
    EXPECT_EQ(read_file(f.path), f.original);
    EXPECT_TRUE(f.no_stray_files());
}

TEST(WriteBack, ReadOnlyFileIsNotChanged)
{
    Fixture f;
    f.open_to_others();
    chmod(f.path.c_str(), 0444);
    step(13, +1);
    int status = in_child(true, [&] {
        if (write_back_values() != -1)
            return CHILD_WRONG;
        return failure_mentions("Permission denied") ? CHILD_OK : CHILD_WRONG;
    });
    EXPECT_EQ(status, CHILD_OK) << "the child saved a read-only file or gave no reason";
    EXPECT_EQ(read_file(f.path), f.original);
    EXPECT_TRUE(f.no_stray_files());
}

TEST(WriteBack, ReadOnlyFolderRewritesTheBlockInPlace)
{
    Fixture f;
    f.open_to_others();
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
    EXPECT_EQ(written[VALUE_BLOCK_OFFSET + 32], (uint8_t)(f.sample.values[16] + 2));
    written[VALUE_BLOCK_OFFSET + 32] = f.original[VALUE_BLOCK_OFFSET + 32];
    EXPECT_EQ(written, f.original);
}

TEST(WriteBack, SymbolicLinkStaysALinkAndItsTargetIsReplaced)
{
    Fixture f;
    std::string link = f.dir.file("link.sav");
    ASSERT_EQ(symlink("game.sav", link.c_str()), 0);
    ASSERT_EQ(set_save_path(link.c_str()), 0);
    step(13, +1);
    ASSERT_EQ(write_back_values(), 0) << save_failure_text();

    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(read_file(f.path), f.original);
    EXPECT_EQ(read_file(link), read_file(f.path));
}

TEST(WriteBack, PermissionBitsAreKept)
{
    Fixture f;
    chmod(f.path.c_str(), 0640);
    step(13, +1);
    ASSERT_EQ(write_back_values(), 0) << save_failure_text();
    struct stat st;
    ASSERT_EQ(stat(f.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(WriteBack, HardLinkedFileIsRewrittenInPlace)
{
    Fixture f;
    std::string other = f.dir.file("other-name.sav");
    ASSERT_EQ(link(f.path.c_str(), other.c_str()), 0);
    step(13, +1);
    ASSERT_EQ(write_back_values(), 0) << save_failure_text();

    std::vector<uint8_t> written = read_file(f.path);
    EXPECT_NE(written, f.original);
    EXPECT_EQ(read_file(other), written) << "both names still share the file";
}

} // namespace
