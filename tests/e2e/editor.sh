#!/usr/bin/env bash
# End-to-end tests of the editor's window, driven as a person would.
# Usage: editor.sh BUILD_DIR SOURCE_DIR CASE
source "$(dirname "$0")/lib.sh" "$1" "$2"
CASE=$3

MINUS_0=(285 115)

# Steps the second BATTLE up in FILE and checks that only slot 16 went 250 -> 251.
step_second_battle_up() {  # step_second_battle_up FILE
    step_up_second_battle "$1"
    expect_changes "$WORK/original.sav" "$1" "16233 372 373"
}

case_click_plus_after_selecting_row() {
    step_second_battle_up "$WORK/game.sav"
}

case_press_dragged_off_minus_steps_once() {
    start_editor "$WORK/game.sav"
    editor_window
    xdotool mousemove --window "$EDITOR_WINDOW" "${MINUS_0[@]}"; sleep 0.3
    xdotool mousedown 1; sleep 0.3
    xdotool mousemove --window "$EDITOR_WINDOW" 120 300; sleep 0.3
    xdotool mouseup 1; sleep 0.3
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16201 3 2"
}

# What shows that a file was written: its inode (a new file) and its times.
stamp() { stat -c '%i %y %z' "$1"; }

# F1 writes the log and ends the editor; with no value changed, the save
# writes nothing, so the file keeps its inode and times.
case_f1_logs_and_leaves_unchanged_file_alone() {
    local before
    before=$(stamp "$WORK/game.sav")
    start_editor "$WORK/game.sav"
    editor_window
    key "$EDITOR_WINDOW" F1
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    printf '\nThis program' | cmp -s - "$WORK/bin/Gdebug.txt" || fail "Gdebug.txt: [$(cat "$WORK/bin/Gdebug.txt")]"
    [ "$(stamp "$WORK/game.sav")" = "$before" ] || fail "the unchanged file was written"
    expect_changes "$WORK/original.sav" "$WORK/game.sav"
}

# Esc and the close button end the dialog and save; with nothing changed the
# file is left as it is, inode and times included.
end_and_expect_file_alone() {
    local how=$1 before
    before=$(stamp "$WORK/game.sav")
    printf 'left by an earlier run\n' >"$WORK/bin/Gdebug.txt"
    start_editor "$WORK/game.sav"
    editor_window
    if [ "$how" = escape ]; then
        key "$EDITOR_WINDOW" Escape
    else
        "$BUILD_DIR/close_window" "$EDITOR_WINDOW"
    fi
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    [ "$(stamp "$WORK/game.sav")" = "$before" ] || fail "the unchanged file was written"
    expect_changes "$WORK/original.sav" "$WORK/game.sav"
    [ ! -e "$XDG_STATE_HOME/charedit/backups" ] || fail "a backup was kept: $(ls -R "$XDG_STATE_HOME")"
    [ -f "$WORK/bin/Gdebug.txt" ] && [ ! -s "$WORK/bin/Gdebug.txt" ] || fail "the log was not started afresh"
}
case_escape_leaves_unchanged_file_alone() { end_and_expect_file_alone escape; }
case_close_button_leaves_unchanged_file_alone() { end_and_expect_file_alone close; }

# Keyboard stepping. Slot 0 (STR, first row of the first list) holds 3,
# slot 40 (FIREBOLT, first row of the second) 7, slot 16 (the second BATTLE,
# row 13 of the first) 250.
SECOND_LIST_ROW_0=(100 164)

# Clicks a list's row (the list takes the focus, the pointer stays over it),
# moves DOWNS rows down, types KEYS, and ends with Esc, which saves.
keys_on_row() {  # keys_on_row X Y DOWNS KEY...
    local x=$1 y=$2 downs=$3
    shift 3
    start_editor "$WORK/game.sav"
    editor_window
    click "$EDITOR_WINDOW" "$x" "$y"
    [ "$downs" = 0 ] || keys_here $(printf 'Down %.0s' $(seq "$downs"))
    keys_here "$@"
    keys_here Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
}

# "+" typed as on a US keyboard (Shift and =) three times, "-" once: 3 -> 5.
case_main_keyboard_plus_minus_step_selected_row() {
    keys_on_row "${FIRST_LIST_ROW_0[@]}" 0 shift+equal shift+equal shift+equal minus
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16201 3 5"
}

# The keypad's "+" three times and "-" once on FIREBOLT: 7 -> 9.
case_keypad_plus_minus_step_selected_row() {
    keys_on_row "${SECOND_LIST_ROW_0[@]}" 0 KP_Add KP_Add KP_Add KP_Subtract
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16281 7 11"
}

# Tab from the first list passes the other two lists to its "+"; Space,
# Return and the keypad's Enter on it each step the list's row: 250 -> 253.
case_tab_to_step_button_and_space_steps() {
    keys_on_row "${FIRST_LIST_ROW_0[@]}" 13 Tab Tab Tab space Return KP_Enter
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16233 372 375"
}

# A "+" held down repeats and steps each time; how often depends on the
# machine, so only "more than once" is checked (and no other slot moved).
case_held_plus_key_repeats() {
    start_editor "$WORK/game.sav"
    editor_window
    click "$EDITOR_WINDOW" "${FIRST_LIST_ROW_0[@]}"
    xdotool keydown KP_Add; sleep 2
    xdotool keyup KP_Add; sleep 0.5
    keys_here Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    local str
    str=$(od -An -tu2 -j 16200 -N 2 "$WORK/game.sav" | tr -d ' ')
    [ "$str" -gt 4 ] || fail "STR went from 3 to $str: the held key did not repeat"
    local others
    others=$(cmp -l "$WORK/original.sav" "$WORK/game.sav" | awk '$1 != 16201 && $1 != 16202' || true)
    [ -z "$others" ] || fail "bytes beside STR changed: $others"
}

# A file that cannot hold the value block is refused before any window opens.
case_short_file_is_refused() {
    head -c 16385 "$WORK/original.sav" >"$WORK/short.sav"
    cp "$WORK/short.sav" "$WORK/short-copy.sav"
    start_editor "$WORK/short.sav"
    local box
    box=$(find_window "Load of file failed.")
    xdotool search --name "^$WINDOW_TITLE\$" >/dev/null 2>&1 && fail "the editor's window opened"
    key "$box" Return
    wait_editor
    [ "$EDITOR_STATUS" = 1 ] || fail "exit status $EDITOR_STATUS, expected 1"
    grep -q "16385 bytes" "$WORK/stderr" || fail "stderr does not give the size"
    cmp -s "$WORK/short.sav" "$WORK/short-copy.sav" || fail "the short file changed"
    [ ! -e "$WORK/bin/Gdebug.txt" ] || fail "a log was created"
}

# A name with a space, a newline and bytes that are not UTF-8 is edited and
# saved like any other.
ODD_NAME=$'odd \xff\xfe\nname.sav'
case_odd_name_is_edited() {
    cp "$WORK/original.sav" "$WORK/$ODD_NAME"
    step_second_battle_up "$WORK/$ODD_NAME"
    [ "$(ls -A "$WORK" | grep -c charedit-)" = 0 ] || fail "a temporary file was left"
}

# Refusing such a file shows the name in the warning box as valid text.
case_odd_name_refusal_is_shown() {
    head -c 16385 "$WORK/original.sav" >"$WORK/$ODD_NAME"
    cp "$WORK/$ODD_NAME" "$WORK/short-copy.sav"
    start_editor "$WORK/$ODD_NAME"
    answer_warning_box "Load of file failed."
    grep -q "16385 bytes" "$WORK/stderr" || fail "stderr does not give the size"
    grep -q "Invalid UTF-8" "$WORK/stderr" && fail "GTK was given text that is not UTF-8"
    cmp -s "$WORK/$ODD_NAME" "$WORK/short-copy.sav" || fail "the short file changed"
}

# A save that is the debug log itself, or reached through a link to it, is
# edited like any other: the log is not opened, and that is said once.
edit_the_log() {  # edit_the_log PATH_GIVEN
    cp "$WORK/original.sav" "$WORK/bin/Gdebug.txt"
    start_editor "$1"
    editor_window
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expect_changes "$WORK/original.sav" "$WORK/bin/Gdebug.txt"
    [ "$(grep -c 'keeps no debug log' "$WORK/stderr")" = 1 ] || fail "stderr should say once that there is no log"
}
case_save_named_like_the_log_is_kept() { edit_the_log "$WORK/bin/Gdebug.txt"; }
case_link_to_the_log_is_kept() {
    ln -s "$WORK/bin/Gdebug.txt" "$WORK/link.sav"
    edit_the_log "$WORK/link.sav"
    [ -L "$WORK/link.sav" ] || fail "the link was replaced"
}

# The file changes under the open window, after an edit, so that it can no
# longer be saved: one warning box, the reason and where the edits are kept
# on stderr, status 1, and nothing new beside it.
# The save's folder, less the private state folder that holds the backups.
beside_the_save() { ls -A "$WORK" | grep -vx state || true; }
save_fails_after() {  # save_fails_after CHANGE REASON_PART
    local before
    start_editor "$WORK/game.sav"
    editor_window
    click "$EDITOR_WINDOW" "${FIRST_LIST_ROW_0[@]}"
    click "$EDITOR_WINDOW" "${PLUS_0[@]}"
    eval "$1"
    before=$(beside_the_save)
    key "$EDITOR_WINDOW" Escape
    answer_warning_box "Save of file failed."
    grep -q "$2" "$WORK/stderr" || fail "stderr does not say why"
    grep -q "The edits are kept in .*charedit --restore" "$WORK/stderr" || fail "stderr does not name the kept edits"
    [ "$(beside_the_save)" = "$before" ] || fail "files beside the save changed: $(beside_the_save)"
}
case_removed_file_fails_to_save() {
    save_fails_after 'rm "$WORK/game.sav"' "No such file"
    [ ! -e "$WORK/game.sav" ] || fail "the removed file came back"
}
case_shrunk_file_fails_to_save() {
    save_fails_after 'head -c 100 "$WORK/original.sav" >"$WORK/game.sav"' "100 bytes"
    head -c 100 "$WORK/original.sav" | cmp -s - "$WORK/game.sav" || fail "the shrunk file changed"
}

# A debug log that is a FIFO or a folder: the editor neither blocks nor
# stops; it saves, and says once on stderr that it keeps no log.
case_unusable_log_is_skipped() {
    local kind
    for kind in fifo folder; do
        rm -rf "$WORK/bin/Gdebug.txt"
        cp "$WORK/original.sav" "$WORK/game.sav"
        if [ "$kind" = fifo ]; then mkfifo "$WORK/bin/Gdebug.txt"; else mkdir "$WORK/bin/Gdebug.txt"; fi
        start_editor "$WORK/game.sav"
        editor_window
        edit_second_battle
        key "$EDITOR_WINDOW" Escape
        # Said on stderr and, for a user without a terminal, in the end's box.
        answer_end_box
        expect_changes "$WORK/original.sav" "$WORK/game.sav" "16233 372 373"
        [ "$(grep -c 'keeps no debug log' "$WORK/stderr")" = 1 ] || fail "$kind: stderr: [$(cat "$WORK/stderr")]"
    done
}

# A link put at the path while the window is open leads elsewhere: the
# path was resolved when the window loaded the file, so the save looks at
# that name only, finds a link there, and writes neither the file loaded
# (moved away) nor the one the link names.
case_relinked_path_fails_to_save() {
    save_fails_after 'mv "$WORK/game.sav" "$WORK/loaded.sav"; "$BUILD_DIR/make_sample" "$WORK/other.sav";
        printf "\\001\\002" | dd of="$WORK/other.sav" bs=1 seek=16200 conv=notrunc 2>/dev/null;
        cp "$WORK/other.sav" "$WORK/other.before"; ln -s other.sav "$WORK/game.sav"' "is not a regular file"
    cmp -s "$WORK/other.sav" "$WORK/other.before" || fail "the file the new link names was written"
    cmp -s "$WORK/loaded.sav" "$WORK/original.sav" || fail "the loaded file was written"
}

# A bad command line is refused with the usage line before anything else.
case_bad_command_line_is_refused() {
    local status=0
    "$WORK/bin/charedit" --frobnicate "$WORK/game.sav" >"$WORK/stdout" 2>"$WORK/stderr" || status=$?
    [ "$status" = 2 ] || fail "exit status $status, expected 2"
    [ "$(wc -l <"$WORK/stderr")" = 1 ] || fail "stderr should be one line"
    grep -q "^charedit: .*usage: charedit" "$WORK/stderr" || fail "no usage line on stderr"
    [ ! -s "$WORK/stdout" ] || fail "something was printed on stdout"
    xdotool search --name "^$WINDOW_TITLE\$" >/dev/null 2>&1 && fail "the editor's window opened"
    cmp -s "$WORK/original.sav" "$WORK/game.sav" || fail "the file changed"
    [ ! -e "$WORK/bin/Gdebug.txt" ] || fail "a log was created"
}

# The window over the sample save, pixel for pixel.
case_golden_window() {
    start_editor "$WORK/game.sav"
    editor_window
    import -window "$EDITOR_WINDOW" "$WORK/window.png"
    local differing
    differing=$(compare -metric AE "$WORK/window.png" "$SOURCE_DIR/docs/window.png" null: 2>&1 || true)
    if [ "$differing" != 0 ]; then
        cp "$WORK/window.png" "$BUILD_DIR/window-actual.png"
        fail "$differing pixels differ from docs/window.png (see $BUILD_DIR/window-actual.png)"
    fi
    key "$EDITOR_WINDOW" Escape
    wait_editor
}

start_display
# The window's save takes the file's lock: while another run holds it
# (flock(1) here), the save waits, then writes the edit.
case_save_waits_for_another_run() {
    local holder
    flock -o "$WORK/game.sav" sh -c 'sleep 6; touch "$1"' _ "$WORK/released" &
    holder=$!
    step_up_second_battle "$WORK/game.sav"
    [ -e "$WORK/released" ] || fail "the save did not wait for the lock"
    wait "$holder"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16233 372 373"
}

prepare
"case_$CASE"
echo "PASS: $CASE"
