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

# Every core busy with a process of its own while the clicks arrive.
stop_load() {
    local pid
    for pid in "${LOAD_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
}
case_quick_clicks_all_count_on_busy_cores() {
    local i
    for i in $(seq "$(nproc)"); do
        timeout 120 sh -c 'while :; do :; done' &
        LOAD_PIDS+=($!)
    done
    trap 'stop_load; cleanup' EXIT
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

start_display
prepare
"case_$CASE"
echo "PASS: $CASE"
