#!/usr/bin/env bash
# End-to-end tests of kept edits as a desktop user meets them: bound to the
# file the window loaded, offered back in a box at the next open, the end
# box that says what stderr said, commands that work pasted, and backups
# that say what they hold.
# Usage: recovery.sh BUILD_DIR SOURCE_DIR CASE
source "$(dirname "$0")/lib.sh" "$1" "$2"
CASE=$3
KEPT_CAPTION="Unsaved edits"
NOTES_CAPTION="The editor has ended."
FAILED_CAPTION="Save of file failed."

# The command stderr gives to put the kept edits in.
named_command() {
    sed -n 's/.*The edits are kept in ".*"; \(.*\) puts them in\..*/\1/p' "$WORK/stderr" | head -n1
}

# Opens FILE, steps the second BATTLE up by one and ends the window with
# SIGTERM: the edits are kept, not saved.
keep_an_edit() {  # keep_an_edit FILE
    start_editor "$1"
    editor_window
    edit_second_battle
    kill -TERM "$EDITOR_PID"
    wait_editor
    [ "$EDITOR_STATUS" = 143 ] || fail "exit status $EDITOR_STATUS"
}

# The box titled "Unsaved edits" shows before the editor's window, with the
# question; prints its id.
kept_edits_box() {
    local box
    box=$(find_window "$KEPT_CAPTION")
    xdotool search --name "^$WINDOW_TITLE\$" >/dev/null 2>&1 && fail "the editor showed before the box"
    sleep 0.5
    echo "$box"
}

# A link repointed to the character's other save between the load and Esc:
# the edits are the loaded file's, in its own backup folder, and the command
# pasted from another folder puts them into it; the other save is untouched.
case_relinked_path_keeps_edits_for_the_file_loaded() {
    mv "$WORK/game.sav" "$WORK/s1.sav"
    cp "$WORK/original.sav" "$WORK/s2.sav"
    "$WORK/bin/charedit" --no-backup --set INT=1 "$WORK/s2.sav" >/dev/null
    cp "$WORK/s2.sav" "$WORK/s2.before"
    ln -s s1.sav "$WORK/L"
    start_editor "$WORK/L"
    editor_window
    edit_second_battle
    ln -sfn s2.sav "$WORK/L"
    # The save goes to the file loaded; made read-only, it refuses, and the
    # edits are kept for it, not for the file the link leads to now.
    chmod a-w "$WORK/s1.sav"
    key "$EDITOR_WINDOW" Escape
    answer_warning_box "$FAILED_CAPTION"
    [ -z "$("$WORK/bin/charedit" --backups "$WORK/s2.sav" 2>/dev/null)" ] || fail "something was kept for s2"
    local command
    command=$(named_command)
    [[ $command == *"--restore $WORK/s1.sav --from s1.sav."*".unsaved" ]] || fail "the command names [$command]"
    (cd / && bash -c "$command" >/dev/null) || fail "the pasted command failed: $command"
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$WORK/s1.sav" || fail "s1 does not hold the edits"
    cmp "$WORK/s2.before" "$WORK/s2.sav" || fail "s2 changed"
}

# Kept edits offered at the next open: Enter (Yes) opens the editor with
# them as edits, not yet saved; Esc saves them onto what another program
# wrote meanwhile. The box does not come again.
case_recovery_box_answered_yes() {
    keep_an_edit "$WORK/game.sav"
    cmp "$WORK/original.sav" "$WORK/game.sav" || fail "the signal saved"
    "$WORK/bin/charedit" --no-backup --set DEX=999 "$WORK/game.sav" >/dev/null
    cp "$WORK/game.sav" "$WORK/before-yes.sav"
    start_editor "$WORK/game.sav"
    local box
    box=$(kept_edits_box)
    key "$box" Return
    editor_window
    cmp "$WORK/before-yes.sav" "$WORK/game.sav" || fail "the edits were saved before Esc"
    import -window "$EDITOR_WINDOW" "$WORK/yes.png"
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expected_file "$WORK/expected.sav" DEX=999 '#13=251'
    cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "the file is not both changes"
    start_editor "$WORK/game.sav"
    editor_window
    xdotool search --name "^$KEPT_CAPTION\$" >/dev/null 2>&1 && fail "asked again"
    key "$EDITOR_WINDOW" Escape
    wait_editor
}

# No opens the file as it is, saves nothing, and the box does not ask again
# for those edits; they stay listed for --restore.
case_recovery_box_answered_no() {
    keep_an_edit "$WORK/game.sav"
    start_editor "$WORK/game.sav"
    local box
    box=$(kept_edits_box)
    key "$box" alt+n
    editor_window
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    cmp "$WORK/original.sav" "$WORK/game.sav" || fail "No changed the file"
    start_editor "$WORK/game.sav"
    editor_window
    xdotool search --name "^$KEPT_CAPTION\$" >/dev/null 2>&1 && fail "asked again after No"
    key "$EDITOR_WINDOW" Escape
    wait_editor
    "$WORK/bin/charedit" --backups "$WORK/game.sav" | grep -q '(unsaved edits)' || fail "the kept edits are gone"
    # The command-line modes never ask.
    keep_an_edit "$WORK/game.sav"
    "$WORK/bin/charedit" --set STR=5 "$WORK/game.sav" >/dev/null </dev/null || fail "--set failed"
    xdotool search --name "^$KEPT_CAPTION\$" >/dev/null 2>&1 && fail "--set asked"
    true
}

# A slot another program changed that the window's edit overwrote: one box
# at the end names it, both values and the backup that keeps the other;
# its text can be selected and copied.
case_end_box_names_a_conflict() {
    start_editor "$WORK/game.sav"
    editor_window
    "$WORK/bin/charedit" --set '#13=999' "$WORK/game.sav" >/dev/null
    edit_second_battle
    key "$EDITOR_WINDOW" Escape
    local box
    box=$(find_window "${NOTES_CAPTION//./\\.}")
    sleep 0.5
    # The label takes the focus from the button and selects all it holds.
    xdotool mousemove --window "$box" 5 5; sleep 0.2
    xdotool key shift+Tab; sleep 0.3
    xdotool key ctrl+c; sleep 0.3
    local copied
    copied=$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)
    [[ $copied == *"BATTLE (slot 16) was changed by another program to 999 while the window changed it to 251"* ]] ||
        fail "copied [$copied]"
    [[ $copied == *"The other value is kept in the backup \"$XDG_STATE_HOME/charedit/backups/"* ]] ||
        fail "the box does not say where the other value is: [$copied]"
    key "$box" Return
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$WORK/game.sav" || fail "the window's value did not win"
}

# Nothing to say: no box at the end.
case_no_end_box_without_notes() {
    step_up_second_battle "$WORK/game.sav"
    xdotool search --name "^${NOTES_CAPTION//./\\.}\$" >/dev/null 2>&1 && fail "a box without notes"
    true
}

# A read-only file whose path has a space, a "$" and a backquote, opened
# through a relative path: the command on stderr makes it writable first
# and works pasted into bash in another folder.
case_commands_work_pasted() {
    local folder="$WORK/my \$HOME \`id\` saves"
    mkdir "$folder"
    cp "$WORK/original.sav" "$folder/my hero's.sav"
    (cd "$folder" && "$WORK/bin/charedit" "my hero's.sav" >"$WORK/stdout" 2>"$WORK/stderr") &
    EDITOR_PID=$!
    editor_window
    edit_second_battle
    chmod a-w "$folder/my hero's.sav"
    key "$EDITOR_WINDOW" Escape
    answer_warning_box "$FAILED_CAPTION"
    local command
    command=$(named_command)
    [[ $command == "chmod u+w "* ]] || fail "the command does not make the file writable first: [$command]"
    (cd / && bash -c "$command" >/dev/null) || fail "the pasted command failed: $command"
    expected_file "$WORK/expected.sav" '#13=251'
    cmp "$WORK/expected.sav" "$folder/my hero's.sav" || fail "the file does not hold the edits"
}

# --backups ends each line with what differs from the file now; --json
# gives the same to scripts; --diff prints every value.
case_backups_tell_what_they_hold() {
    local bin="$WORK/bin/charedit"
    "$bin" --set STR=20 --set DEX=41 "$WORK/game.sav" >/dev/null
    "$bin" --set DEX=40 --set INT=1 --set END=2 --set MELEE=3 --set '#13=1' "$WORK/game.sav" >/dev/null
    local lines
    mapfile -t lines < <("$bin" --backups "$WORK/game.sav")
    [ "${#lines[@]}" = 2 ] || fail "--backups: [${lines[*]}]"
    # newest first: the file after the first --set, then the original
    local row want
    for row in "0|  DEX 41 -> 40, INT 36 -> 1, END 0 -> 2, +2 more" "1|  STR 3 -> 20, INT 36 -> 1, END 0 -> 2, +2 more"; do
        want=${row#*|}
        [[ ${lines[${row%%|*}]} == *"$want" ]] || fail "line ${row%%|*}: [${lines[${row%%|*}]}], expected the end [$want]"
    done
    "$bin" --backups --json "$WORK/game.sav" | python3 -c '
import json, sys
doc = json.load(sys.stdin)
assert list(doc) == ["file", "backups"], list(doc)
first = doc["backups"][0]
assert list(first) == ["path", "time", "size", "unsaved_edits", "same_as_file", "changes"], list(first)
changes = [(c["label"], c["backup"], c["file"]) for c in first["changes"]]
assert changes == [("DEX", 41, 40), ("INT", 36, 1), ("END", 0, 2), ("MELEE", 28, 3), ("BATTLE", 250, 1)], changes
assert first["changes"][4]["entry"] == 13
' || fail "--backups --json"
    "$bin" --diff "$WORK/game.sav" >"$WORK/diff" || fail "--diff failed"
    grep -q "^backup: .*game.sav\.[0-9]\{8\}-[0-9]\{6\}" "$WORK/diff" || fail "--diff names no backup: $(cat "$WORK/diff")"
    [ "$(grep -cE '^ +[0-9]+  ' "$WORK/diff")" = 5 ] || fail "--diff rows: $(cat "$WORK/diff")"
    grep -qE '^ +13  BATTLE #13 +250 +1$' "$WORK/diff" || fail "--diff: $(cat "$WORK/diff")"
    local oldest
    oldest=$(awk 'NR == 2 {print $4}' < <("$bin" --backups "$WORK/game.sav"))
    "$bin" --diff "$WORK/game.sav" "$(basename "$oldest")" >"$WORK/diff" || fail "--diff BACKUP failed"
    grep -qE '^ +0  STR +3 +20$' "$WORK/diff" || fail "--diff BACKUP: $(cat "$WORK/diff")"
    local status=0
    "$bin" --diff "$WORK/game.sav" no-such-backup >/dev/null 2>"$WORK/stderr" || status=$?
    [ "$status" = 1 ] || fail "--diff of an unknown backup: status $status"
}

# Completion offers the file's backup names after --from, and labels after --set=.
case_completion_offers_backups_and_labels() {
    "$WORK/bin/charedit" --set STR=20 "$WORK/game.sav" >/dev/null
    local name actual
    name=$(basename "$("$WORK/bin/charedit" --backups "$WORK/game.sav" | awk '{print $4}')")
    actual=$(bash -c 'source "$1"; COMP_WORDS=("$2" --restore "$3" --from ""); COMP_CWORD=4; _charedit; printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$SOURCE_DIR/packaging/charedit.bash-completion" "$WORK/bin/charedit" "$WORK/game.sav")
    [ "$actual" = "$name" ] || fail "after --from: [$actual], expected [$name]"
    actual=$(bash -c 'source "$1"; COMP_WORDS=(charedit --set = "MAJ"); COMP_CWORD=3; _charedit; echo "${COMPREPLY[*]}"' \
        _ "$SOURCE_DIR/packaging/charedit.bash-completion")
    [ "$actual" = 'MAJOR\ HEAL=' ] || fail "after --set=: [$actual]"
}

# A copy of the program without its window module, started from a menu:
# the reason is shown in a box, not only on stderr.
case_window_without_module_shows_a_box() {
    mkdir "$WORK/alone"
    cp "$WORK/bin/charedit" "$WORK/alone/"
    "$WORK/alone/charedit" "$WORK/game.sav" >"$WORK/stdout" 2>"$WORK/stderr" &
    EDITOR_PID=$!
    answer_warning_box "The editor could not start."
    grep -q "Cannot open the editor's window: no charedit-window.so beside the program" "$WORK/stderr" ||
        fail "stderr: [$(cat "$WORK/stderr")]"
}

start_display
prepare
"case_$CASE"
echo "PASS: $CASE"
