// A save changes the 186 bytes of the block and nothing else about the file:
// owner, group, permission bits, ACLs and extended attributes stay as they
// were, whoever saves. Where a new file could not have them all, the block
// is written in place; the method and its reason are checked for each case.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#endif

#include "catalogue/catalogue.h"
#include "savefile/failure.h"
#include "savefile/folder.h"
#include "savefile/file_ops.h"
#include "savefile/save_file.h"
#include "savefile/save_decision.h"
#include "support/sample_save.h"
#include "support/saves_by_path.h"
#include "support/temp_dir.h"

#ifdef _WIN32
// Windows files have no owner ids, groups, permission bits, ACL entries in
// POSIX form or user.* attributes, and no process turns into another user:
// what these tests watch is not there. What a Windows save keeps (its
// attributes, ACL and times through ReplaceFileW) is checked end to end
// under Wine (tests/windows/e2e.sh).
TEST(SavedByAnotherUser, KeepsEveryPropertyAndChangesOnlyTheBlock)
{
    GTEST_SKIP() << "needs POSIX owners, groups, modes, ACLs, user.* attributes and fork()+setuid()";
}

TEST(DurableSteps, ComeInTheOrderThatKeepsTheFileSafe)
{
    GTEST_SKIP() << "records the steps on a file with user.* attributes, which Windows files do not have";
}

TEST(RefusedStep, WritesInPlaceOrFailsAsTheDecisionSays)
{
    GTEST_SKIP() << "refuses the owner, mode and user.* attribute calls, which the Windows save does not make";
}
#else
namespace {

constexpr uid_t ROOT = 0;
constexpr uid_t OWNER = 1234;    // the save's owner, a user with no name here
constexpr uid_t EDITOR = 65534;  // nobody: the user who saves
constexpr gid_t SHARED = 4321;   // a group both may belong to
constexpr gid_t EDITOR_GROUP = 65534;
constexpr size_t TEXT_SIZE = 512;

// Names and values of every extended attribute of path, ACLs included, as
// root reads them; "" when there are none.
std::string attributes_of(const std::string &path)
{
    char names[4096];
    ssize_t size = listxattr(path.c_str(), names, sizeof names);
    if (size < 0)
        return std::string("cannot list: ") + strerror(errno);
    std::vector<std::string> sorted;
    for (ssize_t at = 0; at < size; at += (ssize_t)strlen(names + at) + 1)
        sorted.push_back(names + at);
    std::sort(sorted.begin(), sorted.end());
    std::string result;
    for (const std::string &name : sorted) {
        char value[4096];
        ssize_t length = getxattr(path.c_str(), name.c_str(), value, sizeof value);
        result += name + "=" + (length < 0 ? "?" : std::string(value, (size_t)length)) + "\n";
    }
    return result;
}

// What a command prints, or "" when it cannot run.
std::string output_of(const std::string &command)
{
    std::string result;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char chunk[1024];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.append(chunk, n);
    pclose(pipe);
    return result;
}

std::string shell_quoted(const std::string &path) { return "'" + path + "'"; }

// Everything about a file but its bytes and times.
struct Properties {
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string attributes;  // every one, ACLs among them
    std::string acl;         // as getfacl prints it
};

Properties properties_of(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return {st.st_uid, st.st_gid, st.st_mode & 07777, attributes_of(path),
            output_of("getfacl -n --absolute-names " + shell_quoted(path) + " 2>&1")};
}

// A folder on a file system that keeps user.* attributes and ACLs: $TMPDIR
// or /tmp when they do (tmpfs may not), else the folder the tests run in,
// which lies in the build tree. Returns "" when neither does.
const std::string &attribute_capable_base()
{
    static std::string base = [] {
        char here[4096];
        std::vector<std::string> candidates = {""};
        if (getcwd(here, sizeof here))
            candidates.push_back(here);
        for (const std::string &candidate : candidates) {
            try {
                TempDir probe(candidate);
                std::string file = probe.file("probe");
                if (write_file(file, {1}) && setxattr(file.c_str(), "user.probe", "1", 1, 0) == 0
                    && output_of("setfacl -m u:1234:r " + shell_quoted(file) + " 2>&1").empty())
                    return candidate.empty() ? std::string("default") : candidate;
            } catch (const std::exception &) {
                // no folder can be made there: try the next
            }
        }
        return std::string();
    }();
    return base;
}

// Who saves: a user id, primary group and the further groups.
struct Editor {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

const Editor AS_NOBODY = {EDITOR, EDITOR_GROUP, {}};
const Editor AS_NOBODY_IN_SHARED = {EDITOR, EDITOR_GROUP, {SHARED}};
const Editor AS_ROOT = {ROOT, ROOT, {}};

// What a save in a child reported.
struct ChildSave {
    int result;
    SaveMethod method;
    char reason[TEXT_SIZE];
    char failure[TEXT_SIZE];
};

// Runs write_back_values in a child process as editor. Returns what it said;
// result 99 when the child could not become editor or died.
ChildSave save_as(const Editor &editor)
{
    ChildSave said = {99, SAVE_NOT_DONE, "", "the child did not report"};
    int channel[2];
    if (pipe(channel) != 0)
        return said;
    pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        if (setgroups(editor.groups.size(), editor.groups.data()) != 0 || setgid(editor.gid) != 0
            || setuid(editor.uid) != 0)
            _exit(99);
        ChildSave result = {};
        result.result = write_back_values();
        result.method = last_save_decision().method;
        snprintf(result.reason, sizeof result.reason, "%s", last_save_decision().reason);
        snprintf(result.failure, sizeof result.failure, "%s", failure_text());
        _exit(write(channel[1], &result, sizeof result) == sizeof result ? 0 : 98);
    }
    close(channel[1]);
    if (read(channel[0], &said, sizeof said) != sizeof said)
        said.result = 99;
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return said;
}

struct SaveCase {
    const char *what;
    mode_t folder_mode;
    gid_t folder_group;
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char *acl;        // setfacl entries, or null
    const char *folder_acl; // default entries of the folder, given after the file is made, or null
    const char *attribute;  // besides user.note, which every file has: name=value, or null
    bool hard_linked;
    Editor editor;
    SaveMethod method;
    const char *reason;     // part of the decision's reason
};

// what                               folder  its group  owner   group         mode   acl           folder acl    attribute               linked  saved by             method         reason
const SaveCase save_cases[] = {
    {"other_users_file_in_open_folder", 00777, ROOT,     OWNER,  SHARED,       00660, nullptr,      nullptr,      nullptr,                false,  AS_NOBODY_IN_SHARED, SAVE_IN_PLACE, "owner and group"},
    {"group_file_in_setgid_folder",     02775, SHARED,   OWNER,  SHARED,       00664, nullptr,      nullptr,      nullptr,                false,  AS_NOBODY_IN_SHARED, SAVE_IN_PLACE, "owner and group"},
    {"others_file_in_sticky_folder",    01777, ROOT,     ROOT,   ROOT,         00666, nullptr,      nullptr,      nullptr,                false,  AS_NOBODY,           SAVE_IN_PLACE, "owner and group"},
    {"acl_entry_for_second_user",       00777, ROOT,     EDITOR, EDITOR_GROUP, 00640, "u:1234:rw-", nullptr,      nullptr,                false,  AS_NOBODY,           SAVE_REPLACED, "all its properties"},
    {"user_attribute",                  00777, ROOT,     EDITOR, EDITOR_GROUP, 00644, nullptr,      nullptr,      "user.origin=the game", false,  AS_NOBODY,           SAVE_REPLACED, "all its properties"},
    {"mode_02660",                      00777, ROOT,     EDITOR, SHARED,       02660, nullptr,      nullptr,      nullptr,                false,  AS_NOBODY_IN_SHARED, SAVE_REPLACED, "all its properties"},
    {"mode_04755_own_file",             00777, ROOT,     EDITOR, EDITOR_GROUP, 04755, nullptr,      nullptr,      nullptr,                false,  AS_NOBODY,           SAVE_REPLACED, "all its properties"},
    // Beyond those: the same rules where they meet other limits.
    {"setuid_own_file_hard_linked",     00777, ROOT,     EDITOR, EDITOR_GROUP, 04755, nullptr,      nullptr,      nullptr,                true,   AS_NOBODY,           SAVE_IN_PLACE, "hard links"},
    {"root_keeps_acl_and_trusted",      00755, ROOT,     OWNER,  SHARED,       02640, "g:99:r--",   nullptr,      "trusted.mark=root's",  false,  AS_ROOT,             SAVE_REPLACED, "all its properties"},
    {"default_acl_of_folder_not_added", 00777, ROOT,     EDITOR, EDITOR_GROUP, 00600, nullptr,      "u:1234:rwx", nullptr,                false,  AS_NOBODY,           SAVE_REPLACED, "all its properties"},
};

std::ostream &operator<<(std::ostream &out, const SaveCase &c) { return out << c.what; }

class SavedByAnotherUser : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SavedByAnotherUser, KeepsEveryPropertyAndChangesOnlyTheBlock)
{
    const SaveCase &c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make files of other users and to become them";
    const std::string &base = attribute_capable_base();
    if (base.empty())
        GTEST_SKIP() << "neither $TMPDIR, /tmp nor the build tree keeps user.* attributes and ACLs";
    TempDir dir(base == "default" ? "" : base);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.file("saves"), path = folder + "/game.sav";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), ROOT, c.folder_group), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);

    SampleSave sample = default_sample();
    ASSERT_EQ(write_sample(path, sample), 0);
    ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);  // after chown, which clears set-id bits
    ASSERT_EQ(setxattr(path.c_str(), "user.note", "kept", 4, 0), 0) << strerror(errno);
    if (c.attribute) {
        std::string name_value = c.attribute;
        std::string name = name_value.substr(0, name_value.find('='));
        std::string value = name_value.substr(name_value.find('=') + 1);
        ASSERT_EQ(setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << strerror(errno);
    }
    if (c.acl) {
        ASSERT_EQ(output_of(std::string("setfacl -m ") + c.acl + " " + shell_quoted(path) + " 2>&1"), "");
    }
    if (c.hard_linked) {
        ASSERT_EQ(link(path.c_str(), (folder + "/second.sav").c_str()), 0);
    }
    if (c.folder_acl) {
        ASSERT_EQ(output_of(std::string("setfacl -d -m ") + c.folder_acl + " " + shell_quoted(folder) + " 2>&1"), "");
    }
    const Properties before = properties_of(path);
    EXPECT_EQ(before.mode & 06000, c.mode & 06000) << "the fixture lost its set-id bits";
    struct stat st_before;
    ASSERT_EQ(stat(path.c_str(), &st_before), 0);
    const std::vector<std::string> names = names_in(folder);

    ASSERT_EQ(set_save_path(path.c_str()), 0);
    ASSERT_EQ(load_save_file(), 0) << failure_text();
    build_catalogue();
    current_entry = 13;  // slot 16
    increment_current();
    current_entry = CATALOGUE_SIZE - 1;  // slot 92, 0x8000: both bytes change
    decrement_current();
    std::vector<uint8_t> expected = sample_bytes(sample);
    encode_value_block(value_block, &expected[VALUE_BLOCK_OFFSET]);
    ASSERT_NE(expected, sample_bytes(sample));

    const ChildSave said = save_as(c.editor);
    ASSERT_EQ(said.result, 0) << said.failure;
    EXPECT_EQ(said.method, c.method) << said.reason;
    EXPECT_NE(strstr(said.reason, c.reason), nullptr) << said.reason;

    const Properties after = properties_of(path);
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(after.group, before.group);
    EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode << " was " << before.mode;
    EXPECT_EQ(after.attributes, before.attributes);
    EXPECT_EQ(after.acl, before.acl);
    EXPECT_NE(before.attributes.find("user.note=kept"), std::string::npos) << before.attributes;
    EXPECT_EQ(read_file(path), expected);
    struct stat st_after;
    ASSERT_EQ(stat(path.c_str(), &st_after), 0);
    EXPECT_EQ(st_after.st_ino == st_before.st_ino, c.method == SAVE_IN_PLACE);
    if (c.hard_linked) {
        EXPECT_EQ(read_file(folder + "/second.sav"), expected) << "the hard links were split";
    }
    EXPECT_EQ(names_in(folder), names) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Cases, SavedByAnotherUser, ::testing::ValuesIn(save_cases),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace

namespace {

// A saved game with a user.* attribute, loaded and stepped, in a folder that
// keeps attributes; for the tests that watch or break single calls.
struct SteppedSave {
    TempDir dir;
    std::string path = dir.file("game.sav");
    std::vector<uint8_t> old_content, new_content;

    explicit SteppedSave(const std::string &base) : dir(base == "default" ? "" : base)
    {
        EXPECT_EQ(write_sample(path, default_sample()), 0);
        EXPECT_EQ(setxattr(path.c_str(), "user.note", "kept", 4, 0), 0) << strerror(errno);
        old_content = read_file(path);
        EXPECT_EQ(set_save_path(path.c_str()), 0);
        EXPECT_EQ(load_save_file(), 0) << failure_text();
        build_catalogue();
        current_entry = 13;
        increment_current();
        new_content = old_content;
        encode_value_block(value_block, &new_content[VALUE_BLOCK_OFFSET]);
    }
};

// The recording operations: what happened to the file a save writes (the new
// one, or the save itself when written in place) and to the folder, in order.
std::vector<std::string> events;
int written_file = -1;
int folder_fd = -1;
std::string watched_folder;

void note(const std::string &event)
{
    if (events.empty() || events.back() != event)
        events.push_back(event);  // one entry for a run of writes or attributes
}

int open_noted(const char *path, int flags, mode_t mode)
{
    int fd = system_file_ops.open(path, flags, mode);
    if (fd >= 0 && watched_folder == path)
        folder_fd = fd;
    if (fd >= 0 && (flags & O_ACCMODE) != O_RDONLY)
        written_file = fd;  // the save itself, opened to be written in place
    return fd;
}
int open_at_noted(const Folder &folder, const char *name, int flags, mode_t mode)
{
    int fd = system_file_ops.open_at(folder, name, flags, mode);
    if (fd >= 0 && (flags & O_DIRECTORY) && folder.path == watched_folder)
        folder_fd = fd;  // the save's folder, opened where its path was resolved
    if (fd >= 0 && (flags & O_ACCMODE) != O_RDONLY)
        written_file = fd;  // the new file, or the save itself, opened to be written in place
    return fd;
}
ssize_t write_noted(int fd, const void *buf, size_t count)
{
    if (fd == written_file)
        note("content written");
    return system_file_ops.write(fd, buf, count);
}
int truncate_noted(int fd, off_t length)
{
    if (fd == written_file)
        note("length set");
    return system_file_ops.truncate_fd(fd, length);
}
int chown_noted(int fd, uid_t uid, gid_t gid)
{
    if (fd == written_file)
        note("owner");
    return system_file_ops.chown_fd(fd, uid, gid);
}
int chmod_noted(int fd, mode_t mode)
{
    if (fd == written_file)
        note("mode");
    return system_file_ops.chmod_fd(fd, mode);
}
int set_xattr_noted(int fd, const char *name, const void *value, size_t size, int flags)
{
    if (fd == written_file)
        note("attributes");
    return system_file_ops.set_xattr_fd(fd, name, value, size, flags);
}
int remove_xattr_noted(int fd, const char *name)
{
    if (fd == written_file)
        note("attributes");
    return system_file_ops.remove_xattr_fd(fd, name);
}
int sync_noted(int fd)
{
    if (fd == written_file)
        note("fsync file");
    if (fd == folder_fd)
        note("fsync folder");
    return system_file_ops.sync(fd);
}
int close_noted(int fd)
{
    if (fd == written_file) {
        note("close file");
        written_file = -1;
    }
    if (fd == folder_fd)
        folder_fd = -1;
    return system_file_ops.close(fd);
}
int exchange_noted(const Folder &folder, const char *from, const char *to)
{
    note("rename");
    return system_file_ops.exchange_at(folder, from, to);
}

enum SaveKind {
    WRITE_BACK,  // write_back_values of the stepped save
    RESTORE,     // replace_file_content from a copy of the save with the block stepped
};

struct RecordedCase {
    const char *what;
    SaveKind save;
    bool hard_linked;  // a second name, so the save is written in place
    SaveMethod method;
    std::vector<std::string> events;
};

const std::vector<std::string> REPLACE_EVENTS = {
    "content written", "owner", "mode", "attributes", "fsync file", "close file", "rename", "fsync folder",
};

const RecordedCase recorded_cases[] = {
    // what                     save        linked  method         events
    {"write_back_replaced",     WRITE_BACK, false,  SAVE_REPLACED, REPLACE_EVENTS},
    {"write_back_in_place",     WRITE_BACK, true,   SAVE_IN_PLACE, {"content written", "fsync file", "close file"}},
    {"restore_replaced",        RESTORE,    false,  SAVE_REPLACED, REPLACE_EVENTS},
    {"restore_in_place",        RESTORE,    true,   SAVE_IN_PLACE, {"content written", "length set", "fsync file", "close file"}},
};

std::ostream &operator<<(std::ostream &out, const RecordedCase &c) { return out << c.what; }

class DurableSteps : public ::testing::TestWithParam<RecordedCase> {};

// The content reaches the disk before the name does, and nothing reports
// success before its data is flushed.
TEST_P(DurableSteps, ComeInTheOrderThatKeepsTheFileSafe)
{
    const RecordedCase &c = GetParam();
    const std::string &base = attribute_capable_base();
    if (base.empty())
        GTEST_SKIP() << "neither $TMPDIR, /tmp nor the build tree keeps user.* attributes";
    SteppedSave save(base);
    const std::string copy = save.dir.file("copy.sav");
    if (c.save == RESTORE) {
        ASSERT_TRUE(write_file(copy, save.new_content));
    }
    if (c.hard_linked) {
        ASSERT_EQ(link(save.path.c_str(), save.dir.file("second.sav").c_str()), 0);
    }
    events.clear();
    written_file = folder_fd = -1;
    watched_folder = save.dir.path();
    FileOps recording = system_file_ops;
    recording.open = open_noted;
    recording.open_at = open_at_noted;
    recording.write = write_noted;
    recording.truncate_fd = truncate_noted;
    recording.chown_fd = chown_noted;
    recording.chmod_fd = chmod_noted;
    recording.set_xattr_fd = set_xattr_noted;
    recording.remove_xattr_fd = remove_xattr_noted;
    recording.sync = sync_noted;
    recording.close = close_noted;
    recording.exchange_at = exchange_noted;
    file_ops = recording;
    int result = c.save == RESTORE ? replace_file_content(save.path.c_str(), copy.c_str()) : write_back_values();
    file_ops = system_file_ops;

    ASSERT_EQ(result, 0) << failure_text();
    EXPECT_EQ(last_save_decision().method, c.method) << last_save_decision().reason;
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(read_file(save.path), save.new_content);
    EXPECT_EQ(attributes_of(save.path), "user.note=kept\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, DurableSteps, ::testing::ValuesIn(recorded_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// One operation refused every time, the way a file system or the rules of a
// folder refuse it.
const char *refused_operation;
int refused_error;

bool refused(const char *operation)
{
    if (strcmp(operation, refused_operation) != 0)
        return false;
    errno = refused_error;
    return true;
}

int new_file = -1;  // the last file make_temp made

int open_at_refused(const Folder &folder, const char *name, int flags, mode_t mode)
{
    if (!(flags & O_CREAT))
        return system_file_ops.open_at(folder, name, flags, mode);
    if (refused("make_temp"))
        return -1;
    new_file = system_file_ops.open_at(folder, name, flags, mode);
    return new_file;
}
int chown_refused(int fd, uid_t uid, gid_t gid)
{
    return refused("chown_fd") ? -1 : system_file_ops.chown_fd(fd, uid, gid);
}
// "chmod_drops_set_id": as where the saving user may not give a set-id bit to
// the new file, chmod drops it there and still reports success.
int chmod_refused(int fd, mode_t mode)
{
    if (fd == new_file && strcmp(refused_operation, "chmod_drops_set_id") == 0)
        return system_file_ops.chmod_fd(fd, mode & ~(mode_t)(S_ISUID | S_ISGID));
    return refused("chmod_fd") ? -1 : system_file_ops.chmod_fd(fd, mode);
}
ssize_t list_xattr_refused(int fd, char *names, size_t size)
{
    return refused("list_xattr_fd") ? -1 : system_file_ops.list_xattr_fd(fd, names, size);
}
ssize_t get_xattr_refused(int fd, const char *name, void *value, size_t size)
{
    return refused("get_xattr_fd") ? -1 : system_file_ops.get_xattr_fd(fd, name, value, size);
}
int set_xattr_refused(int fd, const char *name, const void *value, size_t size, int flags)
{
    return refused("set_xattr_fd") ? -1 : system_file_ops.set_xattr_fd(fd, name, value, size, flags);
}
int rename_refused(const Folder &folder, const char *from, const char *to)
{
    return refused("rename") ? -1 : system_file_ops.exchange_at(folder, from, to);
}

struct RefusalCase {
    const char *what;
    const char *operation;
    int error;
    SaveMethod method;   // SAVE_NOT_DONE: the save fails and the file stays old
    const char *reason;  // part of the decision's reason, or of the failure text
    mode_t mode = 0644;  // the save's permission bits
    const char *attributes_after = "user.note=kept\n";  // what a reader sees after the save
};

const RefusalCase refusal_cases[] = {
    // what                           operation       errno         method         reason
    {"owner_not_permitted",           "chown_fd",     EPERM,        SAVE_IN_PLACE, "owner and group"},
    {"owner_not_mappable",            "chown_fd",     EINVAL,       SAVE_IN_PLACE, "owner and group"},
    {"mode_not_permitted",            "chmod_fd",     EPERM,        SAVE_IN_PLACE, "permission bits"},
    {"attribute_not_permitted",       "set_xattr_fd", EPERM,        SAVE_IN_PLACE, "extended attributes"},
    {"attribute_not_supported",       "set_xattr_fd", ENOTSUP,      SAVE_IN_PLACE, "extended attributes"},
    {"attribute_unreadable",          "get_xattr_fd", EACCES,       SAVE_IN_PLACE, "cannot be read"},
    {"rename_not_permitted",          "rename",       EPERM,        SAVE_IN_PLACE, "does not let this user replace it"},
    {"rename_denied",                 "rename",       EACCES,       SAVE_IN_PLACE, "does not let this user replace it"},
    {"no_new_file_in_folder",         "make_temp",    EACCES,       SAVE_IN_PLACE, "no new file"},
    {"no_room_for_temporary_name",    "make_temp",    ENAMETOOLONG, SAVE_IN_PLACE, "no room"},
    {"owner_fails_on_disk_error",     "chown_fd",     EIO,          SAVE_NOT_DONE, "Input/output error"},
    {"attribute_fails_on_full_disk",  "set_xattr_fd", ENOSPC,       SAVE_NOT_DONE, "No space left"},
    {"rename_across_file_systems",    "rename",       EXDEV,        SAVE_NOT_DONE, "Invalid cross-device link"},
    {"attribute_unreadable_not_permitted", "get_xattr_fd", EPERM,   SAVE_IN_PLACE, "cannot be read"},
    {"no_new_file_not_permitted",     "make_temp",    EPERM,        SAVE_IN_PLACE, "no new file"},
    {"no_new_file_read_only_system",  "make_temp",    EROFS,        SAVE_IN_PLACE, "no new file"},
    {"attribute_denied",              "set_xattr_fd", EACCES,       SAVE_IN_PLACE, "extended attributes"},
    {"set_id_bit_dropped_by_chmod",   "chmod_drops_set_id", 0,      SAVE_IN_PLACE, "permission bits", 04755},
    // A file system without attributes has none to keep: the save replaces the file.
    {"attributes_not_supported",      "list_xattr_fd", ENOTSUP,     SAVE_REPLACED, "all its properties", 0644, ""},
};

std::ostream &operator<<(std::ostream &out, const RefusalCase &c) { return out << c.what; }

class RefusedStep : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedStep, WritesInPlaceOrFailsAsTheDecisionSays)
{
    const RefusalCase &c = GetParam();
    const std::string &base = attribute_capable_base();
    if (base.empty())
        GTEST_SKIP() << "neither $TMPDIR, /tmp nor the build tree keeps user.* attributes";
    SteppedSave save(base);
    ASSERT_EQ(chmod(save.path.c_str(), c.mode), 0);
    struct stat before;
    ASSERT_EQ(stat(save.path.c_str(), &before), 0);
    ASSERT_EQ(before.st_mode & 07777, c.mode) << "the fixture lost its set-id bits";
    new_file = -1;
    refused_operation = c.operation;
    refused_error = c.error;
    FileOps refusing = system_file_ops;
    refusing.open_at = open_at_refused;
    refusing.chown_fd = chown_refused;
    refusing.chmod_fd = chmod_refused;
    refusing.get_xattr_fd = get_xattr_refused;
    refusing.set_xattr_fd = set_xattr_refused;
    refusing.exchange_at = rename_refused;
    refusing.list_xattr_fd = list_xattr_refused;
    file_ops = refusing;
    int result = write_back_values();
    file_ops = system_file_ops;

    const SaveDecision decision = last_save_decision();
    EXPECT_EQ(decision.method, c.method) << decision.reason;
    struct stat after;
    ASSERT_EQ(stat(save.path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino != before.st_ino, c.method == SAVE_REPLACED) << "replaced, or not";
    EXPECT_EQ(after.st_mode, before.st_mode) << std::oct << after.st_mode << " was " << before.st_mode;
    EXPECT_EQ(attributes_of(save.path), c.attributes_after);
    EXPECT_EQ(save.dir.names(), std::vector<std::string>{"game.sav"}) << "the new file was left";
    if (c.method != SAVE_NOT_DONE) {
        EXPECT_EQ(result, 0) << failure_text();
        EXPECT_NE(strstr(decision.reason, c.reason), nullptr) << decision.reason;
        EXPECT_EQ(read_file(save.path), save.new_content);
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_NE(strstr(failure_text(), c.reason), nullptr) << failure_text();
        EXPECT_EQ(read_file(save.path), save.old_content);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedStep, ::testing::ValuesIn(refusal_cases),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace
#endif
