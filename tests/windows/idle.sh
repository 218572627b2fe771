#!/usr/bin/env bash
# The Windows window idles asleep and still answers every input, under Wine:
# opened on the sample, clicked once and left alone, no thread of the
# program wakes for IDLE_S seconds; then a click, a key, a held key
# (autorepeat) and a burst of 100 clicks sent 0 ms apart are all answered,
# the burst in full; left alone again, it is asleep again (every timer that
# the input started has stopped). Esc saves, and the file shows each step.
#
# Usage: idle.sh WIN_BUILD_DIR LINUX_BUILD_DIR
# WIN_BUILD_DIR holds charedit.exe, LINUX_BUILD_DIR make_sample. Ends with
# "1 passed, 0 failed", or with a FAIL line and status 1.
#
# Every thread of the process counts, Wine's own too (the Direct3D command
# stream "wined3d_cs", the "llvmpipe-N" renderers, the GL driver's
# "charedi:disk$N"): they wake only to draw, so the rule holds for them as
# it is. Nothing is allowed beyond that (ALLOWED_WAKEUPS is 0). Wine's
# server, another process, wakes for the prefix's own programs and is not
# counted. The window is given time to finish drawing after input (slow
# under Wine on a loaded machine) before the span counts.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: idle.sh WIN_BUILD_DIR LINUX_BUILD_DIR" >&2; exit 2; }
WIN_BUILD=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$WIN_BUILD/charedit.exe" ] || { echo "no $WIN_BUILD/charedit.exe: run make windows" >&2; exit 2; }
# shellcheck source=../e2e/lib.sh
source "$SOURCE_DIR/tests/e2e/lib.sh" "$2" "$SOURCE_DIR"

IDLE_S=2               # the span no thread may wake in
ALLOWED_WAKEUPS=0      # over that span, all the program's threads together
ASLEEP_WAIT_S=900      # from the last input until asleep: each of the 100
                       # clicks redraws the whole dialog, 0.2-6 s under Wine
                       # (594 s for the burst at a load of 12 on 2 cores)
WINDOW_WAIT_S=60       # the window's first appearance and drawing, under load
ANSWER_WAIT_S=120      # an input's answer on the screen, and its drawing done
DRAWN_SPAN_S=1         # quiet this long: the drawing is done
BURST_CLICKS=100
HOLD_KEY_S=1.5         # a key held this long repeats
# Sample values (tests/support/sample_save.cpp): STR (slot 0, byte 16200
# from 0, first row of the first list) holds 3, DEX (slot 1, byte 16202,
# the second row) 40. "+" steps the list's selected row (STR at the start).
STR_OFFSET=16200
DEX_OFFSET=16202
STR_START=3
DEX_START=40
PLUS_LIST0=(245 115)
STR_ROW=(100 84)
DEX_ROW=(100 93)
INERT_SPOT=(5 5)

export LANG=en_US.UTF-8 WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

cleanup_wine() {
    wineserver -k 2>/dev/null || true
    cleanup
}
trap cleanup_wine EXIT

bounded() { timeout 20 "$@"; }

# Writes the window's pixels to FILE (xwd: import grabs the server).
capture() {  # capture WINDOW FILE
    bounded xwd -silent -id "$1" >"$WORK/capture.xwd" 2>/dev/null && convert "xwd:$WORK/capture.xwd" "$2"
}

same_image() {  # same_image A B
    [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = 0 ]
}

# Waits until the window shows the sample as docs/window.png; sets EDITOR_WINDOW.
wait_for_window() {
    local id="" waited=0
    while [ "$waited" -lt $((WINDOW_WAIT_S * 5)) ]; do
        id=$(bounded xdotool search --onlyvisible --name "^$WINDOW_TITLE\$" 2>/dev/null | head -n1 || true)
        if [ -n "$id" ] && capture "$id" "$WORK/window.png" && same_image "$WORK/window.png" "$SOURCE_DIR/docs/window.png"; then
            EDITOR_WINDOW=$id
            return
        fi
        sleep 0.2
        waited=$((waited + 1))
    done
    fail "the window never showed the sample as docs/window.png does"
}

# Total context switches of the program's threads so far, and per thread
# "TID NAME SWITCHES" in FILE.
thread_switches() {  # thread_switches FILE
    local task
    for task in /proc/"$EDITOR_PID"/task/*; do
        echo "${task##*/} $(tr ' ' _ <"$task/comm") $(awk '/ctxt_switches/ { s += $2 } END { print s }' "$task/status" 2>/dev/null)"
    done | sort -n >"$1"
}

# Waits until the program's threads have woken at most ALLOWED_WAKEUPS
# times over SPAN seconds, at most LIMIT seconds; returns 1 if they never
# did, with the last span's wake-ups in $WORK/woke.
quiet_for() {  # quiet_for SPAN LIMIT
    local start=$SECONDS total
    while :; do
        thread_switches "$WORK/before"
        sleep "$1"
        thread_switches "$WORK/after"
        join "$WORK/before" "$WORK/after" | awk '$5 > $3 { printf "%s (%s) %d times; ", $2, $1, $5 - $3 }' >"$WORK/woke"
        total=$(join "$WORK/before" "$WORK/after" | awk '{ s += $5 - $3 } END { print s + 0 }')
        [ "$total" -le "$ALLOWED_WAKEUPS" ] && return 0
        [ $((SECONDS - start)) -lt "$2" ] || return 1
    done
}

# Fails unless the window falls asleep within ASLEEP_WAIT_S of the last
# input (its drawing done, every timer the input started stopped) and no
# thread of the program wakes for IDLE_S seconds.
asleep() {  # asleep WHEN
    local start=$SECONDS
    quiet_for "$IDLE_S" "$ASLEEP_WAIT_S" || fail "$1, the window never slept for ${IDLE_S} s: $(cat "$WORK/woke")"
    echo "asleep $1: no wake-up for ${IDLE_S} s, $((SECONDS - start)) s after the input"
}

# Waits until the window differs from BEFORE.
changed() {  # changed WHAT BEFORE
    local waited=0
    while ! { capture "$EDITOR_WINDOW" "$WORK/now.png" && ! same_image "$WORK/now.png" "$2"; }; do
        [ "$waited" -lt $((ANSWER_WAIT_S * 5)) ] || fail "$1 was not answered on the screen"
        sleep 0.2
        waited=$((waited + 1))
    done
}

# Waits until the window differs from BEFORE, then until its drawing is
# done (the program quiet for a moment).
answered() {  # answered WHAT BEFORE
    changed "$@"
    quiet_for "$DRAWN_SPAN_S" "$ANSWER_WAIT_S" || fail "$1: the window kept drawing"
}

byte_at() {  # byte_at FILE OFFSET
    od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '
}

start_display
mkdir -p "$WORK/bin"
cp "$WIN_BUILD/charedit.exe" "$WORK/bin/"
"$BUILD_DIR/make_sample" "$WORK/game.sav"
cd "$WORK"
echo "creating the Wine prefix..."
wineboot --init >"$WORK/wineboot.log" 2>&1 || fail "wineboot: $(cat "$WORK/wineboot.log")"
wineserver -w
bounded xdotool mousemove 0 0

wine "$WORK/bin/charedit.exe" game.sav >"$WORK/stdout" 2>"$WORK/stderr" &
EDITOR_PID=$!
wait_for_window
bounded xdotool mousemove --window "$EDITOR_WINDOW" "${INERT_SPOT[@]}" click 1
asleep "after the first click"

# Each input is answered on the screen; the next waits until it is drawn.
capture "$EDITOR_WINDOW" "$WORK/before.png"
bounded xdotool mousemove --window "$EDITOR_WINDOW" "${PLUS_LIST0[@]}" sleep 0.3 click 1
answered "a click on +" "$WORK/before.png"

capture "$EDITOR_WINDOW" "$WORK/before.png"
bounded xdotool mousemove --window "$EDITOR_WINDOW" "${STR_ROW[@]}" sleep 0.3 key KP_Add
answered "KP_Add over the list" "$WORK/before.png"

capture "$EDITOR_WINDOW" "$WORK/before.png"
quick_clicks "$EDITOR_WINDOW" "${PLUS_LIST0[@]}" "$BURST_CLICKS" 0
changed "the burst of clicks" "$WORK/before.png"
# The pointer stays: the window reads where the pointer is as it reads the
# buttons, and a pointer moved at once could take presses not yet read along.
asleep "after $BURST_CLICKS quick clicks"

capture "$EDITOR_WINDOW" "$WORK/before.png"
bounded xdotool mousemove --window "$EDITOR_WINDOW" "${DEX_ROW[@]}" sleep 0.3 click 1
answered "a click on DEX's row" "$WORK/before.png"
capture "$EDITOR_WINDOW" "$WORK/before.png"
bounded xdotool keydown KP_Add sleep "$HOLD_KEY_S" keyup KP_Add
answered "KP_Add held" "$WORK/before.png"
bounded xdotool mousemove --window "$EDITOR_WINDOW" "${INERT_SPOT[@]}"
asleep "after a held key"

# Esc waits until every click has counted, then saves.
bounded xdotool key Escape
wait_editor
[ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
str=$(byte_at "$WORK/game.sav" "$STR_OFFSET")
dex=$(byte_at "$WORK/game.sav" "$DEX_OFFSET")
expected=$((STR_START + 2 + BURST_CLICKS))
[ "$str" = "$expected" ] || fail "STR is $str after a click, a key and $BURST_CLICKS quick clicks, expected $expected"
[ "$dex" -ge $((DEX_START + 2)) ] || fail "DEX is $dex after KP_Add held $HOLD_KEY_S s: the key did not repeat"
echo "STR $STR_START -> $str, DEX $DEX_START -> $dex (KP_Add held $HOLD_KEY_S s)"
echo "1 passed, 0 failed"
