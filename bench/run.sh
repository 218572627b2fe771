#!/usr/bin/env bash
# Measures charedit against baselines built and measured in the same run and
# prints one line per figure, then "bench: N passed, M failed". Each figure
# is the median of several runs, program and baseline taking turns (or, for
# idle CPU, open side by side), so a noisy machine slows both alike. Exits 1
# when a goal is missed.
# Usage: run.sh BUILD_DIR   (BENCH_RUNS, BENCH_STARTUP_RUNS, BENCH_SAVE_RUNS
# change the counts; BENCH_ONLY picks groups, see the end)
set -euo pipefail

BUILD=$(cd "$1" && pwd)
RUNS=${BENCH_RUNS:-7}                  # idle spans of the three programs: 10 s each
STARTUP_RUNS=${BENCH_STARTUP_RUNS:-41} # start-ups and saves are short, and
SAVE_RUNS=${BENCH_SAVE_RUNS:-15}       # more of them steady the medians
SHOW_RUNS=${BENCH_SHOW_RUNS:-21}       # rounds of SHOW_BATCH runs of each program
SHOW_BATCH=20
SETTLE_S=1                             # after the map, before idle time counts
IDLE_S=10
TITLE="VELDIX - ORPEL"
BARE_CLICK_TITLE="bare click"          # bench/bare_click's window
BARE_CLICK_AT=(400 0)                  # beside the editor's, which opens at 0,0
SAMPLE_SIZE=17408                      # bytes of build/make_sample's save
MIB=$((1024 * 1024))
PLUS_0=(245 115)                       # the first "+" in the window
STR_ROW=(22 82 180 10)                 # x y w h of the first list's STR row
# The window's threads in the order they start: the main one, the X
# thread (Allegro's system start), the timer thread (its timer start).
THREAD_NAMES=(main X timer)

# figure         goal
GOAL_STARTUP=1.10
GOAL_PEAK_RSS=1.35      # a C++ program with its run-time against a C one
GOAL_IDLE_WAKEUPS=10    # per second, all threads
GOAL_IDLE_CPU=0.05      # % of one core
GOAL_IDLE_VS_DEBIAN=0.10  # of the bare program on Debian's shared Allegro
QUICK_CLICKS=50         # press and release sent together, each must count
QUICK_CLICK_PAUSE_S=0.1
LATENCY_CLICKS=25       # clicks on the first "+", each timed to its drawing
GOAL_LATENCY_MEAN=10    # ms, idle
GOAL_LATENCY_MAX=20     # ms, idle
BUSY_LATENCY_CLICKS=100 # the same, every core busy, all at normal priority,
BUSY_LATENCY_ROUNDS=10  # in turns with the bare window's as many clicks
GOAL_BUSY_LATENCY_P99=20  # ms
GOAL_SAVE=1.5
GOAL_SAVE_RSS_KIB=1024  # KiB more for a 64 MiB save than for a small one
GOAL_SHOW=1.5

# A run of the small saves times several in a row: one fsync waits for the
# disk in steps of a few milliseconds, and the mean of a few smooths them.
# size label  bytes             saves per run
SAVE_SIZES=(
    "17KiB     $SAMPLE_SIZE       10"
    "1MiB      $MIB               10"
    "64MiB     $((64 * MIB))      1"
)

# The save with its backup against the plain loop making the same two
# durable copies (bench/plain_save.c with a backup folder), each keeping the
# newest 10 copies: on a disk where writing new places costs more than
# rewriting freed ones, keeping one would flatter the baseline.
# size label  bytes             saves per run
BACKUP_SAVE_SIZES=(
    "17KiB     $SAMPLE_SIZE       10"
    "64MiB     $((64 * MIB))      1"
)

# The display and the programs measured run ahead of the machine's other
# work: at real-time priority where that is allowed (as root), else at a
# raised one (the idle spans and the click-to-draw clicks always at the
# raised one). On a busy machine other work otherwise spreads start-ups over
# several milliseconds, which a 10 % goal cannot see through. Both sides get
# the same; all of them sleep most of the time and every run is bounded. The
# idle spans only get the raised priority: real-time tasks sleep without
# timer slack, which changes the very figure measured.
RAISED=""
nice -n -15 true 2>/dev/null && RAISED="nice -n -15"
REALTIME=$RAISED
chrt -f 10 true 2>/dev/null && REALTIME="chrt -f 10"

# fsync must reach a real disk, so the files live beside the build, not in /tmp.
WORK=$(mktemp -d "$BUILD/bench-XXXXXX")
# The editor keeps backups of its saves: in this run's folder, not the home.
export XDG_STATE_HOME="$WORK/state"
XVFB_PID=""
cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"

start_display() {
    # -noreset: a server that resets when its last client leaves refuses the
    # next one for a moment, and every run here is a last client.
    $REALTIME Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp -noreset \
        >"$WORK/display" 2>"$WORK/xvfb.log" &
    XVFB_PID=$!
    for _ in $(seq 200); do
        [ -s "$WORK/display" ] && break
        sleep 0.05
    done
    [ -s "$WORK/display" ] || die "Xvfb did not start: $(cat "$WORK/xvfb.log")"
    export DISPLAY=":$(head -n1 "$WORK/display")"
    # The editor never shows a desktop dialog here; keep GTK quiet if it starts.
    export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
}

# Prints "NAME: VALUE KiB, baseline VALUE KiB, difference D KiB (goal <= G KiB) PASS|FAIL".
difference_figure() {  # difference_figure NAME VALUE BASELINE GOAL
    local line
    line=$(awk -v name="$1" -v v="$2" -v b="$3" -v goal="$4" 'BEGIN {
        d = v - b
        printf "%s: %d KiB, baseline %d KiB, difference %d KiB (goal <= %d KiB) %s\n",
               name, v, b, d, goal, (d <= goal ? "PASS" : "FAIL") }')
    record "$line"
}

# Runs map_watch on one program, or on several separated by "--"; prints
# "START_MS CPU_PERCENT HWM_KIB" for each.
watch_program() {  # watch_program IDLE_S PROGRAM [ARG...] [-- PROGRAM [ARG...]]
    local idle=$1 priority=$REALTIME
    shift
    [ "$idle" = 0 ] || priority=$RAISED
    $priority "$BUILD/bench/map_watch" "$TITLE" "$SETTLE_S" "$idle" "$@" 2>"$WORK/err" ||
        die "$1 could not be measured"
}

# The two programs of the window figures, each in its own folder (the
# editor writes its debug log beside itself).
prepare_window_programs() {
    mkdir -p "$WORK/bin"
    cp "$BUILD/charedit" "$BUILD/charedit-window.so" "$WORK/bin/"
    "$BUILD/make_sample" "$WORK/game.sav"
    [ "$(stat -c %s "$WORK/game.sav")" = "$SAMPLE_SIZE" ] || die "the sample save changed its size"
}
EDITOR=()
BARE=()
DEBIAN=()

# Prints "NAME: V UNIT, bare program B UNIT, Debian's library D UNIT; goal
# <= G UNIT and <= R x Debian's: ratio X PASS|FAIL".
idle_figure() {  # idle_figure NAME VALUE BARE DEBIAN UNIT GOAL
    local line
    line=$(awk -v name="$1" -v v="$2" -v b="$3" -v d="$4" -v unit="$5" -v goal="$6" \
               -v share="$GOAL_IDLE_VS_DEBIAN" 'BEGIN {
        r = d > 0 ? v / d : 1e9
        printf "%s: %.2f %s, bare program %.2f %s, Debian'"'"'s library %.2f %s; goal <= %s %s and <= %.2f x Debian'"'"'s: ratio %.3f %s\n",
               name, v, unit, b, unit, d, unit, goal, unit, share, r,
               (v <= goal && r <= share ? "PASS" : "FAIL") }')
    record "$line"
}

# Adds one idle span's per-thread lines (map_watch's MAP_WATCH_THREADS
# file) to $WORK/threads-PROGRAM-THREAD, one "WAKEUPS CPU" line per span.
collect_threads() {  # collect_threads PROGRAM_NAME_OF_INDEX_0 ...
    local names=("$@") index thread wake cpu
    while read -r index thread wake cpu; do
        echo "$wake $cpu" >>"$WORK/threads-${names[$index]}-$thread"
    done <"$WORK/threads"
}

# Prints one line per program: each thread's median wakeups and CPU.
thread_figures() {
    local program label thread file wake cpu line
    for program in editor bare debian; do
        case $program in
        editor) label="the editor" ;; bare) label="bare program" ;; debian) label="Debian's library" ;;
        esac
        line="idle-threads: $label:"
        for thread in 0 1 2 3 4 5 6 7; do
            file="$WORK/threads-$program-$thread"
            [ -f "$file" ] || continue
            wake=$(median $(cut -d' ' -f1 "$file"))
            cpu=$(median $(cut -d' ' -f2 "$file"))
            line+=" ${THREAD_NAMES[$thread]:-thread $((thread + 1))} $(printf '%.1f /s %.3f %%' "$wake" "$cpu"),"
        done
        echo "${line%,}"
    done
}

measure_window() {
    local cpu_editor=() cpu_bare=() cpu_debian=() rss_editor=() rss_bare=()
    local wake_editor=() wake_bare=() wake_debian=()
    local i e b d
    EDITOR=("$WORK/bin/charedit" "$WORK/game.sav")
    BARE=("$BUILD/bench/bare_dialog")
    DEBIAN=("$BUILD/bench/bare_dialog_debian")
    startup_medians watch_program
    # Idle spans: the editor, the bare program and the bare program on
    # Debian's Allegro open side by side over the same 10 s, so a change in
    # the machine's load meets all three; the order of their starts turns.
    local lines
    for i in $(seq "$RUNS"); do
        export MAP_WATCH_THREADS="$WORK/threads"
        case $((i % 3)) in
        1)  lines=$(watch_program "$IDLE_S" "${EDITOR[@]}" -- "${BARE[@]}" -- "${DEBIAN[@]}")
            collect_threads editor bare debian
            e=$(sed -n 1p <<<"$lines"); b=$(sed -n 2p <<<"$lines"); d=$(sed -n 3p <<<"$lines") ;;
        2)  lines=$(watch_program "$IDLE_S" "${BARE[@]}" -- "${DEBIAN[@]}" -- "${EDITOR[@]}")
            collect_threads bare debian editor
            b=$(sed -n 1p <<<"$lines"); d=$(sed -n 2p <<<"$lines"); e=$(sed -n 3p <<<"$lines") ;;
        *)  lines=$(watch_program "$IDLE_S" "${DEBIAN[@]}" -- "${EDITOR[@]}" -- "${BARE[@]}")
            collect_threads debian editor bare
            d=$(sed -n 1p <<<"$lines"); e=$(sed -n 2p <<<"$lines"); b=$(sed -n 3p <<<"$lines") ;;
        esac
        unset MAP_WATCH_THREADS
        read -r _ cpu rss wake <<<"$e"; cpu_editor+=("$cpu"); rss_editor+=("$rss"); wake_editor+=("$wake")
        read -r _ cpu rss wake <<<"$b"; cpu_bare+=("$cpu"); rss_bare+=("$rss"); wake_bare+=("$wake")
        read -r _ cpu rss wake <<<"$d"; cpu_debian+=("$cpu"); wake_debian+=("$wake")
    done
    ratio_figure "start-up" "$STARTUP_EDITOR" "$STARTUP_BARE" ms %.2f "$GOAL_STARTUP"
    idle_figure "idle-wakeups" "$(median "${wake_editor[@]}")" "$(median "${wake_bare[@]}")" \
        "$(median "${wake_debian[@]}")" /s "$GOAL_IDLE_WAKEUPS"
    idle_figure "idle-cpu" "$(median "${cpu_editor[@]}")" "$(median "${cpu_bare[@]}")" \
        "$(median "${cpu_debian[@]}")" "% of one core" "$GOAL_IDLE_CPU"
    thread_figures
    ratio_figure "peak-rss" "$(median "${rss_editor[@]}")" "$(median "${rss_bare[@]}")" \
        KiB %d "$GOAL_PEAK_RSS"
}

# Sends QUICK_CLICKS clicks, each press and release together, to the
# editor's first "+" and prints how many stepped STR (3 in the sample).
# Starts the editor on SAVE (through RUNNER, if given) and waits until its
# window takes input; sets pid and window in the caller's scope.
open_editor_window() {  # open_editor_window SAVE [RUNNER...]
    local save=$1
    shift
    "$@" "$WORK/bin/charedit" "$save" >/dev/null 2>"$WORK/err" &
    pid=$!
    window=$(wait_for_window "$TITLE") || { kill "$pid"; die "the editor showed no window"; }
    sleep 1.5
}

# Prints the id of the window titled TITLE, waiting up to 30 s (a busy
# machine starts programs slowly); fails when none came.
wait_for_window() {  # wait_for_window TITLE
    local window
    for _ in $(seq 300); do
        window=$(xdotool search --name "^$1\$" 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && { echo "$window"; return 0; }
        sleep 0.1
    done
    return 1
}

count_quick_clicks() {
    local save="$WORK/clicks.sav" pid window value steps=() i
    cp "$WORK/game.sav" "$save"
    open_editor_window "$save"
    for i in $(seq "$QUICK_CLICKS"); do steps+=(mousedown 1 mouseup 1 sleep "$QUICK_CLICK_PAUSE_S"); done
    xdotool mousemove --window "$window" 245 115 sleep 0.3 "${steps[@]}" sleep 0.5 \
        mousemove --window "$window" 5 5 sleep 0.2 key Escape
    wait "$pid" || die "the editor failed"
    value=$("$WORK/bin/charedit" --show --json "$save" |
            python3 -c 'import json, sys; print(json.load(sys.stdin)["values"][0]["value"])')
    echo $((value - 3))
}

# Quick clicks on a quiet machine, then with every core busy.
measure_quick_clicks() {
    local counted pids=() pid i
    counted=$(count_quick_clicks)
    record "quick-clicks: $counted of $QUICK_CLICKS (goal $QUICK_CLICKS) $([ "$counted" = "$QUICK_CLICKS" ] && echo PASS || echo FAIL)"
    for i in $(seq "$(nproc)"); do
        timeout 120 sh -c 'while :; do :; done' &
        pids+=($!)
    done
    counted=$(count_quick_clicks)
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    record "quick-clicks-busy: $counted of $QUICK_CLICKS with $(nproc) cores busy (goal $QUICK_CLICKS) $([ "$counted" = "$QUICK_CLICKS" ] && echo PASS || echo FAIL)"
}

# Opens the editor on a copy of the sample and prints click_latency's "MEAN_MS
# P99_MS MAX_MS" for CLICKS clicks on the first "+", each from an idle
# window. The editor and the clicks run through PRIORITY (empty: normal).
click_to_draw() {  # click_to_draw CLICKS [PRIORITY...]
    local save="$WORK/latency.sav" pid window figures clicks=$1
    shift
    cp "$WORK/game.sav" "$save"
    open_editor_window "$save" "$@"
    figures=$("$@" "$BUILD/bench/click_latency" "$TITLE" "$clicks" "${PLUS_0[@]}" "${STR_ROW[@]}" 2>>"$WORK/err") ||
        { kill "$pid"; die "click latency could not be measured"; }
    xdotool mousemove --window "$window" 5 5 sleep 0.2 key Escape
    wait "$pid" || die "the editor failed"
    echo "$figures"
}

# Prints "MEAN_MS P99_MS MAX_MS" of the click times in FILE, one a line (the
# nearest-rank 99th percentile, as click_latency gives it).
click_figures() {  # click_figures FILE
    sort -g "$1" | awk '{ v[NR] = $1; sum += $1 } END {
        rank = int((99 * NR + 99) / 100); if (rank < 1) rank = 1
        printf "%.2f %.2f %.2f\n", sum / NR, v[rank], v[NR] }'
}

# Clicks on the editor's first "+" and on bench/bare_click (a one-thread
# Xlib window that draws a count in the editor's first row at each press),
# both open side by side at normal priority, CLICKS each in
# BUSY_LATENCY_ROUNDS turns, so a change in the machine's load meets both
# alike. Prints the editor's "MEAN_MS P99_MS MAX_MS", then the bare
# window's.
click_to_draw_in_turns() {  # click_to_draw_in_turns CLICKS
    local save="$WORK/latency.sav" pid window bare_pid per_round=$(($1 / BUSY_LATENCY_ROUNDS)) round
    cp "$WORK/game.sav" "$save"
    rm -f "$WORK/times-editor" "$WORK/times-bare"
    open_editor_window "$save"
    "$BUILD/bench/bare_click" "$BARE_CLICK_TITLE" "${BARE_CLICK_AT[@]}" >/dev/null 2>>"$WORK/err" &
    bare_pid=$!
    wait_for_window "$BARE_CLICK_TITLE" >/dev/null || { kill "$pid" "$bare_pid"; die "bare_click showed no window"; }
    for round in $(seq "$BUSY_LATENCY_ROUNDS"); do
        "$BUILD/bench/click_latency" "$TITLE" "$per_round" "${PLUS_0[@]}" "${STR_ROW[@]}" \
            "$WORK/times-editor" >/dev/null 2>>"$WORK/err" &&
        "$BUILD/bench/click_latency" "$BARE_CLICK_TITLE" "$per_round" "${PLUS_0[@]}" "${STR_ROW[@]}" \
            "$WORK/times-bare" >/dev/null 2>>"$WORK/err" ||
            { kill "$pid" "$bare_pid"; die "click latency could not be measured (round $round)"; }
    done
    kill "$bare_pid"
    wait "$bare_pid" 2>/dev/null || true
    xdotool mousemove --window "$window" 5 5 sleep 0.2 key Escape
    wait "$pid" || die "the editor failed"
    echo "$(click_figures "$WORK/times-editor") $(click_figures "$WORK/times-bare")"
}

# Runs a busy loop on every core until stop_busy_cores; sets BUSY_PIDS.
start_busy_cores() {
    local i
    BUSY_PIDS=()
    for i in $(seq "$(nproc)"); do
        timeout 300 sh -c 'while :; do :; done' &
        BUSY_PIDS+=($!)
    done
}

stop_busy_cores() {
    local pid
    for pid in "${BUSY_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
}

# Click-to-draw on a quiet machine (goals), with every core busy at the
# raised priority of the idle spans (the window's own way from click to
# drawing: reported), and with every core busy while the editor and the
# clicks run at normal priority, as a desktop runs them (goal on the 99th
# percentile), beside a one-thread Xlib window clicked the same way under
# the same load (reported: what the machine allows). The display server
# runs as for every other figure.
measure_latency() {
    local mean p99 longest line figures bare_mean bare_p99 bare_longest
    # A figure that could not be measured ends the bench (die ends only
    # the command substitution it runs in).
    figures=$(click_to_draw "$LATENCY_CLICKS" $RAISED) || exit 1
    read -r mean p99 longest <<<"$figures"
    line=$(awk -v m="$mean" -v x="$longest" -v n="$LATENCY_CLICKS" -v gm="$GOAL_LATENCY_MEAN" -v gx="$GOAL_LATENCY_MAX" 'BEGIN {
        printf "click-to-draw: mean %.2f ms, max %.2f ms over %d clicks (goal mean <= %d ms, max <= %d ms) %s\n",
               m, x, n, gm, gx, (m <= gm && x <= gx ? "PASS" : "FAIL") }')
    record "$line"
    start_busy_cores
    figures=$(click_to_draw "$LATENCY_CLICKS" $RAISED) || { stop_busy_cores; exit 1; }
    read -r mean p99 longest <<<"$figures"
    printf 'click-to-draw-busy-raised: mean %.2f ms, p99 %.2f ms, max %.2f ms over %d clicks with %d cores busy, at %s (reported)\n' \
        "$mean" "$p99" "$longest" "$LATENCY_CLICKS" "$(nproc)" "${RAISED:-normal priority}"
    figures=$(click_to_draw_in_turns "$BUSY_LATENCY_CLICKS") || { stop_busy_cores; exit 1; }
    stop_busy_cores
    read -r mean p99 longest bare_mean bare_p99 bare_longest <<<"$figures"
    line=$(awk -v m="$mean" -v p="$p99" -v x="$longest" -v n="$BUSY_LATENCY_CLICKS" -v c="$(nproc)" \
               -v goal="$GOAL_BUSY_LATENCY_P99" 'BEGIN {
        printf "click-to-draw-busy: mean %.2f ms, p99 %.2f ms, max %.2f ms over %d clicks with %d cores busy, at normal priority (goal p99 <= %d ms) %s\n",
               m, p, x, n, c, goal, (p <= goal ? "PASS" : "FAIL") }')
    record "$line"
    printf 'click-to-draw-busy-bare: mean %.2f ms, p99 %.2f ms, max %.2f ms over %d clicks with %d cores busy, a one-thread Xlib window at normal priority, in turns with the editor'"'"'s (reported)\n' \
        "$bare_mean" "$bare_p99" "$bare_longest" "$BUSY_LATENCY_CLICKS" "$(nproc)"
}

# Runs one save program on FILE COUNT times; prints "SECONDS_PER_SAVE HWM_KIB".
save_run() {  # save_run PROGRAM FILE COUNT [ARG]
    $REALTIME "$BUILD/bench/$1" "${@:2}" 2>"$WORK/err" || die "$1 could not save $2"
}

measure_saves() {
    local entry label size count i e b small_rss="" large_rss=""
    for entry in "${SAVE_SIZES[@]}"; do
        read -r label size count <<<"$entry"
        head -c "$size" /dev/urandom >"$WORK/plain-$label.sav"
        cp "$WORK/plain-$label.sav" "$WORK/editor-$label.sav"
        sync
        # One save each first: the programs and the file settle in the caches.
        save_run save_driver "$WORK/editor-$label.sav" 1 >/dev/null
        save_run plain_save "$WORK/plain-$label.sav" 1 >/dev/null
        local time_editor=() time_plain=() rss=()
        for i in $(seq "$SAVE_RUNS"); do
            if [ $((i % 2)) = 1 ]; then
                e=$(save_run save_driver "$WORK/editor-$label.sav" "$count")
                b=$(save_run plain_save "$WORK/plain-$label.sav" "$count")
            else
                b=$(save_run plain_save "$WORK/plain-$label.sav" "$count")
                e=$(save_run save_driver "$WORK/editor-$label.sav" "$count")
            fi
            time_editor+=("$(awk '{print $1 * 1000}' <<<"$e")")
            time_plain+=("$(awk '{print $1 * 1000}' <<<"$b")")
            rss+=("${e##* }")
        done
        ratio_figure "save-$label" "$(median "${time_editor[@]}")" "$(median "${time_plain[@]}")" \
            ms %.2f "$GOAL_SAVE"
        # The first size is the small save the 64 MiB one is held against.
        if [ -z "$small_rss" ]; then small_rss=$(median "${rss[@]}"); fi
        large_rss=$(median "${rss[@]}")
        rm -f "$WORK/plain-$label.sav" "$WORK/editor-$label.sav"
    done
    difference_figure "save-peak-rss-64MiB" "$large_rss" "$small_rss" "$GOAL_SAVE_RSS_KIB"
}

# Each save keeps a backup first: the editor's in its state folder
# ($XDG_STATE_HOME, beside the build), the plain loop's in a folder there.
measure_backup_saves() {
    local entry label size count i e b
    mkdir -p "$WORK/plain-backups"
    for entry in "${BACKUP_SAVE_SIZES[@]}"; do
        read -r label size count <<<"$entry"
        head -c "$size" /dev/urandom >"$WORK/plain-$label.sav"
        cp "$WORK/plain-$label.sav" "$WORK/editor-$label.sav"
        sync
        save_run save_driver "$WORK/editor-$label.sav" 1 --backup >/dev/null
        save_run plain_save "$WORK/plain-$label.sav" 1 "$WORK/plain-backups" >/dev/null
        local time_editor=() time_plain=()
        for i in $(seq "$SAVE_RUNS"); do
            if [ $((i % 2)) = 1 ]; then
                e=$(save_run save_driver "$WORK/editor-$label.sav" "$count" --backup)
                b=$(save_run plain_save "$WORK/plain-$label.sav" "$count" "$WORK/plain-backups")
            else
                b=$(save_run plain_save "$WORK/plain-$label.sav" "$count" "$WORK/plain-backups")
                e=$(save_run save_driver "$WORK/editor-$label.sav" "$count" --backup)
            fi
            time_editor+=("$(awk '{print $1 * 1000}' <<<"$e")")
            time_plain+=("$(awk '{print $1 * 1000}' <<<"$b")")
        done
        ratio_figure "save-with-backup-$label" "$(median "${time_editor[@]}")" "$(median "${time_plain[@]}")" \
            ms %.2f "$GOAL_SAVE"
        rm -f "$WORK/plain-$label.sav" "$WORK/editor-$label.sav" "$WORK/plain-backups/"backup.*
        rm -rf "$XDG_STATE_HOME/charedit/backups"
    done
}

# `charedit --show` on the sample save against bare_show, which reads the
# same bytes and prints the same number of lines: what the start-up of the
# program and its checks cost. No display: the mode needs none.
measure_show() {
    local i e b show_editor=() show_bare=()
    local editor=("$WORK/bin/charedit" --show "$WORK/game.sav")
    local bare=("$BUILD/bench/bare_show" "$WORK/game.sav")
    # The programs inherit the timer's environment: no DISPLAY.
    local timer=(env -u DISPLAY $REALTIME "$BUILD/bench/time_runs" "$SHOW_BATCH")
    "${timer[@]}" "${editor[@]}" >/dev/null 2>"$WORK/err" || die "charedit --show could not be measured"
    "${timer[@]}" "${bare[@]}" >/dev/null 2>"$WORK/err" || die "bare_show could not be measured"
    for i in $(seq "$SHOW_RUNS"); do
        if [ $((i % 2)) = 1 ]; then
            e=$("${timer[@]}" "${editor[@]}"); b=$("${timer[@]}" "${bare[@]}")
        else
            b=$("${timer[@]}" "${bare[@]}"); e=$("${timer[@]}" "${editor[@]}")
        fi
        show_editor+=("$e")
        show_bare+=("$b")
    done
    ratio_figure "show" "$(median "${show_editor[@]}")" "$(median "${show_bare[@]}")" ms %.3f "$GOAL_SHOW"
}

start_display
prepare_window_programs
echo "bench: load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores, start-ups and saves at ${REALTIME:-normal priority}; medians of $STARTUP_RUNS start-ups, $RUNS idle spans of ${IDLE_S} s, $SAVE_RUNS save runs per size"
# BENCH_ONLY="latency saves" measures only those groups (default: all).
for group in ${BENCH_ONLY:-window latency quick_clicks saves backup_saves show}; do
    "measure_$group"
done
echo "bench: $PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
