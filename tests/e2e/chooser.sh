#!/usr/bin/env bash
# End-to-end tests of choosing the file in the desktop's open dialog.
# Usage: chooser.sh BUILD_DIR SOURCE_DIR CASE
source "$(dirname "$0")/lib.sh" "$1" "$2"
CASE=$3
OPEN_TITLE="Open"

editor_never_appeared() {
    ! xdotool search --name "^$WINDOW_TITLE\$" >/dev/null 2>&1
}

case_cancel_warns_and_ends() {
    start_editor
    local dialog box
    dialog=$(find_window "$OPEN_TITLE")
    sleep 1
    xdotool mousemove --window "$dialog" 50 50; sleep 0.3
    xdotool key Escape
    box=$(find_window "Load of file failed.")
    sleep 0.5
    [ "$(xdotool search --name '^Load of file failed\.$' | wc -l)" = 1 ] || fail "not exactly one warning box"
    grep -qx "charedit: The editor will now close" "$WORK/stderr" || fail "the warning text is not shown"
    editor_never_appeared || fail "the editor's window appeared"
    xdotool mousemove --window "$box" 20 20; sleep 0.3
    xdotool key Return
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    [ ! -e "$WORK/bin/Gdebug.txt" ] || fail "a log was created"
    cmp -s "$WORK/game.sav" "$WORK/original.sav" || fail "the save changed"
}

# Chooses PATH in the dialog, steps STR (the row selected first) up and
# ends the editor with F1; prints nothing.
choose_and_finish() {  # choose_and_finish PATH
    start_editor
    local dialog
    dialog=$(find_window "$OPEN_TITLE")
    sleep 1
    choose_in_dialog "$dialog" "$1"
    editor_window
    # A change, so the save writes the file: a save that changes nothing leaves it alone.
    click "$EDITOR_WINDOW" "${PLUS_0[@]}"
    key "$EDITOR_WINDOW" F1
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
}

case_chosen_file_is_edited() {
    local before
    before=$(inode "$WORK/game.sav")
    choose_and_finish "$WORK/game.sav"
    [ "$(inode "$WORK/game.sav")" != "$before" ] || fail "the file was not written back"
    printf '\nThis program' | cmp -s - "$WORK/bin/Gdebug.txt" || fail "the log lacks the F1 text"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16201 3 4"
}

case_name_without_dot_can_be_chosen() {
    mv "$WORK/game.sav" "$WORK/savegame"
    local before
    before=$(inode "$WORK/savegame")
    choose_and_finish "$WORK/savegame"
    [ "$(inode "$WORK/savegame")" != "$before" ] || fail "the file was not written back"
}

case_typed_name_gets_default_extension() {
    mv "$WORK/game.sav" "$WORK/slot1.txt"
    local before
    before=$(inode "$WORK/slot1.txt")
    choose_and_finish "$WORK/slot1"
    [ "$(inode "$WORK/slot1.txt")" != "$before" ] || fail "slot1.txt was not the file edited"
    [ ! -e "$WORK/slot1" ] || fail "a file without the extension was made"
}

# Without a display, with or without a file, one clear line and status 1.
expect_no_display_message() {  # expect_no_display_message DISPLAY_VALUE WORDS [ARG]
    local value=$1 words=$2 status=0
    shift 2
    env DISPLAY="$value" "$WORK/bin/charedit" "$@" >"$WORK/stdout" 2>"$WORK/stderr" || status=$?
    [ "$status" = 1 ] || fail "exit status $status, expected 1 (DISPLAY='$value' $*)"
    grep -q "$words" "$WORK/stderr" || fail "no clear message (DISPLAY='$value' $*)"
    [ ! -e "$WORK/bin/Gdebug.txt" ] || fail "a log was created"
    cmp -s "$WORK/game.sav" "$WORK/original.sav" || fail "the save changed"
}

case_no_display_is_reported() {
    expect_no_display_message "" "no display"
    expect_no_display_message "" "no display" "$WORK/game.sav"
    expect_no_display_message ":4999" "does not answer"
    expect_no_display_message ":4999" "does not answer" "$WORK/game.sav"
}

start_display
prepare
"case_$CASE"
echo "PASS: $CASE"
