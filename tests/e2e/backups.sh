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

# Runs the program without a display; sets STATUS, and OUT and ERR to its output.
charedit_cli() {
    STATUS=0
    env -u DISPLAY "$WORK/bin/charedit" "$@" >"$WORK/cli.out" 2>"$WORK/cli.err" || STATUS=$?
    OUT=$(cat "$WORK/cli.out")
    ERR=$(cat "$WORK/cli.err")
}

# The paths of FILE's backups, newest first, from --backups.
backup_paths() {  # backup_paths FILE
    charedit_cli --backups "$1"
    [ "$STATUS" = 0 ] || fail "--backups exited $STATUS: $ERR"
    awk '{ $1 = $2 = $3 = ""; sub(/^ +/, ""); print }' "$WORK/cli.out"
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

# A second save keeps two: the newer holds the first save's result.
case_second_save_keeps_two() {
    step_up_second_battle "$WORK/game.sav"
    cp "$WORK/game.sav" "$WORK/edited.sav"
    save_unchanged "$WORK/game.sav"
    local listed
    listed=$(backup_paths "$WORK/game.sav")
    [ "$(wc -l <<<"$listed")" = 2 ] || fail "--backups lists [$OUT]"
    cmp -s "$(sed -n 1p <<<"$listed")" "$WORK/edited.sav" || fail "the newer backup is not the first save's result"
    cmp -s "$(sed -n 2p <<<"$listed")" "$WORK/original.sav" || fail "the older backup is not the file before"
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
    XDG_STATE_HOME="$WORK/not-a-folder/state" step_up_second_battle "$WORK/game.sav"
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

prepare
case $CASE in
restore_without_backup_fails | command_line_saves_keep_backups) ;;
*) start_display ;;
esac
"case_$CASE"
echo "PASS: $CASE"
