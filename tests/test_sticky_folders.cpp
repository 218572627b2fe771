// Another user in a shared sticky folder (as /tmp) cannot lead a save into a
// file of the saving user's by a link, nor have the saving user write into
// a file of theirs: the program walks the path itself, so it keeps the
// kernel's rules for such folders itself. The folder owner's links and
// files are trusted. Run as root: the users are played by child processes.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "savefile/failure.h"
#include "savefile/save_file.h"
#include "support/sample_save.h"
#include "support/temp_dir.h"
#include "transaction/save_transaction.h"

namespace {

constexpr uid_t FOLDER_OWNER = 0;    // root owns the shared folder, as /tmp
constexpr uid_t VICTIM = 65534;      // the user who saves
constexpr uid_t ATTACKER = 65533;    // another user with a name in the shared folder
constexpr mode_t SHARED_STICKY = 01777;
constexpr mode_t SHARED_PLAIN = 0777;
constexpr mode_t PRIVATE = 0700;
constexpr mode_t OPEN_FILE = 0666;   // anyone may write it
constexpr uint16_t SAVED_VALUE = 4242;
constexpr size_t TEXT_SIZE = 4096;   // bytes of a failure text passed back

enum Entry {
    LINK_TO_PRIVATE,  // shared/game.sav is a link to the victim's private save
    FOLDER_LINK,      // shared/saves is a link to the victim's private folder
    PLANTED_FILE,     // shared/game.sav is a regular file of its own
};

enum Mode {
    SET,           // the victim steps a value in shared/game.sav (or shared/saves/secret.sav)
    RESTORE_GONE,  // the victim's own shared/game.sav was deleted; the victim restores it
};

struct StickyCase {
    const char *what;
    mode_t folder_mode;
    Entry entry;
    uid_t entry_owner;
    Mode mode;
    const char *refusal;  // the rule the one-line refusal names; null: the save goes through
};

const StickyCase sticky_cases[] = {
    // what                            folder         entry            its owner     mode          refusal
    {"link_of_another_user",          SHARED_STICKY, LINK_TO_PRIVATE, ATTACKER,     SET,          "(protected_symlinks)"},
    {"folder_link_of_another_user",   SHARED_STICKY, FOLDER_LINK,     ATTACKER,     SET,          "(protected_symlinks)"},
    {"link_of_the_user",              SHARED_STICKY, LINK_TO_PRIVATE, VICTIM,       SET,          nullptr},
    {"link_of_the_folder_owner",      SHARED_STICKY, LINK_TO_PRIVATE, FOLDER_OWNER, SET,          nullptr},
    {"link_in_a_folder_not_sticky",   SHARED_PLAIN,  LINK_TO_PRIVATE, ATTACKER,     SET,          nullptr},
    {"file_of_another_user",          SHARED_STICKY, PLANTED_FILE,    ATTACKER,     SET,          "(protected_regular)"},
    {"file_of_the_user",              SHARED_STICKY, PLANTED_FILE,    VICTIM,       SET,          nullptr},
    {"file_of_the_folder_owner",      SHARED_STICKY, PLANTED_FILE,    FOLDER_OWNER, SET,          nullptr},
    {"restore_onto_another_users_file", SHARED_STICKY, PLANTED_FILE,  ATTACKER,     RESTORE_GONE, "(protected_regular)"},
};

std::ostream &operator<<(std::ostream &out, const StickyCase &c) { return out << c.what; }

uint16_t first_value(const std::vector<uint8_t> &bytes)
{
    return bytes.size() < VALUE_BLOCK_OFFSET + 2 ? 0
                                                 : (uint16_t)(bytes[VALUE_BLOCK_OFFSET] | bytes[VALUE_BLOCK_OFFSET + 1] << 8);
}

// The names in folder and in the folders in it, as "folder/name".
std::vector<std::string> names_below(const std::string &folder)
{
    std::vector<std::string> found;
    for (const std::string &name : names_in(folder)) {
        found.push_back(name);
        for (const std::string &inner : names_in(folder + "/" + name))
            found.push_back(name + "/" + inner);
    }
    return found;
}

// Runs work as user (with no other groups) in a child. Returns its result,
// with the failure text it gave in text; 99 when the child could not
// become user.
int run_as(uid_t user, const std::function<int(std::string &)> &work, std::string &text)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)
            _exit(99);
        std::string said;
        int result = work(said);
        (void)!write(pipe_fds[1], said.data(), std::min(said.size(), TEXT_SIZE));
        _exit(result == 0 ? 0 : 1);
    }
    close(pipe_fds[1]);
    char buffer[TEXT_SIZE];
    ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    text.assign(buffer, got > 0 ? (size_t)got : 0);
    close(pipe_fds[0]);
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The victim's step of the first value, as --set does.
int step_as_victim(const std::string &path, std::string &text)
{
    int result = save_transaction(path.c_str(), [] {
        value_block[0] = SAVED_VALUE;
        return 0;
    });
    text = failure_text();
    return result;
}

class StickyFolder : public ::testing::TestWithParam<StickyCase> {};

TEST_P(StickyFolder, FollowsAndWritesOnlyWhatTheKernelsRulesAllow)
{
    const StickyCase &c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can play the users of a shared folder";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.file("shared"), private_folder = dir.file("private"), state = dir.file("state");
    const std::string secret = private_folder + "/secret.sav", save = shared + "/game.sav";
    ASSERT_EQ(mkdir(shared.c_str(), 0), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folder_mode), 0);
    for (const std::string &folder : {private_folder, state}) {
        ASSERT_EQ(mkdir(folder.c_str(), PRIVATE), 0);
        ASSERT_EQ(chown(folder.c_str(), VICTIM, VICTIM), 0);
    }
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    backups_skipped = false;
    ASSERT_EQ(write_sample(secret, default_sample()), 0);
    ASSERT_EQ(chown(secret.c_str(), VICTIM, VICTIM), 0);
    const std::vector<uint8_t> secret_before = read_file(secret);
    // The path the victim gives, and the entry in the shared folder it meets.
    std::string path = save, entry = save, text;

    if (c.entry == LINK_TO_PRIVATE) {
        ASSERT_EQ(symlink(secret.c_str(), save.c_str()), 0);
        ASSERT_EQ(lchown(save.c_str(), c.entry_owner, c.entry_owner), 0);
    } else if (c.entry == FOLDER_LINK) {
        entry = shared + "/saves";
        path = entry + "/secret.sav";
        ASSERT_EQ(symlink(private_folder.c_str(), entry.c_str()), 0);
        ASSERT_EQ(lchown(entry.c_str(), c.entry_owner, c.entry_owner), 0);
    } else {
        if (c.mode == RESTORE_GONE) {
            // The victim's own save there, backed up by a save and then deleted.
            ASSERT_EQ(write_sample(save, default_sample()), 0);
            ASSERT_EQ(chown(save.c_str(), VICTIM, VICTIM), 0);
            ASSERT_EQ(run_as(VICTIM, [&](std::string &said) { return step_as_victim(save, said); }, text), 0) << text;
            ASSERT_EQ(unlink(save.c_str()), 0);
        }
        ASSERT_EQ(write_sample(save, default_sample()), 0);
        ASSERT_EQ(chown(save.c_str(), c.entry_owner, c.entry_owner), 0);
        ASSERT_EQ(chmod(save.c_str(), OPEN_FILE), 0);
    }
    struct stat planted_before;
    ASSERT_EQ(lstat(entry.c_str(), &planted_before), 0);
    const std::vector<uint8_t> planted_content = c.entry == PLANTED_FILE ? read_file(save) : std::vector<uint8_t>();
    const std::vector<std::string> state_before = names_below(state + "/charedit/backups");

    int result = run_as(VICTIM,
                        [&](std::string &said) {
                            if (c.mode == SET)
                                return step_as_victim(path, said);
                            RestoreOutcome outcome;
                            std::string used;
                            int restored = restore_transaction(save.c_str(), "", outcome, used);
                            said = failure_text();
                            return restored;
                        },
                        text);

    ASSERT_NE(result, 99) << "the child could not become the victim";
    const std::string written = c.entry == PLANTED_FILE ? save : secret;
    if (c.refusal) {
        EXPECT_EQ(result, 1) << "refused, but reported done";
        EXPECT_NE(text.find(c.refusal), std::string::npos) << "the refusal does not name the rule: " << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << "not one line: " << text;
        EXPECT_EQ(read_file(secret), secret_before) << "the victim's private file was written";
        if (c.entry == PLANTED_FILE) {
            EXPECT_EQ(read_file(save), planted_content) << "the other user's file was written";
        }
        EXPECT_EQ(names_below(state + "/charedit/backups"), state_before)
            << "a backup was made or removed (of the other user's file?)";
    } else {
        EXPECT_EQ(result, 0) << text;
        EXPECT_EQ(first_value(read_file(written)), SAVED_VALUE) << text;
    }
    struct stat after;
    ASSERT_EQ(lstat(entry.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, planted_before.st_uid) << "the entry in the shared folder changed owner";
    if (c.entry == PLANTED_FILE && c.entry_owner == FOLDER_OWNER) {
        EXPECT_EQ(after.st_ino, planted_before.st_ino) << "the folder owner's file was not written in place";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StickyFolder, ::testing::ValuesIn(sticky_cases),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
