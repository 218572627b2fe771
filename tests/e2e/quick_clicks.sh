#!/usr/bin/env bash
# End-to-end tests of clicks whose press and release arrive together: each
# must count once, however busy the machine.
# Usage: quick_clicks.sh BUILD_DIR SOURCE_DIR CASE
source "$(dirname "$0")/lib.sh" "$1" "$2"
CASE=$3

CLICKS=50
CLICK_PAUSE_S=0.1
LOAD_PIDS=()

# 50 quick clicks on the first "+" step STR (slot 0) from 3 to 53.
fifty_quick_clicks_step_str_by_fifty() {
    start_editor "$WORK/game.sav"
    editor_window
    quick_clicks "$EDITOR_WINDOW" "${PLUS_0[@]}" "$CLICKS" "$CLICK_PAUSE_S"
    sleep 0.5
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16201 3 65"
}

case_quick_clicks_all_count() {
    fifty_quick_clicks_step_str_by_fifty
}

# Every core busy with a busy loop of its own while the clicks arrive,
# until the test ends.
stop_load() {
    local pid
    for pid in "${LOAD_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
}
busy_cores() {
    local i
    for i in $(seq "$(nproc)"); do
        timeout 120 sh -c 'while :; do :; done' &
        LOAD_PIDS+=($!)
    done
    trap 'stop_load; cleanup' EXIT
}

case_quick_clicks_all_count_on_busy_cores() {
    busy_cores
    fifty_quick_clicks_step_str_by_fifty
}

# A quick click selects a row as a held one does: row 1 (DEX, 40) then "+".
case_quick_click_selects_row() {
    start_editor "$WORK/game.sav"
    editor_window
    quick_clicks "$EDITOR_WINDOW" "${FIRST_LIST_ROW_0[0]}" $((FIRST_LIST_ROW_0[1] + 8)) 1 0.3
    quick_clicks "$EDITOR_WINDOW" "${PLUS_0[@]}" 1 0.3
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16203 50 51"
}

# Bursts: all the clicks sent at once (xdotool click --delay 0), so presses
# arrive while the button still waits for the release of the one before.
# Each must count where it was made, and the ending that follows at once
# (the pointer moved off, or across "-") must wait for them.
MINUS_0=(285 115)
BURST_CLICKS=100

burst_then_end() {  # burst_then_end X Y COUNT ENDING(escape|f1|close|escape_over_minus) EXPECTED_CMP_LINE...
    local x=$1 y=$2 count=$3 ending=$4
    shift 4
    start_editor "$WORK/game.sav"
    editor_window
    xdotool mousemove --window "$EDITOR_WINDOW" "$x" "$y"; sleep 0.3
    xdotool click --repeat "$count" --delay 0 1
    case $ending in
    escape) key "$EDITOR_WINDOW" Escape ;;
    f1) key "$EDITOR_WINDOW" F1 ;;
    close) "$BUILD_DIR/close_window" "$EDITOR_WINDOW" ;;
    escape_over_minus) xdotool mousemove --window "$EDITOR_WINDOW" "${MINUS_0[@]}" key Escape ;;
    esac
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "$@"
}

# case                                      button      clicks           ending  STR's bytes (cmp -l, octal)
case_burst_on_plus_steps_by_each_then_esc()   { burst_then_end "${PLUS_0[@]}"  "$BURST_CLICKS" escape "16201 3 147"; }
case_burst_on_plus_steps_by_each_then_f1()    { burst_then_end "${PLUS_0[@]}"  "$BURST_CLICKS" f1     "16201 3 147"; }
case_burst_on_plus_steps_by_each_then_close() { burst_then_end "${PLUS_0[@]}"  "$BURST_CLICKS" close  "16201 3 147"; }
case_burst_on_plus_counts_there_not_over_minus() { burst_then_end "${PLUS_0[@]}" "$BURST_CLICKS" escape_over_minus "16201 3 147"; }
case_double_click_at_once_steps_twice()       { burst_then_end "${PLUS_0[@]}"  2               escape "16201 3 5"; }
case_burst_on_minus_steps_below_zero()        { burst_then_end "${MINUS_0[@]}" 10              escape "16201 3 371" "16202 0 377"; }

# A press held while the button waits for its release, then that release
# and a burst arriving together: the held click and each of the burst's
# count (3 + 1 + 10 = 14).
case_burst_after_held_press_counts_each() {
    start_editor "$WORK/game.sav"
    editor_window
    xdotool mousemove --window "$EDITOR_WINDOW" "${PLUS_0[@]}"; sleep 0.3
    xdotool mousedown 1 sleep 0.5 mouseup 1 click --repeat 10 --delay 0 1
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16201 3 16"
}

# A click on a row and a quick click on "+" arriving together: the second
# ends the list's wait for a double click and must count as a click of its
# own (DEX 40 -> 41).
case_quick_click_right_after_row_counts() {
    start_editor "$WORK/game.sav"
    editor_window
    xdotool mousemove --window "$EDITOR_WINDOW" "${FIRST_LIST_ROW_0[0]}" $((FIRST_LIST_ROW_0[1] + 8)) \
        mousedown 1 mouseup 1 mousemove --window "$EDITOR_WINDOW" "${PLUS_0[@]}" mousedown 1 mouseup 1
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16203 50 51"
}

# The first list's scroll bar dragged down and let go; then three quick
# clicks on the second list's "+": each counts, none is taken for more of
# the drag (FIREBOLT 7 -> 10).
case_clicks_after_scroll_bar_drag_count() {
    start_editor "$WORK/game.sav"
    editor_window
    xdotool mousemove --window "$EDITOR_WINDOW" 214 92 mousedown 1 sleep 0.2 \
        mousemove --window "$EDITOR_WINDOW" 214 145 sleep 0.3 mouseup 1
    sleep 1
    xdotool mousemove --window "$EDITOR_WINDOW" 245 195 click --repeat 3 --delay 0 1
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16281 7 12"
}

# The same with every core busy.
case_burst_on_plus_steps_by_each_on_busy_cores() { busy_cores; case_burst_on_plus_steps_by_each_then_esc; }
case_burst_on_plus_counts_there_on_busy_cores() { busy_cores; case_burst_on_plus_counts_there_not_over_minus; }
case_double_click_at_once_steps_twice_on_busy_cores() { busy_cores; case_double_click_at_once_steps_twice; }

start_display
prepare
"case_$CASE"
echo "PASS: $CASE"
