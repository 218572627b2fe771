#!/usr/bin/env python3
"""The crash test of what ships: every call that changes a file, failed and killed.

Usage: crashtest.py BUILD_DIR [SCENARIO...]

Each scenario runs the built program as a user does (a save, an import, a
restore, the window's save through tests/crash/window_save_driver.cpp), with
backups on, in a private folder and state folder. A first run under strace
lists the system calls that change something on disk (a file opened for
writing, a write, a flush, a rename, a removal, a change of mode, owner or
attribute, the close of a written file). Then, for each of them, the run is
made again from the same start with that one call failing (EIO, and ENOSPC
where a full disk can be its answer) and with the process killed as it makes
that call. After each run the checks are:

  - the save is as before, or as intended (what the unbroken run made);
  - as before: the status says failure (or the process was killed), the
    message says nothing was damaged, and no new backup is left (a killed
    run may leave one, complete);
  - as intended: the status is 0, or the run was killed, or it says in its
    own status and message that the new values are in place; the version it
    replaced is kept as a backup, or the message says that no backup was made;
  - every backup that existed is there, byte for byte (pruning beyond the
    count only after a save that reached the file);
  - beside the save and in the backup folder, nothing but the leftovers the
    README lists: a killed run's temporary files, a file the message names.

Prints one table (scenario x call x outcome) and a list of the failing rows;
exits 1 when any row fails.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

VALUE_BLOCK_OFFSET = 16200  # the value block: u16 little-endian slots
STALE_AGE_S = 2 * 60 * 60  # older than the hour after which leftovers are removed
FIXED_STAMPS = ("20200101-000000", "20200101-000001")  # the kept backups' names, never a run's

# The calls that change what is on disk. Opens count only with a writing
# flag, writes only into the test's folders, closes only of a written file.
WRITE_CALLS = (
    "openat open creat write pwrite64 writev pwritev pwritev2 fallocate ftruncate truncate "
    "fsync fdatasync syncfs sync_file_range close "
    "rename renameat renameat2 link linkat symlink symlinkat unlink unlinkat rmdir mkdir mkdirat mknodat "
    "fchmod fchmodat chmod fchown fchownat chown lchown "
    "setxattr fsetxattr lsetxattr removexattr fremovexattr lremovexattr utimensat copy_file_range"
).split()
# Past the point of no return (the save's name holds the new file, or its
# first byte was written in place) any failure matters, so these calls on
# the test's files fail there too: a check of what was replaced, a read.
READ_CALLS = "newfstatat fstat statx read pread64 lseek flock fcntl getdents64 readlinkat flistxattr fgetxattr".split()
NO_RETURN = re.compile(r'^(rename|renameat|renameat2|link|linkat)\(.*"game\.sav"(, [A-Z_|]+)?\) = 0'
                       r'|^(write|pwrite64)\(\d+<[^>]*/saves/game\.sav>.*\) = [1-9]')
OPEN_CALLS = {"openat", "open", "creat"}
FD_CALLS = {"write", "pwrite64", "writev", "pwritev", "pwritev2", "copy_file_range"}
WRITING_FLAGS = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC")
# Calls a full disk can fail: they allocate blocks or folder entries.
NO_SPACE_CALLS = {
    "open", "openat", "creat", "write", "pwrite64", "writev", "pwritev", "pwritev2", "fallocate", "fsync",
    "fdatasync", "rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat", "mkdir", "mkdirat",
    "mknodat", "setxattr", "fsetxattr", "lsetxattr", "copy_file_range",
}

# fault   strace's injection
FAULTS = (
    ("EIO", "error=EIO"),
    ("ENOSPC", "error=ENOSPC"),
    ("KILL", "signal=SIGKILL"),  # on entry: the call is not made
)
AFTER_FAULTS = ("EIO", "KILL")  # for the calls past the point of no return that change nothing

# Exit statuses: a failure, and a bad command line. Any other status below
# 128 is a status of its own, which only a save past its point of no return
# may use.
EXIT_FAILED = 1
EXIT_USAGE = 2
SIGNAL_BASE = 128

# What a message says when the file already holds the new values though a
# later step failed; and what only a file neither as before nor as intended
# may be called.
IN_PLACE_WORDS = re.compile(r"holds the new values|new values are in place|^charedit: (Saved|Restored|Made) ",
                            re.I | re.M)
DAMAGED_WORDS = re.compile(r"damaged", re.I)
NO_BACKUP_WORDS = re.compile(r"keeps no backup")

# Names a run may leave, as the README lists them: beside the save, a killed
# save's new file (and another program's version, kept under a name the
# message gives); in the backup folder, a killed backup's temporary file and
# a window's kept edits.
BESIDE_LEFTOVER = re.compile(r"^\.game\.sav\.charedit-[A-Za-z0-9]{6}$")
KEPT_BESIDE = re.compile(r"^game\.sav\.other-[0-9]+$")
BACKUP_NAME = re.compile(r"^game\.sav\.[0-9]{8}-[0-9]{6}(-[0-9]+)?$")
UNSAVED_NAME = re.compile(r"^game\.sav\.[0-9]{8}-[0-9]{6}(-[0-9]+)?\.unsaved$")
# The record of which values kept edits changed, beside them, that offers them at the next open.
UNSAVED_RECORD_NAME = re.compile(r"^game\.sav\.[0-9]{8}-[0-9]{6}(-[0-9]+)?\.unsaved\.edits$")
BACKUP_LEFTOVER = re.compile(r"^\.(backup|original-path)-[A-Za-z0-9]{6}$")
SIDECAR = "original-path"
SEEDED_LEFTOVER = ".game.sav.charedit-0ld0ne"  # an hour-old leftover every save may remove

# The random parts of names, and stamps, made alike so two runs compare.
RANDOM_PARTS = re.compile(r"(\.charedit-|\.backup-|\.original-path-)[A-Za-z0-9]{6}|[0-9]{8}-[0-9]{6}(-[0-9]+)?")


class Scenario:
    """One way of changing the save, as a user runs it."""

    def __init__(self, name, args, prepare=None, env=None, window_slots=None, count=None):
        self.name = name
        self.args = args  # FILE and DOC stand for the save and the document
        self.prepare = prepare  # after the copy of the start: what differs
        self.env = env or {}
        self.window_slots = window_slots  # the window's edits; None: a command line
        self.count = count  # CHAREDIT_BACKUPS, when not the default


def hard_linked(work):
    os.link(os.path.join(work, "saves", "game.sav"), os.path.join(work, "saves", "other.sav"))


def deleted(work):
    os.unlink(os.path.join(work, "saves", "game.sav"))


# name                  arguments                           start          the window's slots / backups kept
SCENARIOS = (
    Scenario("set",                 ["--set", "STR+=1", "FILE"]),
    Scenario("set-in-place",        ["--set", "STR+=1", "FILE"], hard_linked),
    Scenario("set-pruning",         ["--set", "STR+=1", "FILE"], count=2),
    Scenario("import",              ["--import", "DOC", "FILE"]),
    Scenario("restore",             ["--restore", "FILE"]),
    Scenario("restore-in-place",    ["--restore", "FILE"], hard_linked),
    Scenario("restore-deleted",     ["--restore", "FILE"], deleted),
    Scenario("window",              None, window_slots=[0, 5]),
    Scenario("window-in-place",     None, hard_linked, window_slots=[0, 5]),
)

OTHER_PROGRAM_SLOT = 1  # what another program changes while the window is open


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def step_slot(content, slot, by=1):
    at = VALUE_BLOCK_OFFSET + 2 * slot
    value = (int.from_bytes(content[at:at + 2], "little") + by) & 0xFFFF
    return content[:at] + value.to_bytes(2, "little") + content[at + 2:]


def backup_folder(work):
    """The save's folder of backups (one per file, under the state folder)."""
    root = os.path.join(work, "state", "charedit", "backups")
    folders = os.listdir(root) if os.path.isdir(root) else []
    return os.path.join(root, folders[0]) if len(folders) == 1 else None


def snapshot(folder):
    """Name -> bytes of every regular file in folder."""
    found = {}
    if folder and os.path.isdir(folder):
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            found[name] = read_or_none(path) if os.path.isfile(path) and not os.path.islink(path) else b"?"
    return found


class Harness:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.charedit = os.path.join(self.build, "charedit")
        self.driver = os.path.join(self.build, "window_save_driver")
        self.base = tempfile.mkdtemp(prefix="charedit-crashtest-")
        self.rows = []  # (scenario, call, target, {fault: outcome}), failures marked

    # --- the start of every run -------------------------------------------

    def environment(self, work, scenario):
        env = dict(os.environ)
        env["XDG_STATE_HOME"] = os.path.join(work, "state")
        env["LC_ALL"] = "C.UTF-8"
        env.pop("CHAREDIT_BACKUPS", None)
        if scenario.count is not None:
            env["CHAREDIT_BACKUPS"] = str(scenario.count)
        env.update(scenario.env)
        return env

    def make_start(self, scenario, work):
        """The scenario's start at work: a save, two kept backups of it that
        differ from it, an hour-old leftover beside it and in the backup
        folder; then moved aside as the template each run copies."""
        os.makedirs(os.path.join(work, "saves"))
        os.makedirs(os.path.join(work, "state"))
        save = os.path.join(work, "saves", "game.sav")
        subprocess.run([os.path.join(self.build, "make_sample"), save], check=True, stdout=subprocess.DEVNULL)
        env = self.environment(work, Scenario("start", None))
        for change in ("DEX+=1", "INT+=1"):
            subprocess.run([self.charedit, "--set", change, save], check=True, env=env)
        folder = backup_folder(work)
        made = sorted(n for n in os.listdir(folder) if BACKUP_NAME.match(n))
        assert len(made) == len(FIXED_STAMPS), made
        for name, stamp in zip(made, FIXED_STAMPS):
            os.rename(os.path.join(folder, name), os.path.join(folder, "game.sav." + stamp))
        old = time.time() - STALE_AGE_S
        for path in (os.path.join(work, "saves", SEEDED_LEFTOVER), os.path.join(folder, ".backup-0ld0ne")):
            with open(path, "wb") as f:
                f.write(b"left by a run killed long ago")
            os.utime(path, (old, old))
        with open(os.path.join(work, "doc.json"), "w") as f:
            f.write('{"values": [{"entry": 0, "label": "STR", "slot": 0, "value": 777},'
                    ' {"entry": 3, "label": "END", "slot": 3, "value": 9}]}\n')
        template = work + ".start"
        os.rename(work, template)
        return template

    def fresh(self, scenario, template, work):
        if os.path.exists(work):
            shutil.rmtree(work)
        shutil.copytree(template, work, symlinks=True)
        if scenario.prepare:
            scenario.prepare(work)

    # --- one run ------------------------------------------------------------

    def command(self, scenario, work):
        save = os.path.join(work, "saves", "game.sav")
        if scenario.window_slots is not None:
            return [self.driver, save] + [str(s) for s in scenario.window_slots]
        return [self.charedit] + [
            save if a == "FILE" else os.path.join(work, "doc.json") if a == "DOC" else a for a in scenario.args]

    def run(self, scenario, work, log, inject=None):
        """Runs the scenario under strace. Returns (status, stderr, before):
        status the exit status, or -N when killed by signal N; before the
        save as it was when the run began to change it."""
        trace = ["strace", "-f", "-y", "-s", "0", "-e", "signal=none", "-o", log, "-e", "trace=" + ",".join(WRITE_CALLS + READ_CALLS)]
        if inject:
            trace += ["-e", "inject=" + inject]
        env = self.environment(work, scenario)
        save = os.path.join(work, "saves", "game.sav")
        window = scenario.window_slots is not None
        proc = subprocess.Popen(trace + ["--"] + self.command(scenario, work), env=env,
                                stdin=subprocess.PIPE if window else subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if scenario.window_slots is not None:
            # Another program changes the file while the window is open.
            if proc.stdout.readline() == b"loaded\n":
                with open(save, "r+b") as f:
                    content = f.read()
                    f.seek(0)
                    f.write(step_slot(content, OTHER_PROGRAM_SLOT, 3))
            before = read_or_none(save)
            try:
                proc.stdin.write(b"go\n")
                proc.stdin.flush()
            except BrokenPipeError:
                pass
        else:
            before = read_or_none(save)
        _, err = proc.communicate()
        return proc.returncode, err.decode("utf-8", "replace"), before

    # --- the calls of a run -------------------------------------------------

    def write_side_calls(self, log, work):
        """The calls in log that change something under work, and those on
        its files past the point of no return, as (syscall, its occurrence
        number among the syscall's calls, description, whether it changes)."""
        counts = {}
        written = {}  # pid -> descriptors open for writing
        found = []
        pids = set()
        past = False
        for line in open(log, encoding="utf-8", errors="replace"):
            m = re.match(r"^(\d+)\s+([a-z0-9_]+)\((.*)$", line)
            if not m:
                continue
            pid, call, rest = m.group(1), m.group(2), m.group(3)
            pids.add(pid)
            counts[(pid, call)] = counts.get((pid, call), 0) + 1
            n = counts[(pid, call)]
            fds = written.setdefault(pid, set())
            changes = False
            if call not in WRITE_CALLS:
                changes = False
            elif call in OPEN_CALLS:
                ret = re.search(r"= (\d+)<", rest)
                if WRITING_FLAGS.search(rest) and work in rest:
                    changes = True
                    if ret:
                        fds.add(ret.group(1))
            elif call == "close":
                fd = re.match(r"(\d+)", rest)
                if fd and fd.group(1) in fds:
                    fds.discard(fd.group(1))
                    changes = True
            elif call in FD_CALLS:
                changes = work in rest.split(",")[0] or (call == "copy_file_range" and work in rest)
            else:
                changes = work in rest or call in ("fsync", "fdatasync", "syncfs")
            if changes or (past and call in READ_CALLS and work in rest):
                found.append((pid, call, n, self.describe(call, rest, work), changes))
            past = past or bool(NO_RETURN.match(call + "(" + rest))
        if len(pids) > 1:
            raise RuntimeError("more than one process: occurrences would not be counted per process")
        return [(call, n, text, changes) for _, call, n, text, changes in found]

    @staticmethod
    def describe(call, rest, work):
        """The call's target, short: its paths relative to the work folder."""
        args = rest.rsplit(") = ", 1)[0]
        names = re.findall(r"<([^>]*)>|\"([^\"]*)\"", args)
        parts = []
        for decorated, quoted in names:
            text = decorated or quoted
            if not text:
                continue
            text = text.replace(work + "/", "").replace(work, ".")
            text = re.sub(r"state/charedit/backups/[^/]+", "B", text)
            parts.append(RANDOM_PARTS.sub(lambda m: (m.group(1) or "") + ("X" * 6 if m.group(1) else "STAMP"), text))
        flags = re.search(r"(O_[A-Z_|]+)", args)
        text = " ".join(dict.fromkeys(parts))
        if call in OPEN_CALLS and flags:
            text += " " + "|".join(f for f in flags.group(1).split("|") if f in ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_EXCL", "O_TMPFILE"))
        return text

    # --- the checks -----------------------------------------------------------

    def check(self, scenario, status, message, before, intended, start_backups, work, extra_ok):
        """Returns (outcome, failure): outcome one short word, failure "" or why."""
        save = os.path.join(work, "saves", "game.sav")
        now = read_or_none(save)
        killed = status < 0
        problems = []
        if now == before:
            state = "before"
        elif now == intended:
            state = "intended"
        else:
            state = "damaged"
            problems.append("the save is neither as before nor as intended (%s bytes)"
                            % (None if now is None else len(now)))
        if scenario.prepare is hard_linked and now is not None:
            if read_or_none(os.path.join(work, "saves", "other.sav")) != now:
                problems.append("the hard links no longer share the file")
        lines = [l for l in message.splitlines() if l]
        if any(not l.startswith("charedit: ") for l in lines):
            problems.append("a message line does not start with 'charedit: '")

        folder = backup_folder(work)
        backups_now = snapshot(folder)
        beside = sorted(os.listdir(os.path.join(work, "saves")))

        # Every backup that existed is still there, whole; pruning only after
        # a save that reached the file, and only the oldest.
        missing = [n for n in start_backups if BACKUP_NAME.match(n) and backups_now.get(n) != start_backups[n]]
        if missing:
            pruned_ok = (scenario.count is not None and state == "intended"
                         and missing == sorted(n for n in start_backups if BACKUP_NAME.match(n))[:len(missing)])
            if not pruned_ok:
                problems.append("kept backups lost or changed: " + ", ".join(missing))
        new_backups = {n: c for n, c in backups_now.items() if BACKUP_NAME.match(n) and n not in start_backups}
        unsaved = {n: c for n, c in backups_now.items() if UNSAVED_NAME.match(n) and n not in start_backups}

        if killed:
            if status != -9:
                problems.append("ended by signal %d, not by the kill" % -status)
        elif state == "before":
            if status in (0,):
                problems.append("status 0, but the file was not changed")
            elif status != EXIT_FAILED:
                problems.append("status %d for a save that changed nothing" % status)
            if not lines:
                problems.append("the failure says nothing")
            if DAMAGED_WORDS.search(message):
                problems.append("the message says damaged of a file that is as before")
            if new_backups:
                problems.append("a failed save left a new backup: " + ", ".join(sorted(new_backups)))
        elif state == "intended":
            if status == EXIT_FAILED or status == EXIT_USAGE or status >= SIGNAL_BASE:
                problems.append("status %d, though the file holds the new values" % status)
            elif status != 0 and not IN_PLACE_WORDS.search(message):
                problems.append("status %d without saying that the new values are in place" % status)
        if state == "intended" and before is not None:
            holders = [n for n, c in backups_now.items() if BACKUP_NAME.match(n) and c == before]
            if not holders and not NO_BACKUP_WORDS.search(message):
                problems.append("the version replaced is in no backup, and no message says so")
        if scenario.window_slots is not None and not killed and status != 0 and state != "intended":
            if not unsaved and "--set" not in message:
                problems.append("the window's edits were neither saved nor kept")

        # Leftovers: only those the README lists, and only where they may be.
        for name in beside:
            if name in ("game.sav", "other.sav", SEEDED_LEFTOVER):
                continue
            if BESIDE_LEFTOVER.match(name):
                if name in message:
                    problems.append("a file the message names as kept (%s) has a leftover's name, which a later save removes" % name)
                elif not killed and not extra_ok:
                    problems.append("a temporary file was left beside the save: " + name)
            elif KEPT_BESIDE.match(name):
                if name not in message:
                    problems.append("a file was kept beside the save unsaid: " + name)
            else:
                problems.append("an unexpected file beside the save: " + name)
        for name in backups_now:
            if name in start_backups or BACKUP_NAME.match(name) or name == SIDECAR:
                continue
            if (UNSAVED_NAME.match(name) or UNSAVED_RECORD_NAME.match(name)) and scenario.window_slots is not None:
                continue
            if BACKUP_LEFTOVER.match(name) and (killed or extra_ok):
                continue
            problems.append("an unexpected file in the backup folder: " + name)
        if state == "damaged" and "--restore" not in message:
            problems.append("the message gives no command that mends it")

        outcome = "%s/%s" % (state, "kill" if killed else status)
        return outcome, "; ".join(problems)

    # --- a scenario -----------------------------------------------------------

    def scenario(self, scenario):
        work = os.path.join(self.base, scenario.name)
        template = self.make_start(scenario, work)
        log = os.path.join(self.base, scenario.name + ".log")
        self.fresh(scenario, template, work)
        start_backups = snapshot(backup_folder(work))
        status, message, _ = self.run(scenario, work, log)
        intended = read_or_none(os.path.join(work, "saves", "game.sav"))
        if status != 0:
            raise RuntimeError("%s: the unbroken run failed (%d): %s" % (scenario.name, status, message.strip()))
        calls = self.write_side_calls(log, work)
        if not calls:
            raise RuntimeError("%s: no call that changes a file was seen" % scenario.name)
        for call, n, text, changes in calls:
            outcomes = {}
            for fault, how in FAULTS:
                if fault == "ENOSPC" and call not in NO_SPACE_CALLS:
                    continue
                if not changes and fault not in AFTER_FAULTS:
                    continue
                self.fresh(scenario, template, work)
                status, message, before = self.run(scenario, work, log, "%s:%s:when=%d" % (call, how, n))
                landed = self.landed(log, call, n, fault)
                # A temporary file whose removal was the failing call stays.
                extra_ok = call in ("unlink", "unlinkat") and not fault == "KILL"
                outcome, failure = self.check(scenario, status, message, before, intended, start_backups, work,
                                              extra_ok)
                if not landed:
                    failure = "the fault did not land on this call (the run took another course)"
                outcomes[fault] = (outcome, failure, message.strip())
            self.rows.append((scenario.name, "%s#%d" % (call, n), text, outcomes))
            self.print_row(self.rows[-1])

    @staticmethod
    def landed(log, call, n, fault):
        """Whether the nth call of call was the one that failed or was killed at."""
        seen = 0
        for line in open(log, encoding="utf-8", errors="replace"):
            m = re.match(r"^\d+\s+([a-z0-9_]+)\(", line)
            if m and m.group(1) == call:
                seen += 1
                if seen == n:
                    return "(INJECTED)" in line if fault != "KILL" else True
        return False

    # --- the table ------------------------------------------------------------

    @staticmethod
    def print_row(row):
        name, call, text, outcomes = row
        cells = []
        for fault, _ in FAULTS:
            if fault in outcomes:
                outcome, failure, _ = outcomes[fault]
                cells.append("%-6s %-16s" % (fault, ("FAIL " if failure else "") + outcome))
            else:
                cells.append("%-6s %-16s" % (fault, "-"))
        failed = any(o[1] for o in outcomes.values())
        print("%s %-17s %-16s %-44s %s" % ("FAIL" if failed else "  ok", name, call, text[:44], "  ".join(cells)),
              flush=True)

    def report(self):
        failures = [(r[0], r[1], r[2], f, o) for r in self.rows for f, o in r[3].items() if o[1]]
        runs = sum(len(r[3]) for r in self.rows)
        print()
        print("crashtest: %d calls, %d runs, %d failed" % (len(self.rows), runs, len(failures)))
        for name, call, text, fault, (outcome, failure, message) in failures:
            print("FAIL %s %s (%s) %s: %s: %s" % (name, call, text, fault, outcome, failure))
            if message:
                print("     said: " + message.replace("\n", "\n           "))
        return 1 if failures else 0


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    if shutil.which("strace") is None:
        print("crashtest: strace is missing (scripts/install-deps installs it)", file=sys.stderr)
        return 2
    harness = Harness(argv[1])
    chosen = [s for s in SCENARIOS if len(argv) == 2 or s.name in argv[2:]]
    try:
        for scenario in chosen:
            harness.scenario(scenario)
        return harness.report()
    except (RuntimeError, subprocess.CalledProcessError, AssertionError) as error:
        print("crashtest: %s" % error, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(harness.base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
