#!/usr/bin/env bash
# End-to-end: other programs at work on a save while charedit saves it. A
# game writing new versions, a link flipped, a size limit, a full disk: no
# version is lost, no value crosses into another file, and a failed in-place
# write leaves the file as it was.
# Usage: other_programs.sh BUILD_DIR SOURCE_DIR CASE
source "$(dirname "$0")/lib.sh" "$1" "$2"
CASE=$3
MOUNTED=""

# The mount made for the full-disk case goes before the work folder does.
trap '[ -n "$MOUNTED" ] && umount "$MOUNTED" 2>/dev/null; cleanup' EXIT

# The bytes of a synthetic save, for the Python steps below (imported from
# $WORK): SIZE bytes of a pattern whose name field and tail say TAG, with
# slot 0 at VALUE unless it is None.
cat >"$WORK/synthetic_save.py" <<'PY'
def save_bytes(size, tag, value=None):
    data = bytearray((i * 31 + 7) & 0xFF for i in range(size))
    data[15052:15066] = tag[:14].ljust(14, b' ')
    if value is not None:
        data[16200:16202] = (value & 0xFFFF).to_bytes(2, 'little')
    data[-len(tag):] = tag
    return bytes(data)
PY
export PYTHONPATH="$WORK"

# Writes a save of SIZE bytes whose name field and tail say TAG, with
# slot 0 at VALUE.
write_save() {  # write_save FILE SIZE TAG VALUE
    python3 - "$@" <<'PY'
import sys
from synthetic_save import save_bytes
path, size, tag, value = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode(), int(sys.argv[4])
open(path, 'wb').write(save_bytes(size, tag, value))
PY
}

# A game saving V1..V100 by write-and-rename, 5 to 40 ms apart, beside a
# loop of --set STR+=1: every version the game did not replace itself is
# at the name or in a backup, byte for byte.
case_game_writer_loses_no_version() {
    local save="$WORK/saves/game.sav" runs=0 failed=0 status
    mkdir -p "$WORK/saves"
    write_save "$save" 17408 V0 3
    export CHAREDIT_BACKUPS=1000
    python3 - "$save" "$WORK/game.log" <<'PY' &
import os, random, sys, time
from synthetic_save import save_bytes
path, log = sys.argv[1], open(sys.argv[2], 'w')
def version(i):
    return save_bytes(17408, b'V%d' % i)
previous = None
for i in range(1, 101):
    data = version(i)
    tmp = path + '.game-tmp'
    with open(tmp, 'wb') as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    # Whether the version this one replaces is still at the name as written.
    if previous is not None:
        try:
            held = open(path, 'rb').read() == previous
        except OSError:
            held = False
        log.write('%d %s\n' % (i - 1, 'replaced-by-game' if held else 'check'))
    os.rename(tmp, path)
    previous = data
    time.sleep(random.uniform(0.005, 0.040))
log.write('100 at-name\n')
log.close()
PY
    local game=$!
    while kill -0 "$game" 2>/dev/null; do
        status=0
        env -u DISPLAY "$WORK/bin/charedit" --set STR+=1 "$save" 2>>"$WORK/sets.err" || status=$?
        runs=$((runs + 1))
        [ "$status" = 0 ] || failed=$((failed + 1))
        [ "$status" -le 1 ] || fail "--set exited $status"
    done
    wait "$game" || fail "the game's writer failed"
    # Each version: replaced by the game itself, or findable.
    python3 - "$save" "$WORK/game.log" "$XDG_STATE_HOME" "$runs" "$failed" <<'PY' || fail "versions were lost"
import glob, sys
from synthetic_save import save_bytes
path, log, state, runs, failed = sys.argv[1:6]
def version(i):
    return save_bytes(17408, b'V%d' % i)
found = {open(path, 'rb').read()}
for backup in glob.glob(state + '/charedit/backups/*/game.sav.*'):
    found.add(open(backup, 'rb').read())
by_game = kept = lost = 0
for line in open(log):
    i, what = line.split()
    if what == 'replaced-by-game':
        by_game += 1
    elif version(int(i)) in found:
        kept += 1
    else:
        lost += 1
print('game writer: 100 versions written, %d replaced by the game itself, %d kept at the name or in a backup, '
      '%d lost; %s runs of --set, %s of them refused' % (by_game, kept, lost, runs, failed))
sys.exit(1 if lost else 0)
PY
    grep -v -e 'Another program replaced' -e 'keeps no backup' "$WORK/sets.err" | grep . &&
        fail "unexpected messages: $(head -3 "$WORK/sets.err")"
    return 0
}

# A game that saves in place (into the file itself, a version number in a
# value of the block and past it) at random moments against a loop of
# --set STR+=1, once replaced and once hard-linked (written in place): after
# the run under way at each write has ended, the version is at the name or
# kept (a backup, NAME.other-N). Prints the versions lost of 100.
game_in_place_loses_no_version() {  # game_in_place_loses_no_version linked|replaced
    mkdir -p "$WORK/saves"
    write_save "$WORK/saves/game.sav" 17408 V0 3
    [ "$1" = linked ] && ln "$WORK/saves/game.sav" "$WORK/saves/second-name.sav"
    CHAREDIT_BACKUPS=1000 python3 - "$WORK/bin/charedit" "$WORK/saves/game.sav" "$XDG_STATE_HOME" "$1" <<'PY' ||
import glob, os, random, struct, subprocess, sys, threading, time
charedit, path, state, how = sys.argv[1:5]
VERSIONS = 100
MARK_AT, SLOT_AT = 17000, 16200 + 2 * 5  # past the block, and slot 5 in it
SPREAD = 0.02                            # seconds: about one run of --set
env = dict(os.environ)
env.pop('DISPLAY', None)
runs = 0
done = threading.Condition()
stop = False
def set_loop():
    global runs
    while not stop:
        subprocess.run([charedit, '--set', 'STR+=1', path], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with done:
            runs += 1
            done.notify_all()
def version(data):
    tail = struct.unpack_from('<Q', data, MARK_AT)[0]
    slot = struct.unpack_from('<H', data, SLOT_AT)[0]
    return tail if slot == tail & 0xFFFF else min(tail, slot)
def kept(k):
    for f in glob.glob(state + '/charedit/backups/*/game.sav.*') + glob.glob(path + '.other-*'):
        if version(open(f, 'rb').read()) == k:
            return True
    return False
loop = threading.Thread(target=set_loop)
loop.start()
lost = 0
for k in range(1, VERSIONS + 1):
    time.sleep(random.uniform(0, SPREAD))
    data = bytearray(open(path, 'rb').read())
    struct.pack_into('<Q', data, MARK_AT, k)
    struct.pack_into('<H', data, SLOT_AT, k & 0xFFFF)
    fd = os.open(path, os.O_WRONLY)
    os.pwrite(fd, bytes(data), 0)
    os.close(fd)
    with done:
        seen = runs
        done.wait_for(lambda: runs >= seen + 2)
    if version(open(path, 'rb').read()) < k and not kept(k):
        lost += 1
stop = True
loop.join()
print('game writing in place (%s): %d of %d versions lost, %d runs of --set' % (how, lost, VERSIONS, runs))
sys.exit(1 if lost else 0)
PY
        fail "versions were lost"
}

case_in_place_game_loses_no_version() { game_in_place_loses_no_version replaced; }
case_in_place_game_loses_no_version_hard_linked() { game_in_place_loses_no_version linked; }

# A link flipped between t1.sav and t2.sav during a loop of --set STR+=1
# through it: each file keeps its own other values.
case_link_flip_crosses_no_values() {
    mkdir -p "$WORK/saves"
    write_save "$WORK/saves/t1.sav" 17408 FIRST 3
    write_save "$WORK/saves/t2.sav" 17408 SECOND 500
    ln -s t1.sav "$WORK/saves/link.sav"
    (
        while :; do
            ln -sfn t2.sav "$WORK/saves/.flip" && mv -T "$WORK/saves/.flip" "$WORK/saves/link.sav"
            ln -sfn t1.sav "$WORK/saves/.flip" && mv -T "$WORK/saves/.flip" "$WORK/saves/link.sav"
        done
    ) &
    local flipper=$! runs=0 end=$((SECONDS + 8))
    while [ $SECONDS -lt $end ]; do
        env -u DISPLAY "$WORK/bin/charedit" --no-backup --set STR+=1 "$WORK/saves/link.sav" 2>>"$WORK/sets.err" || true
        runs=$((runs + 1))
    done
    kill "$flipper"
    wait "$flipper" 2>/dev/null || true
    python3 - "$WORK/saves" "$runs" <<'PY' || fail "values crossed between the files"
import sys
from synthetic_save import save_bytes
folder, runs = sys.argv[1], sys.argv[2]
def expected(tag):
    return bytearray(save_bytes(17408, tag))
steps = []
for name, tag, start in (('t1.sav', b'FIRST', 3), ('t2.sav', b'SECOND', 500)):
    data = bytearray(open(folder + '/' + name, 'rb').read())
    want = expected(tag)
    value = int.from_bytes(data[16200:16202], 'little')
    data[16200:16202] = want[16200:16202]
    if data != want:
        print('%s holds bytes that are not its own' % name)
        sys.exit(1)
    steps.append(value - start)
print('link flip: %s runs of --set, %d steps in t1.sav and %d in t2.sav, no value crossed' % (runs, steps[0], steps[1]))
if steps[0] + steps[1] > int(runs):
    sys.exit(1)
PY
}

# A 17 408-byte save with a second name (so written in place) and a backup
# of a 60 000-byte version: the restore and a save fail under a size limit
# before a byte changes.
prepare_in_place() {  # prepare_in_place FOLDER
    write_save "$1/game.sav" 60000 LARGER 7
    charedit_cli --set STR=8 "$1/game.sav"
    [ "$STATUS" = 0 ] || fail "the first save exited $STATUS: $ERR"
    write_save "$1/small.sav" 17408 SMALL 9
    cat "$1/small.sav" >"$1/game.sav"  # the same file, now shorter
    ln "$1/game.sav" "$1/second-name.sav"
    cp "$1/game.sav" "$WORK/before.sav"
}

case_in_place_under_size_limit() {
    mkdir -p "$WORK/saves"
    prepare_in_place "$WORK/saves"
    STATUS=0
    (ulimit -f 40; exec env -u DISPLAY "$WORK/bin/charedit" --restore "$WORK/saves/game.sav") \
        >"$WORK/cli.out" 2>"$WORK/cli.err" || STATUS=$?
    [ "$STATUS" = 1 ] || fail "--restore under ulimit -f 40 exited $STATUS"
    cmp -s "$WORK/saves/game.sav" "$WORK/before.sav" || fail "the restore changed the file: $(stat -c %s "$WORK/saves/game.sav") bytes"
    grep -q "File too large; it was left as it was" "$WORK/cli.err" || fail "restore said: $(cat "$WORK/cli.err")"
    STATUS=0
    (ulimit -f 16; exec env -u DISPLAY "$WORK/bin/charedit" --no-backup --set STR+=1 "$WORK/saves/game.sav") \
        >"$WORK/cli.out" 2>"$WORK/cli.err" || STATUS=$?
    [ "$STATUS" = 1 ] || fail "--set under ulimit -f 16 exited $STATUS"
    cmp -s "$WORK/saves/game.sav" "$WORK/before.sav" || fail "the save changed the file"
    grep -q "left as it was" "$WORK/cli.err" || fail "save said: $(cat "$WORK/cli.err")"
}

case_in_place_on_full_file_system() {
    if [ "$(id -u)" != 0 ]; then
        echo "SKIP: mounting a small file system needs root"
        return 0
    fi
    mkdir -p "$WORK/small"
    mount -t tmpfs -o size=256k tmpfs "$WORK/small" || { echo "SKIP: cannot mount tmpfs"; return 0; }
    MOUNTED="$WORK/small"
    prepare_in_place "$WORK/small"
    # Fill what is left, so the restore's larger content cannot fit.
    dd if=/dev/zero of="$WORK/small/filler" bs=4k 2>/dev/null || true
    charedit_cli --restore "$WORK/small/game.sav"
    [ "$STATUS" = 1 ] || fail "--restore on a full file system exited $STATUS"
    cmp -s "$WORK/small/game.sav" "$WORK/before.sav" || fail "the restore changed the file"
    grep -q "No space left on device; it was left as it was" "$WORK/cli.err" || fail "restore said: $ERR"
    umount "$WORK/small" && MOUNTED=""
}

prepare
"case_$CASE"
echo "PASS: $CASE"
