#!/usr/bin/env bash
# End-to-end tests of the ways the window ends other than Esc: destroyed by
# another program, a closed pipe on its output, the display lost while it
# saves, an ending signal in each state of the window, Ctrl+Alt+End. Each
# ends with the edits saved or kept, without a crash or a hang.
# Usage: window_ends.sh BUILD_DIR SOURCE_DIR CASE
source "$(dirname "$0")/lib.sh" "$1" "$2"
CASE=$3
ulimit -c 0  # SIGQUIT's default action would leave a core

# The second BATTLE (entry #13, slot 16) holds 250; STR (entry #0) 3.
ENDING_SIGNALS=(TERM INT QUIT HUP)
# An ending signal must be acted on within 0.5 s; a run that waits for a
# release, a box or the lock takes seconds at least, so the check allows
# for a loaded machine and still tells the two apart.
SIGNAL_END_LIMIT_MS=3000
HOLDER=""

# Starts the editor as from a terminal (SIGINT and SIGQUIT not ignored, as
# a script's background job has them) and makes one edit.
open_and_edit() {
    env --default-signal=INT,QUIT "$WORK/bin/charedit" "$WORK/game.sav" >"$WORK/stdout" 2>"$WORK/stderr" &
    EDITOR_PID=$!
    editor_window
    edit_second_battle
}

# Sends SIG to the editor and waits for it to end; sets EDITOR_STATUS and
# ENDED_MS, the time from the signal to the end.
signal_editor() {  # signal_editor SIG
    local start
    start=$(date +%s%N)
    kill -"$1" "$EDITOR_PID"
    for _ in $(seq 1000); do
        kill -0 "$EDITOR_PID" 2>/dev/null || break
        sleep 0.01
    done
    ENDED_MS=$((($(date +%s%N) - start) / 1000000))
    wait_editor
}

# Another program destroys the window (as xdotool windowclose, a session
# manager): the editor saves as at its close button, exit status 0, with the
# pointer inside the window (its drawing then fails) and outside it.
destroyed_window_saves() {  # destroyed_window_saves POINTER_X POINTER_Y
    open_and_edit
    xdotool mousemove --window "$EDITOR_WINDOW" "$1" "$2"; sleep 0.3
    xdotool windowclose "$EDITOR_WINDOW"
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "the edit was not saved"
    grep -q "X Error\|BadDrawable\|BadWindow" "$WORK/stderr" && fail "an X error was reported: [$(cat "$WORK/stderr")]"
    no_temporary_left
}

case_destroyed_window_pointer_inside_saves() { destroyed_window_saves "${PLUS_0[@]}"; }
case_destroyed_window_pointer_outside_saves() { destroyed_window_saves 500 400; }

# A destroyed window whose save then fails: the edits are kept and the
# box says so; nothing waits on the window that is gone.
case_destroyed_window_failed_save_keeps_edits() {
    open_and_edit
    chmod a-w "$WORK/game.sav"
    xdotool windowclose "$EDITOR_WINDOW"
    answer_warning_box "Save of file failed."
    cmp "$WORK/original.sav" "$WORK/game.sav" || fail "the read-only file changed"
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$(kept_edits "$WORK/game.sav")" || fail "kept edits not listed or wrong"
}

# Standard output (and error) a pipe no one reads, the debug log unusable
# and no state folder for backups: F1 and the save's lines fail to be
# written, the editor goes on and saves.
case_closed_pipes_do_not_end_the_editor() {
    local err_to
    mkdir "$WORK/bin/Gdebug.txt"  # a folder where the log would be
    : >"$WORK/not-a-folder"
    for err_to in file pipe; do
        cp "$WORK/original.sav" "$WORK/game.sav"
        if [ "$err_to" = file ]; then
            XDG_STATE_HOME="$WORK/not-a-folder" "$WORK/bin/charedit" "$WORK/game.sav" \
                > >(exit 0) 2>"$WORK/stderr" &
        else
            XDG_STATE_HOME="$WORK/not-a-folder" "$WORK/bin/charedit" "$WORK/game.sav" \
                > >(exit 0) 2>&1 &
        fi
        EDITOR_PID=$!
        editor_window
        edit_second_battle
        key "$EDITOR_WINDOW" F1
        # The end box says what stderr said (no log, no backup); the
        # closed pipes must not end the program before it is answered.
        answer_end_box
        expected_file "$WORK/expected.sav" '#13=251'
        cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "stderr to a $err_to: the edit was not saved"
    done
    grep -q "no backup" "$WORK/stderr" || fail "the missing backup was not said: [$(cat "$WORK/stderr")]"
}

# The display is killed while the save waits for the lock another process
# holds: the save goes on once the lock is free, the program says nothing
# of the display, exits 0, and leaves no temporary file.
case_display_lost_while_save_waits_then_saves() {
    open_and_edit
    flock -o "$WORK/game.sav" sleep 3 &
    local holder=$!
    sleep 0.3
    key "$EDITOR_WINDOW" Escape
    find_window "$WINDOW_TITLE - saving: waiting for .* to let go of the file" >/dev/null
    kill "$XVFB_PID"
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
    wait "$holder"
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    grep -q "display" "$WORK/stderr" && fail "said the display was lost after saving: [$(cat "$WORK/stderr")]"
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "the edit was not saved"
    no_temporary_left
}

# The display is killed while the save is held inside its writing (its
# first flush to disk delayed): the save ends whole, exit 0, no temporary
# file left.
case_display_lost_inside_the_write_saves() {
    strace -f -o "$WORK/trace" -e trace=fsync,fdatasync -e inject=fsync,fdatasync:delay_enter=2000000:when=1 \
        "$WORK/bin/charedit" "$WORK/game.sav" >"$WORK/stdout" 2>"$WORK/stderr" &
    EDITOR_PID=$!
    editor_window
    edit_second_battle
    key "$EDITOR_WINDOW" Escape
    for _ in $(seq 100); do
        grep -q 'sync(' "$WORK/trace" && break
        sleep 0.05
    done
    grep -q 'sync(' "$WORK/trace" || fail "the save did not flush"
    kill "$XVFB_PID"
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    grep -q "display" "$WORK/stderr" && fail "said the display was lost after saving: [$(cat "$WORK/stderr")]"
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "the edit was not saved"
    no_temporary_left
}

# Expects the end of a window with an edit by signal SIG: its status, the
# time taken, the file untouched, the edits kept.
expect_ended_by() {  # expect_ended_by SIG STATE
    local number
    number=$(kill -l "$1")
    [ "$EDITOR_STATUS" = $((128 + number)) ] || fail "SIG$1 $2: exit status $EDITOR_STATUS"
    [ "$ENDED_MS" -le "$SIGNAL_END_LIMIT_MS" ] || fail "SIG$1 $2: ended $ENDED_MS ms after the signal"
    echo "SIG$1 $2: ended $ENDED_MS ms after the signal"
    cmp "$WORK/original.sav" "$WORK/game.sav" || fail "SIG$1 $2: the file changed"
    cmp "$WORK/expected.sav" "$(kept_edits "$WORK/game.sav")" || fail "SIG$1 $2: kept edits not listed or wrong"
}

# Runs STEP (which leaves the window in a state with one edit made) for
# each ending signal, sends the signal and expects the end it asks for.
each_signal_in_state() {  # each_signal_in_state STATE STEP
    local sig
    expected_file "$WORK/expected.sav" '#13=251'
    for sig in "${ENDING_SIGNALS[@]}"; do
        cp "$WORK/original.sav" "$WORK/game.sav"
        chmod u+w "$WORK/game.sav"
        rm -rf "$XDG_STATE_HOME"
        open_and_edit
        "$2"
        signal_editor "$sig"
        xdotool mouseup 1 2>/dev/null || true
        [ -n "${HOLDER:-}" ] && { kill "$HOLDER" 2>/dev/null || true; wait "$HOLDER" 2>/dev/null || true; HOLDER=""; }
        chmod u+w "$WORK/game.sav"
        expect_ended_by "$sig" "$1"
        [ "$1" = "box shown" ] || grep -q "SIG$sig" "$WORK/stderr" || fail "SIG$sig $1: stderr: [$(cat "$WORK/stderr")]"
    done
}

# state: idle, nothing held, nothing happening.
stay_idle() { sleep 0.5; }

# state: the mouse button held down on the first "+"; the press is no click.
hold_on_plus() {
    xdotool mousemove --window "$EDITOR_WINDOW" "${PLUS_0[@]}"; sleep 0.3
    xdotool mousedown 1; sleep 0.5
}

# state: the mouse button held down on a row of the first list.
hold_in_list() {
    xdotool mousemove --window "$EDITOR_WINDOW" "${FIRST_LIST_ROW_0[@]}"; sleep 0.3
    xdotool mousedown 1; sleep 0.5
}

# state: the save waits for the lock another process holds.
wait_for_lock() {
    flock -o "$WORK/game.sav" sleep 30 &
    HOLDER=$!
    sleep 0.3
    key "$EDITOR_WINDOW" Escape
    find_window "$WINDOW_TITLE - saving: waiting for .* to let go of the file" >/dev/null
}

# state: the warning box of a failed save is shown.
box_shown() {
    chmod a-w "$WORK/game.sav"
    key "$EDITOR_WINDOW" Escape
    find_window "Save of file failed\." >/dev/null
    sleep 0.5
}

case_signal_while_idle() { each_signal_in_state "idle" stay_idle; }
case_signal_while_button_held_on_plus() { each_signal_in_state "button held on +" hold_on_plus; }
case_signal_while_button_held_in_list() { each_signal_in_state "button held in a list" hold_in_list; }
case_signal_while_save_waits_for_lock() {
    each_signal_in_state "lock wait" wait_for_lock
    grep -q "while its save waited for the file's lock" "$WORK/stderr" || fail "stderr: [$(cat "$WORK/stderr")]"
}
case_signal_while_box_shown() { each_signal_in_state "box shown" box_shown; }

# Ctrl+Alt+End, the library's emergency exit, is switched off: the window
# stays, and Esc then saves.
case_ctrl_alt_end_is_switched_off() {
    open_and_edit
    keys_here ctrl+alt+End
    sleep 1
    kill -0 "$EDITOR_PID" 2>/dev/null || fail "Ctrl+Alt+End ended the editor"
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "the edit was not saved"
}

start_display
prepare
"case_$CASE"
echo "PASS: $CASE"
