#!/usr/bin/env bash
# End-to-end tests of the window's edits: only what was edited reaches the
# file, onto what other programs wrote meanwhile, and edits that cannot reach
# it (a refused or failed save, a signal, the display lost) are kept where
# --backups lists them and --restore --from puts them in.
# Usage: window_edits.sh BUILD_DIR SOURCE_DIR CASE
source "$(dirname "$0")/lib.sh" "$1" "$2"
CASE=$3
ulimit -c 0  # SIGQUIT's default action would leave a core

# The second BATTLE (entry #13, slot 16) holds 250; STR (entry #0) 3.

# Runs the command that stderr names to put the kept edits in, pasted as
# printed into a shell started in another folder; fails when it names none.
run_named_restore() {
    local command
    command=$(sed -n 's/.*The edits are kept in ".*"; \(.*\) puts them in\..*/\1/p' "$WORK/stderr" | head -n1)
    [ -n "$command" ] || fail "no restore command on stderr"
    (cd / && bash -c "$command" >/dev/null) || fail "the named restore failed: $command"
}

# Ends the open window with Esc, expects the warning box, answers it and
# expects status 1 with reason on stderr and the command that puts the edits in.
esc_expect_kept() {  # esc_expect_kept REASON_PART
    key "$EDITOR_WINDOW" Escape
    answer_warning_box "Save of file failed."
    grep -q "$1" "$WORK/stderr" || fail "stderr does not say why ($1)"
    grep -q 'The edits are kept in .*charedit --restore' "$WORK/stderr" || fail "stderr does not name the kept edits"
}

# --set while the window is open, then Esc without an edit: the window
# touches nothing, takes no lock, keeps no backup.
case_set_meanwhile_then_no_edit() {
    start_editor "$WORK/game.sav"
    editor_window
    "$WORK/bin/charedit" --no-backup --set DEX=999 "$WORK/game.sav" >/dev/null
    local before
    before=$(stamps "$WORK/game.sav")
    flock -o "$WORK/game.sav" sh -c 'sleep 30' &
    local holder=$!
    sleep 0.3
    key "$EDITOR_WINDOW" Escape
    wait_editor
    kill "$holder"
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    [ "$(stamps "$WORK/game.sav")" = "$before" ] || fail "the window wrote the file"
    [ -z "$("$WORK/bin/charedit" --backups "$WORK/game.sav" 2>/dev/null)" ] || fail "something was kept"
}

# --set while the window is open, and an edit in the window: both stay.
case_set_meanwhile_then_edit() {
    start_editor "$WORK/game.sav"
    editor_window
    "$WORK/bin/charedit" --set DEX=999 "$WORK/game.sav" >/dev/null
    edit_second_battle
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expected_file "$WORK/expected.sav" DEX=999 '#13=251'
    cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "the file is not the two changes"
}

# The same slot changed by --set and in the window: the window's value, and
# one line that names both.
case_same_slot_changed_twice() {
    start_editor "$WORK/game.sav"
    editor_window
    "$WORK/bin/charedit" --set '#13=999' "$WORK/game.sav" >/dev/null
    edit_second_battle
    key "$EDITOR_WINDOW" Escape
    answer_end_box
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "the window's value did not win"
    [ "$(grep -c 'BATTLE (slot 16) was changed by another program to 999 while the window changed it to 251' "$WORK/stderr")" = 1 ] \
        || fail "stderr: [$(cat "$WORK/stderr")]"
    grep -q 'to 999 while the window' "$WORK/bin/Gdebug.txt" || fail "the log does not say it"
}

# Two windows on one file, each with its own edit: the second to close
# keeps the first one's.
case_two_windows_keep_both() {
    start_editor "$WORK/game.sav"
    editor_window
    local first_window=$EDITOR_WINDOW
    "$WORK/bin/charedit" "$WORK/game.sav" >"$WORK/stdout2" 2>"$WORK/stderr2" &
    local second_pid=$!
    local second_window=""
    for _ in $(seq 100); do
        second_window=$(xdotool search --name "^$WINDOW_TITLE\$" | grep -vx "$first_window" | head -n1 || true)
        [ -n "$second_window" ] && break
        sleep 0.1
    done
    [ -n "$second_window" ] || fail "no second window"
    # Side by side, so that each one's clicks reach it.
    xdotool windowmove "$second_window" 420 260
    sleep 1.5
    edit_second_battle
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "first window: exit status $EDITOR_STATUS"
    EDITOR_PID=$second_pid EDITOR_WINDOW=$second_window
    click "$EDITOR_WINDOW" "${FIRST_LIST_ROW_0[@]}"
    click "$EDITOR_WINDOW" "${PLUS_0[@]}"
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "second window: exit status $EDITOR_STATUS"
    expected_file "$WORK/expected.sav" '#13=251' STR=4
    cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "an edit was lost"
}

# Another character's save moved to the path: not written, the edits kept
# onto the file as loaded.
case_other_character_moved_in() {
    cp "$WORK/original.sav" "$WORK/other.sav"
    printf 'SOMEONE ELSE\0\0' | dd of="$WORK/other.sav" bs=1 seek=15052 conv=notrunc 2>/dev/null
    cp "$WORK/other.sav" "$WORK/other.before"
    start_editor "$WORK/game.sav"
    editor_window
    edit_second_battle
    mv "$WORK/other.sav" "$WORK/game.sav"
    key "$EDITOR_WINDOW" Escape
    answer_warning_box "Save of file failed."
    grep -q "now holds another character" "$WORK/stderr" || fail "stderr does not say why"
    # No command that would put them into the other character's save.
    grep -q 'The edits are kept in .*holds another character now, so they are not put in there' "$WORK/stderr" ||
        fail "stderr: [$(cat "$WORK/stderr")]"
    grep -q -- '--restore' "$WORK/stderr" && fail "stderr advises a restore into the other character's save"
    cmp "$WORK/other.before" "$WORK/game.sav" || fail "the other character's file was written"
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$(kept_edits "$WORK/game.sav")" || fail "the kept edits are not the loaded file with the edit"
}

# Read-only, removed and cut-short files: the box names the command, which
# puts the edits in once the file can take them.
case_read_only_file_keeps_edits() {
    CHAREDIT_BACKUPS=0 start_editor "$WORK/game.sav"
    editor_window
    edit_second_battle
    chmod a-w "$WORK/game.sav"
    esc_expect_kept "read-only\|not writable\|Permission\|write"
    cmp "$WORK/original.sav" "$WORK/game.sav" || fail "the read-only file changed"
    chmod u+w "$WORK/game.sav"
    run_named_restore
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "the restored file is not the edits"
}

case_removed_file_keeps_edits() {
    start_editor "$WORK/game.sav"
    editor_window
    edit_second_battle
    rm "$WORK/game.sav"
    esc_expect_kept "No such file"
    [ ! -e "$WORK/game.sav" ] || fail "the removed file came back"
    run_named_restore
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "the restored file is not the edits"
}

# The lock held past the wait: the title says so meanwhile, the edits are
# kept, and put in once the other run has let go.
case_lock_held_past_the_wait_keeps_edits() {
    start_editor "$WORK/game.sav"
    editor_window
    edit_second_battle
    flock -o "$WORK/game.sav" sleep 14 &
    local holder=$!
    sleep 0.3
    key "$EDITOR_WINDOW" Escape
    find_window "$WINDOW_TITLE - saving: waiting for .* to let go of the file" >/dev/null
    answer_warning_box "Save of file failed."
    grep -q 'The edits are kept in' "$WORK/stderr" || fail "stderr: [$(cat "$WORK/stderr")]"
    cmp "$WORK/original.sav" "$WORK/game.sav" || fail "the locked file changed"
    wait "$holder"
    run_named_restore
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "the restored file is not the edits"
}

# Each ending signal: no crash, status as the signal's, the edits listed by
# --backups and put in by the command stderr names.
case_signals_keep_edits() {
    local sig number
    expected_file "$WORK/expected.sav" '#13=251'
    for sig in TERM INT QUIT HUP; do
        number=$(kill -l "$sig")
        cp "$WORK/original.sav" "$WORK/game.sav"
        rm -rf "$XDG_STATE_HOME"
        # As from a terminal: a script's background job has SIGINT and SIGQUIT ignored.
        env --default-signal=INT,QUIT "$WORK/bin/charedit" "$WORK/game.sav" >"$WORK/stdout" 2>"$WORK/stderr" &
        EDITOR_PID=$!
        editor_window
        edit_second_battle
        kill -"$sig" "$EDITOR_PID"
        wait_editor
        [ "$EDITOR_STATUS" = $((128 + number)) ] || fail "SIG$sig: exit status $EDITOR_STATUS"
        grep -q "ended by SIG$sig" "$WORK/stderr" || fail "SIG$sig: stderr: [$(cat "$WORK/stderr")]"
        grep -q "Shutting down" "$WORK/stderr" && fail "SIG$sig: the library's own handler ran"
        cmp "$WORK/original.sav" "$WORK/game.sav" || fail "SIG$sig: the file changed"
        cmp "$WORK/expected.sav" "$(kept_edits "$WORK/game.sav")" || fail "SIG$sig: kept edits not listed or wrong"
        run_named_restore
        cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "SIG$sig: the restored file is not the edits"
    done
}

# A signal without an edit ends the window as the signal does, touching nothing.
case_signal_without_edit_touches_nothing() {
    local before
    before=$(stamps "$WORK/game.sav")
    start_editor "$WORK/game.sav"
    editor_window
    kill -TERM "$EDITOR_PID"
    wait_editor
    [ "$EDITOR_STATUS" = 143 ] || fail "exit status $EDITOR_STATUS"
    [ "$(stamps "$WORK/game.sav")" = "$before" ] || fail "the file was touched"
    [ -z "$(kept_edits "$WORK/game.sav")" ] || fail "edits were kept"
}

# Started in the background of a script, the editor has SIGINT and SIGQUIT
# ignored: they stay ignored, and the window goes on and saves.
case_ignored_sigint_stays_ignored() {
    bash -c '"$1" "$2" >"$3/stdout" 2>"$3/stderr" & echo $! >"$3/pid"; wait' _ \
        "$WORK/bin/charedit" "$WORK/game.sav" "$WORK" &
    local script=$!
    for _ in $(seq 50); do [ -s "$WORK/pid" ] && break; sleep 0.1; done
    EDITOR_PID=$(cat "$WORK/pid")
    editor_window
    edit_second_battle
    kill -INT "$EDITOR_PID"
    kill -QUIT "$EDITOR_PID"
    sleep 1
    kill -0 "$EDITOR_PID" 2>/dev/null || fail "SIGINT ended the editor"
    xdotool search --name "^$WINDOW_TITLE\$" >/dev/null || fail "the window is gone"
    key "$EDITOR_WINDOW" Escape
    for _ in $(seq 100); do kill -0 "$EDITOR_PID" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$EDITOR_PID" 2>/dev/null && fail "the editor did not end"
    EDITOR_PID=""
    wait "$script"
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "the edit was not saved"
}

# The X server killed under the window: status 1, one line, the edits kept.
case_display_lost_keeps_edits() {
    start_editor "$WORK/game.sav"
    editor_window
    edit_second_battle
    kill "$XVFB_PID"
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
    wait_editor
    [ "$EDITOR_STATUS" = 1 ] || fail "exit status $EDITOR_STATUS"
    grep -q "display was lost.*charedit --restore" "$WORK/stderr" || fail "stderr: [$(cat "$WORK/stderr")]"
    grep -q "XIO\|X connection" "$WORK/stderr" && fail "Xlib's own message: [$(cat "$WORK/stderr")]"
    cmp "$WORK/original.sav" "$WORK/game.sav" || fail "the file changed"
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$(kept_edits "$WORK/game.sav")" || fail "kept edits not listed or wrong"
}

# A step button is drawn released after its click: its pixels are the
# golden image's once the focus has left it.
case_step_button_drawn_released() {
    start_editor "$WORK/game.sav"
    editor_window
    click "$EDITOR_WINDOW" "${FIRST_LIST_ROW_0[@]}"
    local n
    for n in 1 2 3; do
        click "$EDITOR_WINDOW" "${PLUS_0[@]}"
        xdotool mousemove --window "$EDITOR_WINDOW" "${FIRST_LIST_ROW_0[@]}"; sleep 0.5
        import -window "$EDITOR_WINDOW" "$WORK/after.png"
        local differing
        convert "$WORK/after.png" -crop 30x30+230+100 +repage "$WORK/button.png"
        convert "$SOURCE_DIR/docs/window.png" -crop 30x30+230+100 +repage "$WORK/golden-button.png"
        differing=$(compare -metric AE "$WORK/button.png" "$WORK/golden-button.png" null: 2>&1 || true)
        [ "$differing" = 0 ] || { cp "$WORK/after.png" "$BUILD_DIR/button-after-click.png"; fail "after click $n the button differs in $differing pixels"; }
    done
    key "$EDITOR_WINDOW" Escape
    wait_editor
    expected_file "$WORK/expected.sav" STR=6
    cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "three clicks did not step three times"
}

start_display
prepare
"case_$CASE"
echo "PASS: $CASE"
