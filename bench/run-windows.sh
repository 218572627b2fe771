#!/usr/bin/env bash
# Measures the Windows program under Wine against the bare Allegro program
# (bench/bare_dialog.c) built on the same Windows library, side by side in
# one run, and prints one line per figure in the form of bench/run.sh, then
# "bench: N passed, M failed". Each program has its own Wine prefix and so
# its own Wine server, measured apart. Wine's threads are Linux threads, so
# the Linux build's watchers (map_watch, click_latency) measure them. Exits
# 1 when a goal is missed.
# Usage: run-windows.sh WIN_BUILD_DIR LINUX_BUILD_DIR   (BENCH_RUNS,
# BENCH_STARTUP_RUNS change the counts)
set -euo pipefail

WIN_BUILD=$(cd "$1" && pwd)
LINUX_BUILD=$(cd "$2" && pwd)
RUNS=${BENCH_RUNS:-3}                   # idle spans of the two programs, side by side
STARTUP_RUNS=${BENCH_STARTUP_RUNS:-9}   # each start of a Wine program takes seconds
SETTLE_S=20                             # after the map, before an idle span: the first
                                        # drawing takes 1-5 s under Wine, 15 s on a loaded machine
IDLE_S=10
TITLE="VELDIX - ORPEL"
PLUS_0=(245 115)                        # the first "+" in the window
STR_ROW=(22 82 180 10)                  # x y w h of the first list's STR row
INERT_SPOT=(5 5)                        # a click here changes nothing

# figure         goal
GOAL_STARTUP=1.25       # ratio to the bare program: the editor also reads and checks the save
GOAL_IDLE_WAKEUPS=10    # per second, the program's threads
GOAL_IDLE_CPU=0.05      # % of one core
LATENCY_CLICKS=25       # clicks on the first "+", each timed to its drawing
GOAL_LATENCY_MEAN=50    # ms: under Wine each drawing goes through Direct3D on llvmpipe
GOAL_LATENCY_MAX=100    # ms: an answer within a tenth of a second still feels immediate

WORK=$(mktemp -d "$WIN_BUILD/bench-XXXXXX")
XVFB_PID=""
SERVER_PIDS=()
cleanup() {
    local prefix
    for prefix in editor bare; do
        WINEPREFIX="$WORK/prefix-$prefix" wineserver -k 2>/dev/null || true
    done
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"

export LANG=en_US.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

start_display() {
    Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp -noreset >"$WORK/display" 2>"$WORK/xvfb.log" &
    XVFB_PID=$!
    for _ in $(seq 200); do
        [ -s "$WORK/display" ] && break
        sleep 0.05
    done
    [ -s "$WORK/display" ] || die "Xvfb did not start: $(cat "$WORK/xvfb.log")"
    export DISPLAY=":$(head -n1 "$WORK/display")"
}

# Prints the pid of the Wine server running for PREFIX: it works in a
# folder named after the prefix's device and inode.
server_of() {  # server_of PREFIX
    local dir pid
    dir="server-$(stat -c %D "$1")-$(printf '%x' "$(stat -c %i "$1")")"
    for pid in $(pgrep -x 'wineserver(64)?' || true); do
        [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$dir" ] && { echo "$pid"; return; }
    done
}

# One prefix per program, each kept by a persistent server whose process
# is measured beside its program.
prepare_prefixes() {
    local prefix pid
    for prefix in editor bare; do
        export WINEPREFIX="$WORK/prefix-$prefix"
        wineboot --init >"$WORK/wineboot.log" 2>&1 || die "wineboot: $(tail -n5 "$WORK/wineboot.log")"
        wineserver -w
        wineserver -p
        pid=""
        for _ in $(seq 100); do
            pid=$(server_of "$WINEPREFIX")
            [ -n "$pid" ] && break
            sleep 0.05
        done
        [ -n "$pid" ] || die "no Wine server for the $prefix prefix"
        SERVER_PIDS+=("$pid")
        unset WINEPREFIX
    done
}

prepare_programs() {
    mkdir -p "$WORK/editor" "$WORK/bare"
    cp "$WIN_BUILD/charedit.exe" "$WORK/editor/"
    cp "$WIN_BUILD/bench/bare_dialog.exe" "$WORK/bare/"
    "$LINUX_BUILD/make_sample" "$WORK/editor/game.sav"
}
EDITOR=(env WINEPREFIX="$WORK/prefix-editor" wine "$WORK/editor/charedit.exe" "$WORK/editor/game.sav")
BARE=(env WINEPREFIX="$WORK/prefix-bare" wine "$WORK/bare/bare_dialog.exe")

# Prints "NAME: V UNIT, bare program B UNIT; goal <= G UNIT PASS|FAIL".
idle_figure() {  # idle_figure NAME VALUE BARE UNIT GOAL
    record "$(awk -v name="$1" -v v="$2" -v b="$3" -v unit="$4" -v goal="$5" 'BEGIN {
        printf "%s: %.2f %s, bare program %.2f %s; goal <= %s %s %s\n",
               name, v, unit, b, unit, goal, unit, (v <= goal ? "PASS" : "FAIL") }')"
}

# Runs map_watch; prints "START_MS CPU_PERCENT HWM_KIB WAKEUPS" per program.
watch_programs() {  # watch_programs IDLE_S PROGRAM... [-- PROGRAM...]
    local idle=$1
    shift
    "$LINUX_BUILD/bench/map_watch" "$TITLE" "$([ "$idle" = 0 ] && echo 0 || echo "$SETTLE_S")" "$idle" "$@" \
        2>"$WORK/err" || die "$* could not be measured"
}

measure_startup() {
    startup_medians watch_programs
    ratio_figure "start-up" "$STARTUP_EDITOR" "$STARTUP_BARE" ms %.2f "$GOAL_STARTUP"
}

# Idle spans, both programs open side by side over the same IDLE_S, each
# after one click in its window; their Wine servers measured alongside.
measure_idle() {
    local cpu_editor=() cpu_bare=() wake_editor=() wake_bare=() server_editor=() server_bare=()
    local i lines e b order clicker
    for i in $(seq "$RUNS"); do
        # The click: once both windows are up, before the span (map_watch's
        # settling time), from a helper that waits for them.
        click_when_up &
        clicker=$!
        export MAP_WATCH_THREADS="$WORK/threads" MAP_WATCH_THREAD_NAMES="$WORK/names"
        export MAP_WATCH_OTHERS="${SERVER_PIDS[*]}" MAP_WATCH_OTHERS_FILE="$WORK/servers"
        if [ $((i % 2)) = 1 ]; then
            lines=$(watch_programs "$IDLE_S" "${EDITOR[@]}" -- "${BARE[@]}")
            order=(editor bare)
            e=$(sed -n 1p <<<"$lines"); b=$(sed -n 2p <<<"$lines")
        else
            lines=$(watch_programs "$IDLE_S" "${BARE[@]}" -- "${EDITOR[@]}")
            order=(bare editor)
            b=$(sed -n 1p <<<"$lines"); e=$(sed -n 2p <<<"$lines")
        fi
        unset MAP_WATCH_THREADS MAP_WATCH_THREAD_NAMES MAP_WATCH_OTHERS MAP_WATCH_OTHERS_FILE
        wait "$clicker" || true
        collect_threads "${order[@]}"
        read -r _ cpu _ wake <<<"$e"; cpu_editor+=("$cpu"); wake_editor+=("$wake")
        read -r _ cpu _ wake <<<"$b"; cpu_bare+=("$cpu"); wake_bare+=("$wake")
        # the servers in the order of the prefixes: editor, bare
        server_editor+=("$(sed -n 1p "$WORK/servers" | cut -d' ' -f2-)")
        server_bare+=("$(sed -n 2p "$WORK/servers" | cut -d' ' -f2-)")
    done
    idle_figure "idle-wakeups" "$(median "${wake_editor[@]}")" "$(median "${wake_bare[@]}")" /s "$GOAL_IDLE_WAKEUPS"
    idle_figure "idle-cpu" "$(median "${cpu_editor[@]}")" "$(median "${cpu_bare[@]}")" "% of one core" "$GOAL_IDLE_CPU"
    thread_figures
    server_figure server_editor server_bare
}

# Clicks once on an inert spot of each window titled TITLE once two are up.
click_when_up() {
    local ids=() id
    for _ in $(seq 300); do
        mapfile -t ids < <(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null || true)
        [ "${#ids[@]}" -ge 2 ] && break
        sleep 0.1
    done
    sleep 2
    for id in "${ids[@]}"; do
        xdotool mousemove --window "$id" "${INERT_SPOT[@]}" click 1 2>/dev/null || true
        sleep 0.3
    done
}

# Adds one span's per-thread lines to $WORK/threads-PROGRAM-THREAD ("WAKEUPS
# CPU" per span) and the thread's name to $WORK/name-PROGRAM-THREAD.
collect_threads() {  # collect_threads PROGRAM_OF_INDEX_0 PROGRAM_OF_INDEX_1
    local names=("$@") index thread wake cpu name
    while read -r index thread wake cpu; do
        echo "$wake $cpu" >>"$WORK/threads-${names[$index]}-$thread"
    done <"$WORK/threads"
    while read -r index thread name; do
        echo "$name" >"$WORK/name-${names[$index]}-$thread"
    done <"$WORK/names"
}

# One line per program: each thread's median wakeups and CPU, by start order.
thread_figures() {
    local program label thread file wake cpu line
    for program in editor bare; do
        case $program in editor) label="the editor" ;; bare) label="bare program" ;; esac
        line="idle-threads: $label:"
        for thread in $(seq 0 15); do
            file="$WORK/threads-$program-$thread"
            [ -f "$file" ] || continue
            wake=$(median $(cut -d' ' -f1 "$file"))
            cpu=$(median $(cut -d' ' -f2 "$file"))
            line+=" $((thread + 1)) $(cat "$WORK/name-$program-$thread") $(printf '%.1f /s %.3f %%' "$wake" "$cpu"),"
        done
        echo "${line%,}"
    done
}

# Wine's server of each program, reported (another process: no goal).
server_figure() {  # server_figure EDITOR_ARRAY BARE_ARRAY
    local -n editor_spans=$1 bare_spans=$2
    local ew ec bw bc
    ew=$(median $(printf '%s\n' "${editor_spans[@]}" | cut -d' ' -f1))
    ec=$(median $(printf '%s\n' "${editor_spans[@]}" | cut -d' ' -f2))
    bw=$(median $(printf '%s\n' "${bare_spans[@]}" | cut -d' ' -f1))
    bc=$(median $(printf '%s\n' "${bare_spans[@]}" | cut -d' ' -f2))
    printf "idle-wine-server: the editor's %.1f /s %.3f %% of one core, the bare program's %.1f /s %.3f %% (reported)\n" \
        "$ew" "$ec" "$bw" "$bc"
}

# Clicks on the editor's first "+", each timed from the click to its
# drawing (click_latency), the editor idle before each.
measure_latency() {
    local pid window figures mean p99 longest
    cp "$WORK/editor/game.sav" "$WORK/editor/latency.sav"
    WINEPREFIX="$WORK/prefix-editor" wine "$WORK/editor/charedit.exe" "$WORK/editor/latency.sav" >/dev/null 2>"$WORK/err" &
    pid=$!
    window=""
    for _ in $(seq 300); do
        window=$(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { kill "$pid"; die "the editor showed no window"; }
    sleep "$SETTLE_S"
    # A click not drawn within click_latency's limit is a missed goal, not
    # a broken run.
    if ! figures=$("$LINUX_BUILD/bench/click_latency" "$TITLE" "$LATENCY_CLICKS" "${PLUS_0[@]}" "${STR_ROW[@]}" 2>"$WORK/latency-err"); then
        record "click-to-draw: $(sed 's/^click_latency: //' "$WORK/latency-err") (goal mean <= $GOAL_LATENCY_MEAN ms, max <= $GOAL_LATENCY_MAX ms) FAIL"
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return
    fi
    xdotool mousemove --window "$window" "${INERT_SPOT[@]}" sleep 0.2 key Escape
    wait "$pid" || die "the editor failed"
    read -r mean p99 longest <<<"$figures"
    record "$(awk -v m="$mean" -v x="$longest" -v n="$LATENCY_CLICKS" -v gm="$GOAL_LATENCY_MEAN" -v gx="$GOAL_LATENCY_MAX" 'BEGIN {
        printf "click-to-draw: mean %.2f ms, max %.2f ms over %d clicks (goal mean <= %d ms, max <= %d ms) %s\n",
               m, x, n, gm, gx, (m <= gm && x <= gx ? "PASS" : "FAIL") }')"
}

start_display
prepare_programs
prepare_prefixes
echo "bench-windows: load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores, $(wine --version); medians of $STARTUP_RUNS start-ups, $RUNS idle spans of ${IDLE_S} s"
for group in ${BENCH_ONLY:-startup idle latency}; do
    "measure_$group"
done
echo "bench: $PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
