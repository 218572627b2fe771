#!/usr/bin/env bash
# End-to-end tests of the backups: saves through the window keep the file as
# it was, and the command line lists them and puts them back.
# Usage: backups.sh BUILD_DIR SOURCE_DIR CASE
source "$(dirname "$0")/lib.sh" "$1" "$2"
CASE=$3

# Opens FILE with ARGS and ends with Esc at once.
save_unchanged() {  # save_unchanged FILE [ARG...]
    start_editor "$@"
    editor_window
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
}

# The paths of FILE's backups, newest first, from --backups.
backup_paths() {  # backup_paths FILE
    charedit_cli --backups "$1"
    [ "$STATUS" = 0 ] || fail "--backups exited $STATUS: $ERR"
    # After the path: its marks and what differs, which hold no slash.
    awk '{ sub(/  [^\/]*$/, ""); $1 = $2 = $3 = ""; sub(/^ +/, ""); print }' "$WORK/cli.out"
}

# The backup folder of game.sav (after a save made it).
game_folder() {
    local folders=("$XDG_STATE_HOME"/charedit/backups/game.sav-*)
    [ -d "${folders[0]}" ] || fail "no backup folder: $(ls -R "$XDG_STATE_HOME" 2>&1)"
    echo "${folders[0]}"
}

# As a new user would: one "+", Esc, then list and restore from the command line.
case_click_list_and_restore() {
    chmod 0640 "$WORK/game.sav"
    step_up_second_battle "$WORK/game.sav"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16233 372 373"
    cp "$WORK/game.sav" "$WORK/edited.sav"
    [ -z "$(ls -A "$WORK" | grep -v -e '^bin$' -e '^state$' -e '\.sav$' -e '^std' -e '^display$' -e '^xvfb.log$')" ] ||
        fail "something was left beside the save: $(ls -A "$WORK")"

    local listed
    listed=$(backup_paths "$WORK/game.sav")
    [ "$(wc -l <<<"$listed")" = 1 ] || fail "--backups lists [$OUT]"
    grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  17408  /' "$WORK/cli.out" ||
        fail "--backups does not show time, size, path: [$OUT]"
    case $listed in
    "$XDG_STATE_HOME"/charedit/backups/game.sav-*/game.sav.*) ;;
    *) fail "the backup is not in the state folder: $listed" ;;
    esac
    cmp -s "$listed" "$WORK/original.sav" || fail "the backup differs from the file before the save"

    charedit_cli --restore "$WORK/game.sav"
    [ "$STATUS" = 0 ] || fail "--restore exited $STATUS: $ERR"
    cmp -s "$WORK/game.sav" "$WORK/original.sav" || fail "--restore did not bring the old bytes back"
    [ "$(stat -c %a "$WORK/game.sav")" = 640 ] || fail "--restore changed the mode to $(stat -c %a "$WORK/game.sav")"

    # The restore kept what it replaced; a second one brings that back.
    [ "$(backup_paths "$WORK/game.sav" | wc -l)" = 2 ] || fail "after --restore, --backups lists [$OUT]"
    charedit_cli --restore "$WORK/game.sav"
    [ "$STATUS" = 0 ] || fail "the second --restore exited $STATUS: $ERR"
    cmp -s "$WORK/game.sav" "$WORK/edited.sav" || fail "the second --restore did not bring the edit back"

    # --from puts back the one named.
    charedit_cli --restore "$WORK/game.sav" --from "$listed"
    [ "$STATUS" = 0 ] || fail "--restore --from exited $STATUS: $ERR"
    cmp -s "$WORK/game.sav" "$WORK/original.sav" || fail "--from did not restore the backup named"
}

# A second save keeps two: the newer holds the first save's result. A save
# that changes nothing then touches neither the file nor the backups, so
# --restore still reaches the version before the last change.
case_second_save_keeps_two() {
    step_up_second_battle "$WORK/game.sav"
    cp "$WORK/game.sav" "$WORK/edited.sav"
    step_up_second_battle "$WORK/game.sav"
    cp "$WORK/game.sav" "$WORK/edited-twice.sav"
    local listed before
    listed=$(backup_paths "$WORK/game.sav")
    [ "$(wc -l <<<"$listed")" = 2 ] || fail "--backups lists [$OUT]"
    cmp -s "$(sed -n 1p <<<"$listed")" "$WORK/edited.sav" || fail "the newer backup is not the first save's result"
    cmp -s "$(sed -n 2p <<<"$listed")" "$WORK/original.sav" || fail "the older backup is not the file before"

    before=$(stamps "$WORK/game.sav")
    save_unchanged "$WORK/game.sav"
    [ "$(stamps "$WORK/game.sav")" = "$before" ] || fail "the unchanged save rewrote the file"
    [ "$(backup_paths "$WORK/game.sav")" = "$listed" ] || fail "the unchanged save changed the backups: [$OUT]"
    charedit_cli --restore "$WORK/game.sav"
    [ "$STATUS" = 0 ] || fail "--restore exited $STATUS: $ERR"
    cmp -s "$WORK/game.sav" "$WORK/edited.sav" || fail "--restore did not bring back the version before the last change"
    # The restore kept what it replaced, which --backups marks as no longer the file's.
    charedit_cli --backups "$WORK/game.sav"
    [ "$(grep -c '(same as the file)$' "$WORK/cli.out")" = 1 ] || fail "--backups marks [$OUT]"
    grep -q "$(sed -n 1p <<<"$listed")  (same as the file)\$" "$WORK/cli.out" || fail "the wrong one is marked: [$OUT]"
}

# CHAREDIT_BACKUPS=0 and --no-backup each leave none, and the save is made.
case_no_backup_wanted() {
    local how
    for how in count_zero option; do
        cp "$WORK/original.sav" "$WORK/game.sav"
        if [ "$how" = count_zero ]; then
            CHAREDIT_BACKUPS=0 step_up_second_battle "$WORK/game.sav"
        else
            step_up_second_battle --no-backup "$WORK/game.sav"
        fi
        expect_changes "$WORK/original.sav" "$WORK/game.sav" "16233 372 373"
        [ -z "$(backup_paths "$WORK/game.sav")" ] || fail "$how: backups were kept: [$OUT]"
        [ ! -s "$WORK/stderr" ] || fail "$how: the editor said [$(cat "$WORK/stderr")]"
    done
}

# A state folder that cannot be made: the save goes on, and stderr and the
# debug log say it has no backup.
case_unusable_state_folder_warns() {
    : >"$WORK/not-a-folder"
    XDG_STATE_HOME="$WORK/not-a-folder/state" start_editor "$WORK/game.sav"
    editor_window
    edit_second_battle
    key "$EDITOR_WINDOW" Escape
    answer_end_box
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16233 372 373"
    [ "$(wc -l <"$WORK/stderr")" = 1 ] || fail "stderr: [$(cat "$WORK/stderr")]"
    grep -q '^charedit: this save of ".*game.sav" keeps no backup: .*Not a directory' "$WORK/stderr" ||
        fail "stderr: [$(cat "$WORK/stderr")]"
    cmp -s "$WORK/stderr" "$WORK/bin/Gdebug.txt" || fail "the debug log: [$(cat "$WORK/bin/Gdebug.txt")]"
}

# A file without backups: restoring says so, exits 1 and changes nothing;
# listing is no error.
case_restore_without_backup_fails() {
    local before
    before=$(stat -c '%i %Y' "$WORK/game.sav")
    charedit_cli --restore "$WORK/game.sav"
    [ "$STATUS" = 1 ] || fail "--restore exited $STATUS"
    grep -q '^charedit: No backup of ".*game.sav" is kept' "$WORK/cli.err" || fail "stderr: [$ERR]"
    cmp -s "$WORK/game.sav" "$WORK/original.sav" || fail "the file changed"
    [ "$(stat -c '%i %Y' "$WORK/game.sav")" = "$before" ] || fail "the file was rewritten"
    charedit_cli --backups "$WORK/game.sav"
    [ "$STATUS" = 0 ] && [ -z "$OUT" ] || fail "--backups exited $STATUS with [$OUT]"
    charedit_cli --restore "$WORK/game.sav" --from "$WORK/original.sav"
    [ "$STATUS" = 1 ] || fail "--restore --from a file that is no backup exited $STATUS"
    cmp -s "$WORK/game.sav" "$WORK/original.sav" || fail "the file changed"
}

# Saves from the command line keep backups the same way; --no-backup and
# CHAREDIT_BACKUPS=0 skip them.
case_command_line_saves_keep_backups() {
    charedit_cli --set STR=9 "$WORK/game.sav"
    [ "$STATUS" = 0 ] || fail "--set exited $STATUS: $ERR"
    cp "$WORK/game.sav" "$WORK/set.sav"
    local listed
    listed=$(backup_paths "$WORK/game.sav")
    [ "$(wc -l <<<"$listed")" = 1 ] || fail "--backups lists [$OUT]"
    cmp -s "$listed" "$WORK/original.sav" || fail "the backup differs from the file before --set"
    charedit_cli --no-backup --set STR=10 "$WORK/game.sav"
    [ "$STATUS" = 0 ] || fail "--set --no-backup exited $STATUS: $ERR"
    CHAREDIT_BACKUPS=0 charedit_cli --set STR=11 "$WORK/game.sav"
    [ "$STATUS" = 0 ] || fail "--set with CHAREDIT_BACKUPS=0 exited $STATUS: $ERR"
    [ "$(backup_paths "$WORK/game.sav")" = "$listed" ] || fail "a backup was kept: [$OUT]"
    charedit_cli --restore "$WORK/game.sav" --no-backup
    [ "$STATUS" = 0 ] || fail "--restore --no-backup exited $STATUS: $ERR"
    cmp -s "$WORK/game.sav" "$WORK/original.sav" || fail "--restore did not bring the old bytes back"
    [ "$(backup_paths "$WORK/game.sav")" = "$listed" ] || fail "--restore --no-backup kept a backup: [$OUT]"
}

# A refused save (a read-only file) and a refused restore keep the kept
# backups exactly as they were: none added, none pruned.
case_refused_saves_keep_the_backups() {
    local value listed
    for value in 1 2 3; do
        charedit_cli --set STR=$value "$WORK/game.sav"
        [ "$STATUS" = 0 ] || fail "--set STR=$value exited $STATUS: $ERR"
    done
    export CHAREDIT_BACKUPS=3
    listed=$(backup_paths "$WORK/game.sav")
    echo "backups before: $listed"
    [ "$(wc -l <<<"$listed")" = 3 ] || fail "--backups lists [$OUT]"
    cp "$WORK/game.sav" "$WORK/before.sav"
    chmod 0444 "$WORK/game.sav"
    local how
    for how in "--set STR=9" "--restore"; do
        # shellcheck disable=SC2086  # the mode's words are meant to split
        charedit_cli $how "$WORK/game.sav"
        [ "$STATUS" = 1 ] || fail "$how on a read-only file exited $STATUS"
        [ "$(wc -l <"$WORK/cli.err")" = 1 ] || fail "$how: [$ERR]"
        [ "$(backup_paths "$WORK/game.sav")" = "$listed" ] || fail "$how changed the backups: [$OUT]"
        echo "backups after $how: $(backup_paths "$WORK/game.sav")"
        cmp -s "$WORK/game.sav" "$WORK/before.sav" || fail "$how changed the file"
    done
    for value in $listed; do
        [ -f "$value" ] || fail "$value is gone"
    done
}

# A per-file folder replaced by a link to another folder, or one others may
# write in, holds no backup: the save goes on and says why in one line, and
# nothing in the link's target is touched or pruned. A state folder that is
# a link is said to be one.
case_linked_folder_is_not_followed() {
    charedit_cli --set STR=1 "$WORK/game.sav"
    local folder stamp
    folder=$(game_folder)
    mkdir "$WORK/elsewhere"
    cp "$folder/original-path" "$WORK/elsewhere/"
    for stamp in 20200101-000000 20200101-000001 20200101-000002; do
        echo precious >"$WORK/elsewhere/game.sav.$stamp"
    done
    ls -l --time-style=full-iso "$WORK/elsewhere" >"$WORK/elsewhere.before"
    mv "$folder" "$WORK/moved-folder"
    ln -s "$WORK/elsewhere" "$folder"
    CHAREDIT_BACKUPS=1 charedit_cli --set STR=2 "$WORK/game.sav"
    [ "$STATUS" = 0 ] || fail "--set exited $STATUS: $ERR"
    [ "$(wc -l <"$WORK/cli.err")" = 1 ] || fail "stderr: [$ERR]"
    grep -q '^charedit: this save of ".*game.sav" keeps no backup: The folder ".*" is not used for backups: it is a symbolic link, which is not followed\.$' "$WORK/cli.err" ||
        fail "stderr: [$ERR]"
    [ "$(show_value STR)" = 2 ] || fail "the save did not go on"
    ls -l --time-style=full-iso "$WORK/elsewhere" | cmp -s - "$WORK/elsewhere.before" ||
        fail "the link's target changed: $(ls -l "$WORK/elsewhere")"
    charedit_cli --backups "$WORK/game.sav"
    [ "$STATUS" = 1 ] || fail "--backups through the link exited $STATUS: [$OUT]"
    charedit_cli --restore "$WORK/game.sav"
    [ "$STATUS" = 1 ] || fail "--restore through the link exited $STATUS"
    [ "$(show_value STR)" = 2 ] || fail "--restore through the link changed the file"

    rm "$folder"
    mv "$WORK/moved-folder" "$folder"
    chmod 0777 "$folder"
    charedit_cli --set STR=3 "$WORK/game.sav"
    [ "$STATUS" = 0 ] || fail "--set exited $STATUS: $ERR"
    grep -q 'keeps no backup: The folder ".*" is not used for backups: others may write in it' "$WORK/cli.err" ||
        fail "stderr: [$ERR]"
    [ "$(ls "$folder" | wc -l)" = 2 ] || fail "a backup went into the open folder: $(ls "$folder")"

    chmod 0700 "$folder"
    mv "$XDG_STATE_HOME/charedit" "$WORK/state-elsewhere"
    ln -s "$WORK/state-elsewhere" "$XDG_STATE_HOME/charedit"
    charedit_cli --set STR=4 "$WORK/game.sav"
    [ "$STATUS" = 0 ] || fail "--set exited $STATUS: $ERR"
    [ "$ERR" = "charedit: this save of \"$WORK/game.sav\" keeps no backup: The folder \"$XDG_STATE_HOME/charedit\" is not used for backups: it is a symbolic link, which is not followed." ] ||
        fail "stderr: [$ERR]"
    [ "$(ls "$WORK/state-elsewhere/backups/${folder##*/}" | wc -l)" = 2 ] || fail "a backup went through the linked state folder"
    charedit_cli --backups "$WORK/game.sav"
    [ "$STATUS" = 1 ] && grep -q 'it is a symbolic link, which is not followed\.$' "$WORK/cli.err" ||
        fail "--backups through the linked state folder exited $STATUS: [$ERR]"
}

# Only NAME.YYYYMMDD-HHMMSS[-N] files of this file are its backups: another
# file's, a note and a link are neither listed, pruned nor restored; a text
# under a backup's name is refused before the file is touched.
case_only_this_files_backups_count() {
    charedit_cli --set STR=1 "$WORK/game.sav"
    local folder stray before
    folder=$(game_folder)
    echo note >"$folder/notes.20991231-235959"
    echo other >"$folder/other.sav.20991231-235959"
    ln -s "$WORK/original.sav" "$folder/game.sav.20991231-235958"
    [ "$(backup_paths "$WORK/game.sav" | wc -l)" = 1 ] || fail "--backups lists [$OUT]"
    CHAREDIT_BACKUPS=1 charedit_cli --set STR=2 "$WORK/game.sav"
    [ "$STATUS" = 0 ] && [ -z "$ERR" ] || fail "--set exited $STATUS: $ERR"
    for stray in notes.20991231-235959 other.sav.20991231-235959 game.sav.20991231-235958; do
        [ -e "$folder/$stray" ] || fail "$stray was pruned"
    done
    [ "$(backup_paths "$WORK/game.sav" | wc -l)" = 1 ] || fail "after pruning to 1, --backups lists [$OUT]"
    charedit_cli --restore "$WORK/game.sav" --from "$folder/notes.20991231-235959"
    [ "$STATUS" = 1 ] || fail "--restore --from a note exited $STATUS"

    printf 'hello world' >"$folder/game.sav.20991231-235959"
    before=$(stamps "$WORK/game.sav")
    charedit_cli --restore "$WORK/game.sav"
    [ "$STATUS" = 1 ] || fail "--restore of an 11-byte text exited $STATUS"
    grep -q 'has 11 bytes, too few for a saved game' "$WORK/cli.err" || fail "stderr: [$ERR]"
    [ "$(stamps "$WORK/game.sav")" = "$before" ] || fail "the file was touched"
}

# A sidecar that is a FIFO blocks neither a save nor --backups.
case_fifo_sidecar_does_not_block() {
    charedit_cli --set STR=1 "$WORK/game.sav"
    local folder status=0
    folder=$(game_folder)
    rm "$folder/original-path"
    mkfifo "$folder/original-path"
    timeout 20 env -u DISPLAY "$WORK/bin/charedit" --set STR=2 "$WORK/game.sav" 2>"$WORK/cli.err" || status=$?
    [ "$status" = 0 ] || fail "--set exited $status (124: it blocked): $(cat "$WORK/cli.err")"
    grep -q 'keeps no backup: ".*original-path" is not a regular file' "$WORK/cli.err" ||
        fail "stderr: [$(cat "$WORK/cli.err")]"
    [ "$(show_value STR)" = 2 ] || fail "the save did not go on"
    status=0
    timeout 20 env -u DISPLAY "$WORK/bin/charedit" --backups "$WORK/game.sav" 2>"$WORK/cli.err" || status=$?
    [ "$status" = 1 ] || fail "--backups exited $status (124: it blocked)"
}

# A save that was deleted comes back from its newest backup.
case_deleted_save_is_restored() {
    charedit_cli --set STR=1 "$WORK/game.sav"
    rm "$WORK/game.sav"
    [ "$(backup_paths "$WORK/game.sav" | wc -l)" = 1 ] || fail "--backups lists [$OUT]"
    charedit_cli --restore "$WORK/game.sav"
    [ "$STATUS" = 0 ] || fail "--restore exited $STATUS: $ERR"
    grep -q '^made ".*game.sav" again from ".*"$' "$WORK/cli.out" || fail "stdout: [$OUT]"
    cmp -s "$WORK/game.sav" "$WORK/original.sav" || fail "the file did not come back as it was"
    [ "$(stat -c %a "$WORK/game.sav")" = "$(printf '%o' $((0666 & ~$(umask))))" ] ||
        fail "mode $(stat -c %a "$WORK/game.sav")"
    # Again: the file holds it already, and says so.
    charedit_cli --restore "$WORK/game.sav"
    [ "$STATUS" = 0 ] || fail "the second --restore exited $STATUS: $ERR"
    grep -q 'nothing was changed$' "$WORK/cli.out" || fail "stdout: [$OUT]"
}

# A restore is done whatever standard output does: closed or full, the
# line it cannot print is said on stderr and the exit status is 0, so a
# script that retries on failure does not undo it.
case_restore_exits_0_whatever_stdout_does() {
    local how status
    for how in closed full; do
        cp "$WORK/original.sav" "$WORK/game.sav"
        charedit_cli --set STR=9 "$WORK/game.sav"
        [ "$STATUS" = 0 ] || fail "--set exited $STATUS: $ERR"
        cp "$WORK/game.sav" "$WORK/set.sav"
        status=0
        if [ $how = closed ]; then
            env -u DISPLAY "$WORK/bin/charedit" --restore "$WORK/game.sav" >&- 2>"$WORK/cli.err" || status=$?
        else
            env -u DISPLAY "$WORK/bin/charedit" --restore "$WORK/game.sav" >/dev/full 2>"$WORK/cli.err" || status=$?
        fi
        [ "$status" = 0 ] || fail "--restore with stdout $how exited $status: $(cat "$WORK/cli.err")"
        cmp -s "$WORK/game.sav" "$WORK/original.sav" || fail "--restore with stdout $how did not restore"
        # A closed stdout is /dev/null to the program: the line is dropped
        # as any output sent there; a full one is said on stderr.
        if [ $how = closed ]; then
            [ ! -s "$WORK/cli.err" ] || fail "stderr with stdout closed: [$(cat "$WORK/cli.err")]"
        else
            [ "$(wc -l <"$WORK/cli.err")" = 1 ] &&
                grep -q '^charedit: restored ".*game.sav" from ".*"; standard output could not take this line: ' "$WORK/cli.err" ||
                fail "stderr with stdout $how: [$(cat "$WORK/cli.err")]"
        fi
        # The version it replaced is the newest backup, byte for byte.
        cmp -s "$(backup_paths "$WORK/game.sav" | head -n 1)" "$WORK/set.sav" ||
            fail "with stdout $how, the replaced version is not the newest backup"
    done
}

# Two runs that save one file at once take turns: each keeps its backup
# under its own name, and both changes are in the file.
case_two_runs_at_once_keep_both_backups() {
    local trial kept=0 names
    for trial in $(seq 10); do
        rm -rf "$XDG_STATE_HOME"
        cp "$WORK/original.sav" "$WORK/game.sav"
        env -u DISPLAY "$WORK/bin/charedit" --set STR=$((100 + trial)) "$WORK/game.sav" 2>>"$WORK/cli.err" &
        env -u DISPLAY "$WORK/bin/charedit" --set DEX=$((200 + trial)) "$WORK/game.sav" 2>>"$WORK/cli.err" &
        wait
        [ "$(show_value STR)" = $((100 + trial)) ] && [ "$(show_value DEX)" = $((200 + trial)) ] ||
            fail "trial $trial lost a change"
        names=$(backup_paths "$WORK/game.sav" | wc -l)
        [ "$names" = 2 ] || fail "trial $trial kept $names backups: [$OUT]"
        kept=$((kept + names))
    done
    echo "two runs at once: $kept of 20 backups kept in 10 trials"
    [ ! -s "$WORK/cli.err" ] || fail "stderr: [$(cat "$WORK/cli.err")]"
}

# Prints the value of NAME in game.sav, as --show gives it.
show_value() {  # show_value NAME
    env -u DISPLAY "$WORK/bin/charedit" --show "$WORK/game.sav" | awk -v n="$1" '$2 == n { print $3; exit }'
}

prepare
case $CASE in
click_list_and_restore | second_save_keeps_two | no_backup_wanted | unusable_state_folder_warns) start_display ;;
*) ;;
esac
"case_$CASE"
echo "PASS: $CASE"
