#!/usr/bin/env bash
# End-to-end tests of the idle window: once nothing happens every thread
# sleeps without a timeout, and it still answers the next click and key;
# an uncovered window is drawn without waiting for the pointer.
# Usage: idle_window.sh BUILD_DIR SOURCE_DIR CASE
source "$(dirname "$0")/lib.sh" "$1" "$2"
CASE=$3

STILL_S=2          # stillness before each look at the threads
SETTLE_TRIES=50    # looks at the threads, 0.2 s apart, before giving up
WINDOW_GEOMETRY=360x330+0+0
NOT_BLACK=0.2      # mean brightness of the window's pixels (0 to 1)

# syscall    number  argument that holds the timeout, and "none"
# poll       7       3rd, -1 as an int
# ppoll      271     3rd, a NULL pointer
# futex      202     4th, a NULL pointer
untimed_sleep() {  # untimed_sleep "NR ARG1 ARG2 ARG3 ARG4 ...": 0 when it waits for good
    local nr a1 a2 a3 a4
    read -r nr a1 a2 a3 a4 _ <<<"$1"
    case $nr in
    7) [ "$a3" = 0xffffffff ] ;;
    271) [ "$a3" = 0x0 ] ;;
    202) [ "$a4" = 0x0 ] ;;
    *) return 1 ;;
    esac
}

# Prints each thread's syscall line, for a failure's message.
threads_now() {
    local task
    for task in /proc/"$EDITOR_PID"/task/*; do
        echo "thread ${task##*/}: $(cat "$task/syscall" 2>/dev/null)"
    done
}

# Waits until every thread of the editor sleeps without a timeout: nothing
# is left that would wake it (no timer, no timed wait for input).
expect_threads_asleep_for_good() {
    local task all
    sleep "$STILL_S"
    for _ in $(seq "$SETTLE_TRIES"); do
        all=1
        for task in /proc/"$EDITOR_PID"/task/*; do
            untimed_sleep "$(cat "$task/syscall" 2>/dev/null)" || { all=0; break; }
        done
        [ "$all" = 1 ] && return 0
        sleep 0.2
    done
    fail "a thread still sleeps with a timeout or runs: $(threads_now | tr '\n' ';')"
}

# After each stretch of stillness, with every timer stopped, a click on the
# first list's row 0 (STR) selects it, the keypad's "+" steps it, a click on
# "+" steps it again and Esc saves: STR from 3 to 5.
case_still_window_sleeps_and_answers_click_and_key() {
    start_editor "$WORK/game.sav"
    editor_window
    xdotool mousemove --window "$EDITOR_WINDOW" "${FIRST_LIST_ROW_0[@]}"
    expect_threads_asleep_for_good
    xdotool click 1
    expect_threads_asleep_for_good
    xdotool key KP_Add
    expect_threads_asleep_for_good
    xdotool mousemove --window "$EDITOR_WINDOW" "${PLUS_0[@]}"
    expect_threads_asleep_for_good
    xdotool click 1
    expect_threads_asleep_for_good
    xdotool key Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16201 3 5"
}

# Unmapped and mapped again with the pointer outside it, the window is
# drawn at once, not left black until the pointer enters.
case_uncovered_window_is_drawn() {
    local mean
    start_editor "$WORK/game.sav"
    editor_window
    xdotool mousemove 700 500
    expect_threads_asleep_for_good
    xdotool windowunmap --sync "$EDITOR_WINDOW"
    xdotool windowmap --sync "$EDITOR_WINDOW"
    sleep 1
    import -window root "$WORK/shot.png"
    mean=$(convert "$WORK/shot.png" -crop "$WINDOW_GEOMETRY" -format '%[fx:mean]' info:)
    awk -v m="$mean" -v least="$NOT_BLACK" 'BEGIN { exit !(m >= least) }' ||
        fail "the uncovered window stayed black (mean brightness $mean)"
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
}

# A program's own SIGTERM handler that only sets a flag: the signal ends the
# dialog's wait for input (the library's threads block it, so the main
# thread takes it) and the next pass sees the flag and closes the dialog.
case_signal_ends_the_idle_wait() {
    "$BUILD_DIR/signal_dialog" >"$WORK/stdout" 2>"$WORK/stderr" &
    EDITOR_PID=$!
    find_window "signal dialog" >/dev/null
    expect_threads_asleep_for_good
    kill -TERM "$EDITOR_PID"
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    [ "$(cat "$WORK/stdout")" = closed ] || fail "the dialog did not close: [$(cat "$WORK/stdout")]"
}

start_display
prepare
"case_$CASE"
echo "PASS: $CASE"
