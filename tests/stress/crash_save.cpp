// Kills a save with SIGKILL at random moments. The save is the one that
// ships (save_transaction: the lock, the backup, the write, the pruning), as
// --set makes it. After each kill the file must be the old content or the
// new one, exactly; a temporary file may be left beside it or in the backup
// folder (nothing can remove it after SIGKILL) but must never have replaced
// the file; every backup is a whole version the file once held, and a file
// that holds the new content has the old one among its backups.
// The run only counts when it proves its kills landed while saves were under
// way: some kill must have found the temporary file, and the file must have
// come out old at least once and new at least once. Where the planned kills
// missed, a few more aim at what is missing.
// Usage: crash_save RUNS [SIZE_MIB] [SEED]
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "backups/backups.h"
#include "catalogue/catalogue.h"
#include "savefile/failure.h"
#include "savefile/save_file.h"
#include "support/sample_save.h"
#include "support/temp_dir.h"
#include "transaction/save_transaction.h"

namespace {

constexpr size_t DEFAULT_SIZE_MIB = 16;     // large enough that a save takes milliseconds
constexpr double DELAY_SPREAD = 1.3;        // kill delays run up to this times a whole save
constexpr double EARLY_KILL = 0.5;          // an aimed kill mid-save: at most this share of a save
constexpr double LATE_KILL = 3.0;           // an aimed kill after the save: this many saves
constexpr int EXTRA_RUNS = 20;              // aimed kills at most, when the planned ones missed
constexpr int CLEAN_SAVES = 3;
constexpr int CHILD_SAVE_FAILED = 3;

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid;
    int ready;  // read end: one byte when the save is about to start
};

// Starts a child that steps entry once in the file and saves, as --set does.
// Returns its pid and the pipe that says when the save begins.
Child start_saver(const std::string &path, int entry)
{
    int channel[2];
    if (pipe(channel) != 0) {
        perror("pipe");
        exit(2);
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        if (set_save_path(path.c_str()) != 0 || load_save_file() != 0)
            _exit(CHILD_SAVE_FAILED);
        build_catalogue();
        char byte = 1;
        if (write(channel[1], &byte, 1) != 1)
            _exit(CHILD_SAVE_FAILED);
        // The step lands on the file as loaded under the lock.
        const int saved = save_transaction(path.c_str(), [entry] {
            current_entry = entry;
            increment_current();
            return 0;
        });
        if (saved != 0)
            fprintf(stderr, "crash_save: %s\n", failure_text());
        _exit(saved == 0 ? 0 : CHILD_SAVE_FAILED);
    }
    close(channel[1]);
    return {pid, channel[0]};
}

void wait_ready(const Child &child)
{
    char byte;
    if (read(child.ready, &byte, 1) != 1) {
        fprintf(stderr, "crash_save: the saver did not start\n");
        exit(2);
    }
    close(child.ready);
}

// The file after one more step of entry.
std::vector<uint8_t> stepped(const std::vector<uint8_t> &content, int entry)
{
    std::vector<uint8_t> result = content;
    int slot = catalogue[entry].slot;
    size_t at = VALUE_BLOCK_OFFSET + 2 * (size_t)slot;
    uint16_t value = (uint16_t)((result[at] | result[at + 1] << 8) + 1);
    result[at] = (uint8_t)(value & 0xFF);
    result[at + 1] = (uint8_t)(value >> 8);
    return result;
}

// Removes temporary files a killed save left; returns how many there were.
// Anything but game.sav and such files means something went wrong.
int remove_leftovers(const TempDir &dir, bool &stray)
{
    int count = 0;
    for (const std::string &name : dir.names()) {
        if (name == "game.sav")
            continue;
        if (name.rfind(".game.sav.charedit-", 0) == 0) {
            unlink(dir.file(name).c_str());
            count++;
        } else {
            stray = true;
        }
    }
    return count;
}

// Checks the backup folder after a kill: every backup a whole version of
// versions, and one holding old when the file holds the new content. A
// killed backup's temporary file is removed. Returns a complaint, or "".
std::string check_backups(const std::string &path, const std::vector<std::vector<uint8_t>> &versions,
                          const std::vector<uint8_t> &old, bool file_is_new)
{
    const std::string folder = backup_folder_of(path.c_str());
    bool holds_old = false;
    for (const std::string &name : names_in(folder)) {
        const std::string at = folder + "/" + name;
        if (name == "original-path")
            continue;
        if (name.rfind(".backup-", 0) == 0 || name.rfind(".original-path-", 0) == 0) {
            unlink(at.c_str());
            continue;
        }
        const std::vector<uint8_t> content = read_file(at);
        if (std::find(versions.begin(), versions.end(), content) == versions.end())
            return "the backup " + name + " is no whole version of the file";
        holds_old = holds_old || content == old;
    }
    if (file_is_new && !holds_old)
        return "the file holds the new content, but no backup holds the version it replaced";
    return "";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: crash_save RUNS [SIZE_MIB] [SEED]\n");
        return 2;
    }
    const int runs = atoi(argv[1]);
    const size_t size_mib = argc > 2 ? (size_t)atoi(argv[2]) : DEFAULT_SIZE_MIB;
    const uint64_t seed = argc > 3 ? strtoull(argv[3], nullptr, 10)
                                   : (uint64_t)Clock::now().time_since_epoch().count();
    printf("crash_save: %d runs, %zu MiB, seed %" PRIu64 "\n", runs, size_mib, seed);
    std::mt19937_64 random(seed);
    build_catalogue();

    TempDir dir, state;
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);  // the backups stay in the test's folder
    const std::string path = dir.file("game.sav");
    SampleSave sample = default_sample();
    sample.size = size_mib * 1024 * 1024;
    if (write_sample(path, sample) != 0) {
        perror("crash_save: write the sample");
        return 2;
    }
    std::vector<uint8_t> current = read_file(path);
    std::vector<std::vector<uint8_t>> versions = {current};  // every content the file has held

    // Whole saves, unkilled, give the span the kills are spread over: the
    // median of a few, as the first is often slow with cold caches.
    std::vector<double> spans;
    for (int clean_run = 0; clean_run < CLEAN_SAVES; clean_run++) {
        Child clean = start_saver(path, 0);
        wait_ready(clean);
        Clock::time_point start = Clock::now();
        int status = 0;
        waitpid(clean.pid, &status, 0);
        spans.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        current = stepped(current, 0);
        versions.push_back(current);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || read_file(path) != current) {
            fprintf(stderr, "crash_save: the unkilled save failed\n");
            return 1;
        }
    }
    std::sort(spans.begin(), spans.end());
    const double save_us = spans[spans.size() / 2];
    int status = 0;
    printf("crash_save: one save takes %.0f us\n", save_us);

    int kept_old = 0, got_new = 0, finished = 0, found_temp = 0, failed_runs = 0;
    // One save killed after wait_us: checks the file and counts the outcome.
    auto killed_save = [&](int run, double wait_us) {
        const int entry = run % CATALOGUE_SIZE;
        const std::vector<uint8_t> next = stepped(current, entry);
        Child child = start_saver(path, entry);
        wait_ready(child);
        std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(wait_us));
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
        int broken = 0;
        if (WIFEXITED(status)) {
            finished++;
            if (WEXITSTATUS(status) != 0) {
                fprintf(stderr, "crash_save: run %d: the save failed without a kill\n", run);
                broken++;
            }
        }
        bool stray = false;
        found_temp += remove_leftovers(dir, stray) > 0;
        std::vector<uint8_t> content = read_file(path);
        const std::string backups = check_backups(path, versions, current, content == next && content != current);
        if (!backups.empty()) {
            fprintf(stderr, "crash_save: run %d (killed after %.0f us): %s\n", run, wait_us, backups.c_str());
            broken++;
        }
        if (content == current) {
            kept_old++;
        } else if (content == next) {
            got_new++;
            current = next;
            versions.push_back(current);
        } else {
            fprintf(stderr, "crash_save: run %d (killed after %.0f us): the file is neither old nor new "
                            "(%zu bytes)\n", run, wait_us, content.size());
            broken++;
        }
        if (stray) {
            fprintf(stderr, "crash_save: run %d: an unexpected file appeared\n", run);
            broken++;
        }
        failed_runs += broken > 0;
    };

    // Each run's kill falls in its own share of the span, so early, middle
    // and late moments are all tried even in a short run.
    std::uniform_real_distribution<double> within(0, 1);
    for (int run = 1; run <= runs; run++)
        killed_save(run, save_us * DELAY_SPREAD * (run - 1 + within(random)) / runs);
    int extra = 0;
    for (; extra < EXTRA_RUNS && (found_temp == 0 || kept_old == 0 || got_new == 0); extra++) {
        const bool aim_late = found_temp > 0 && kept_old > 0;
        killed_save(runs + extra + 1, aim_late ? save_us * LATE_KILL : save_us * EARLY_KILL * within(random));
    }
    printf("crash_save: %d kept the old file, %d have the new one (%d finished before the kill); "
           "%d kills found the temporary file; %d aimed kills added\n", kept_old, got_new, finished,
           found_temp, extra);
    const bool proven = found_temp > 0 && kept_old > 0 && got_new > 0;
    if (!proven)
        fprintf(stderr, "crash_save: the kills did not land both during and after saves, so they proved "
                        "nothing\n");
    printf("%d passed, %d failed\n", runs + extra - failed_runs, failed_runs);
    return failed_runs == 0 && proven ? 0 : 1;
}
