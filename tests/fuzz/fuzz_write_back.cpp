// Fuzz entry over the whole path a save takes: the file on disk, check and
// load, the catalogue, steps, and the save that ships (save_transaction: the
// lock, the load under it, the backup, the write). Any input must leave the
// file either unchanged (refused) or changed only in the value block, slot
// by slot as the steps say, with the version it replaced kept as a backup.
// Built with libFuzzer by `make fuzz`; replayed over the corpus by
// fuzz_replay in every test run.
//
// Input: a header, the steps, then the content tiled over the file length.
//   byte 0      shape: bits 0-1 length kind, bit 2 through a symbolic link,
//               bit 3 a second hard link, bit 4 sparse
//   bytes 1-2   length parameter, u16 little-endian
//   byte 3      hole mask: page p is a hole when bit p % 8 is set (sparse only)
//   byte 4      step count S
//   S bytes     steps: bits 0-5 the catalogue entry, bit 7 set for minus
//   the rest    content
// Missing header bytes count as zero, so every input is valid.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "backups/backups.h"
#include "catalogue/catalogue.h"
#include "savefile/failure.h"
#include "savefile/save_file.h"
#include "savefile/save_decision.h"
#include "transaction/save_transaction.h"

namespace {

constexpr size_t HEADER_SIZE = 5;
constexpr size_t PAGE = 4096;           // hole granularity of tmpfs and most disks
constexpr unsigned SHAPE_KIND_MASK = 0x03;
constexpr unsigned SHAPE_SYMLINK   = 0x04;
constexpr unsigned SHAPE_HARD_LINK = 0x08;
constexpr unsigned SHAPE_SPARSE    = 0x10;
constexpr unsigned STEP_ENTRY_MASK = 0x3F;
constexpr unsigned STEP_MINUS      = 0x80;
constexpr int REMOVE_FDS = 16;          // descriptors nftw may hold while removing the state folder

// length kind  file length
//   0          the content's own length (short, so refused, unless the input is large)
//   1          MIN_SAVE_SIZE + parameter
//   2          parameter % MIN_SAVE_SIZE (always refused)
//   3          one of the boundary sizes below, by parameter % 4
constexpr size_t BOUNDARY_SIZES[] = {MIN_SAVE_SIZE - 1, MIN_SAVE_SIZE, FULL_SAVE_SIZE - 1, FULL_SAVE_SIZE};
static_assert(CATALOGUE_SIZE == STEP_ENTRY_MASK + 1, "a step byte names every entry");

struct FuzzCase {
    unsigned shape;
    std::vector<uint8_t> bytes;    // the file as written
    std::vector<uint8_t> steps;
    std::vector<bool> hole_pages;  // sparse only
};

[[noreturn]] void broken(const char *what)
{
    fprintf(stderr, "fuzz_write_back: %s (failure text: %s)\n", what, failure_text());
    abort();
}

void expect(bool ok, const char *what)
{
    if (!ok)
        broken(what);
}

// The folder every run works in: under CHAREDIT_FUZZ_DIR when set (make fuzz
// removes it afterwards, as workers ended by the time limit cannot), else on
// tmpfs when there is one, so runs are quick. The user's state folder, where
// the backups go, is made beside it.
const std::string &work_folder()
{
    static std::string folder, state;
    if (folder.empty()) {
        const char *base = getenv("CHAREDIT_FUZZ_DIR");
        if (!base || !*base)
            base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/charedit-fuzz-XXXXXX";
        std::string state_pattern = pattern;
        if (!mkdtemp(&pattern[0]) || !mkdtemp(&state_pattern[0]))
            broken("cannot make the work folders");
        folder = pattern;
        state = state_pattern;
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        atexit([] {
            for (const char *name : {"game.sav", "link.sav", "other.sav"})
                unlink((folder + "/" + name).c_str());
            rmdir(folder.c_str());
            nftw(state.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); },
                 REMOVE_FDS, FTW_DEPTH | FTW_PHYS);
        });
    }
    return folder;
}

std::string in_work(const char *name) { return work_folder() + "/" + name; }

FuzzCase decode(const uint8_t *data, size_t size)
{
    auto at = [&](size_t i) -> unsigned { return i < size ? data[i] : 0; };
    FuzzCase c;
    c.shape = at(0);
    unsigned parameter = at(1) | at(2) << 8;
    unsigned hole_mask = at(3);
    size_t step_count = at(4);
    size_t steps_end = HEADER_SIZE + step_count < size ? HEADER_SIZE + step_count : size;
    if (steps_end > HEADER_SIZE)
        c.steps.assign(data + HEADER_SIZE, data + steps_end);
    const uint8_t *content = data + (steps_end < size ? steps_end : size);
    size_t content_size = size > steps_end ? size - steps_end : 0;

    size_t length = 0;
    switch (c.shape & SHAPE_KIND_MASK) {
    case 0: length = content_size; break;
    case 1: length = MIN_SAVE_SIZE + parameter; break;
    case 2: length = parameter % MIN_SAVE_SIZE; break;
    case 3: length = BOUNDARY_SIZES[parameter % 4]; break;
    }
    c.bytes.assign(length, 0);
    if (content_size > 0 && length > 0) {
        // Tile by doubling what is already there: quick even for large files.
        size_t filled = content_size < length ? content_size : length;
        memcpy(c.bytes.data(), content, filled);
        while (filled < length) {
            size_t more = filled < length - filled ? filled : length - filled;
            memcpy(c.bytes.data() + filled, c.bytes.data(), more);
            filled += more;
        }
    }
    if (c.shape & SHAPE_SPARSE) {
        c.hole_pages.resize((length + PAGE - 1) / PAGE);
        for (size_t page = 0; page < c.hole_pages.size(); page++) {
            c.hole_pages[page] = hole_mask >> (page % 8) & 1;
            if (c.hole_pages[page])
                memset(c.bytes.data() + page * PAGE, 0, length - page * PAGE < PAGE ? length - page * PAGE : PAGE);
        }
    }
    return c;
}

// Writes the file of c, with holes where it asks for them.
void write_case_file(const FuzzCase &c, const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    expect(fd >= 0, "cannot create the file");
    expect(ftruncate(fd, (off_t)c.bytes.size()) == 0, "cannot size the file");
    for (size_t page = 0; page * PAGE < c.bytes.size(); page++) {
        if (!c.hole_pages.empty() && c.hole_pages[page])
            continue;
        size_t count = c.bytes.size() - page * PAGE < PAGE ? c.bytes.size() - page * PAGE : PAGE;
        expect(pwrite(fd, &c.bytes[page * PAGE], count, (off_t)(page * PAGE)) == (ssize_t)count,
               "cannot write the file");
    }
    expect(close(fd) == 0, "cannot close the file");
}

std::vector<uint8_t> read_whole(const std::string &path)
{
    std::vector<uint8_t> bytes;
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return bytes;
    }
    bytes.resize((size_t)st.st_size);
    size_t done = 0;
    ssize_t n = 0;
    while (done < bytes.size() && (n = read(fd, bytes.data() + done, bytes.size() - done)) > 0)
        done += (size_t)n;
    bytes.resize(done);
    close(fd);
    return bytes;
}

std::vector<std::string> folder_names()
{
    std::vector<std::string> names;
    DIR *dir = opendir(work_folder().c_str());
    expect(dir != nullptr, "cannot list the work folder");
    while (struct dirent *entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

uint16_t slot_in(const std::vector<uint8_t> &bytes, size_t slot)
{
    size_t at = VALUE_BLOCK_OFFSET + 2 * slot;
    return (uint16_t)(bytes[at] | bytes[at + 1] << 8);
}

// The loaded fields must be the file's bytes as the layout places them.
void check_loaded_fields(const std::vector<uint8_t> &bytes)
{
    auto byte_at = [&](long offset) -> uint8_t { return (size_t)offset < bytes.size() ? bytes[offset] : 0; };
    expect(memcmp(header_fields.char_name, &bytes[NAME_OFFSET], NAME_LENGTH) == 0, "name differs");
    for (size_t i = NAME_LENGTH; i < CHAR_NAME_SIZE; i++)
        expect(header_fields.char_name[i] == 0, "name not terminated");
    expect(header_fields.char_level == (int8_t)byte_at(LEVEL_OFFSET), "level differs");
    expect(header_fields.char_xp == (int16_t)(byte_at(XP_OFFSET) | byte_at(XP_OFFSET + 1) << 8), "xp differs");
    expect(header_fields.char_skill_points == (int8_t)byte_at(SKILL_POINTS_OFFSET), "skill points differ");
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        expect(value_block[slot] == slot_in(bytes, slot), "value slot differs");
}

// Whether a kept backup of path holds bytes.
bool backup_holds_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::vector<BackupEntry> entries;
    expect(list_backups(path.c_str(), entries) == 0, "cannot list the backups");
    for (const BackupEntry &entry : entries)
        if (read_whole(entry.path) == bytes)
            return true;
    return false;
}

// The file's inode and change time: both stay when nothing was written.
std::string stamp_of(const std::string &path)
{
    struct stat st;
    expect(stat(path.c_str(), &st) == 0, "cannot read the file's status");
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

void remove_case_files()
{
    for (const char *name : {"game.sav", "link.sav", "other.sav"})
        unlink(in_work(name).c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzCase c = decode(data, size);
    const std::string game = in_work("game.sav");
    remove_case_files();
    expect(folder_names().empty(), "a file was left from the previous run");
    write_case_file(c, game);
    std::vector<std::string> names = {"game.sav"};
    if (c.shape & SHAPE_HARD_LINK) {
        expect(link(game.c_str(), in_work("other.sav").c_str()) == 0, "cannot link");
        names.push_back("other.sav");
    }
    std::string opened = game;
    if (c.shape & SHAPE_SYMLINK) {
        opened = in_work("link.sav");
        expect(symlink("game.sav", opened.c_str()) == 0, "cannot make the symbolic link");
        names.push_back("link.sav");
    }

    const bool refused = c.bytes.size() < (size_t)MIN_SAVE_SIZE;
    memset(&header_fields, 0xA5, sizeof header_fields);  // load must set every field
    memset(value_block, 0xA5, sizeof value_block);
    expect(set_save_path(opened.c_str()) == 0, "path refused");
    expect(check_save_file() == (refused ? -1 : 0), refused ? "short file passed the check" : "check refused");
    expect(load_save_file() == (refused ? -1 : 0), refused ? "short file loaded" : "load refused");
    if (!refused)
        check_loaded_fields(c.bytes);

    // What the dialog does: the catalogue, then a step per click.
    build_catalogue();
    int net[VALUE_SLOT_COUNT] = {};
    for (uint8_t s : c.steps) {
        current_entry = (int32_t)(s & STEP_ENTRY_MASK);
        if (s & STEP_MINUS)
            decrement_current();
        else
            increment_current();
        net[catalogue[current_entry].slot] += s & STEP_MINUS ? -1 : 1;
    }
    refresh_display_lines();

    // As --set saves: under the lock, the steps put onto the file as loaded there.
    const std::string stamp_before = stamp_of(game);
    struct stat st_before;
    expect(stat(game.c_str(), &st_before) == 0, "cannot read the file's status");
    backups_skipped = false;
    int result = save_transaction(opened.c_str(), [&] {
        for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
            value_block[slot] = (uint16_t)(value_block[slot] + net[slot]);
        return 0;
    });
    std::vector<uint8_t> after = read_whole(game);
    std::vector<std::string> left = folder_names();
    expect(left.size() == names.size(), "a temporary file was left, or a name vanished");
    if (refused) {
        expect(result == -1, "a short file was written back");
        expect(after == c.bytes, "a refused file changed");
        expect(stamp_of(game) == stamp_before, "a refused file was written");
        return 0;
    }
    if (result != 0)
        fprintf(stderr, "fuzz_write_back: %s\n", failure_text());
    expect(result == 0, "the save failed");
    expect(after.size() == c.bytes.size(), "the length changed");
    if (c.steps.empty())
        expect(after == c.bytes, "no steps, yet the file changed");
    expect(memcmp(after.data(), c.bytes.data(), VALUE_BLOCK_OFFSET) == 0
           && memcmp(after.data() + MIN_SAVE_SIZE, c.bytes.data() + MIN_SAVE_SIZE,
                     after.size() - MIN_SAVE_SIZE) == 0,
           "a byte outside the value block changed");
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        expect(slot_in(after, slot) == (uint16_t)(slot_in(c.bytes, slot) + net[slot]),
               "a slot is not its start value plus its steps");
    if (c.shape & SHAPE_HARD_LINK)
        expect(read_whole(in_work("other.sav")) == after, "the hard links no longer share the file");
    // The work folder lets the owner replace the file, so only hard links write in place;
    // a file that holds the values already is not written at all.
    uint8_t block[VALUE_BLOCK_SIZE];
    encode_value_block(value_block, block);
    const bool held = memcmp(block, c.bytes.data() + VALUE_BLOCK_OFFSET, VALUE_BLOCK_SIZE) == 0;
    struct stat st_after;
    expect(stat(game.c_str(), &st_after) == 0, "cannot read the file's status");
    if (held) {
        expect(stamp_of(game) == stamp_before, "a file that held the values was written");
    } else {
        expect(last_save_decision().method == (c.shape & SHAPE_HARD_LINK ? SAVE_IN_PLACE : SAVE_REPLACED),
               "the save took the other method");
        expect((st_after.st_ino == st_before.st_ino) == ((c.shape & SHAPE_HARD_LINK) != 0),
               "the file was replaced where it should be written in place, or the reverse");
        expect(backup_holds_bytes(game, c.bytes), "the version the save replaced is in no backup");
    }
    if (c.shape & SHAPE_SYMLINK) {
        struct stat st;
        expect(lstat(opened.c_str(), &st) == 0 && S_ISLNK(st.st_mode), "the symbolic link was replaced");
    }
    return 0;
}
