#!/usr/bin/env bash
# End-to-end tests of the Windows program under Wine: a private display and
# Wine prefix, a private copy of charedit.exe per case (its Gdebug.txt lands
# beside it), clicks and keys as a person makes them.
#
# Usage: e2e.sh WIN_BUILD_DIR LINUX_BUILD_DIR [CASE...]   (default: all cases)
# WIN_BUILD_DIR holds charedit.exe, LINUX_BUILD_DIR make_sample. Each case
# runs in its own shell under a time limit; the run ends with "N passed,
# N failed" and fails if any case did. A failed case leaves its folder (with
# screenshots) in WIN_BUILD_DIR/e2e-failures.
#
# Under Wine, without a window manager: the editor's X window is exactly its
# 360x330 client area (there is no frame), small helper windows come and go,
# and the dialog is drawn slowly enough (1-5 s) that a click made while it is
# drawing can be lost. So every case waits until the window shows exactly
# docs/window.png (the Linux golden image: the same library draws the same
# pixels) before its first click, and each click waits for the dialog to
# draw each of its steps.
set -euo pipefail

# The helpers the Linux end-to-end tests use, set for Wine: it starts the
# program and draws its dialog more slowly, and without a window manager
# only visible windows count.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh" --helpers
EDITOR_RUNNER=(wine)
EDITOR_PROGRAM=charedit.exe
EDITOR_END_WAIT_S=60
WINDOW_WAIT_S=60
FIND_WINDOW_OPTIONS=(--onlyvisible)
KEY_SETTLE_S=0.3
KEY_PAUSE_S=0.2

WINDOW_SIZE="360x330"
OPEN_TITLE="(Open|開く|ファイルを開く)"  # Wine names the dialog in the code page's language
LOAD_FAILED="Load of file failed."
SAVE_FAILED="Save of file failed."
CASE_TIME_LIMIT=300  # seconds; a case normally takes 4-30
# The only DLLs the program may import: Windows' own.
SYSTEM_DLLS="advapi32 comdlg32 ddraw dsound gdi32 kernel32 msvcrt ole32 shell32 user32 winmm"
# Sample values (tests/support/sample_save.cpp): slot 0 (STR, first row of
# the first list) holds 3, slot 40 (FIREBOLT, first row of the second) 7.
PLUS_LIST0=(245 115)
MINUS_LIST1=(285 195)
# Second rows: clicking a row that is not yet selected shows the press.
# DEX (slot 1) holds 40, ACIDSPRAY (slot 41) 3.
SECOND_ROW_LIST0=(100 93)
SECOND_ROW_LIST1=(100 173)

# --- one case --------------------------------------------------------------

# Copies the program and writes the sample save into the case's folder
# (instead of lib.sh's prepare: the program is one .exe, the sample maker
# a Linux one).
prepare() {
    mkdir -p "$WORK/bin"
    cp "$WIN_BUILD/charedit.exe" "$WORK/bin/charedit.exe"
    "$LINUX_BUILD/make_sample" "$WORK/game.sav"
    cp "$WORK/game.sav" "$WORK/original.sav"
    cd "$WORK"
    # The dialog's focus follows the pointer; off the window it moves nothing
    # while the window is compared with docs/window.png.
    bounded xdotool mousemove 0 0
}

# lib.sh's start_editor runs the program from the case's folder (prepare
# goes there): relative file names are given as a user there would give them.

window_exists() {  # window_exists NAME
    [ -n "$(bounded xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true)" ]
}

# Writes the window's pixels to FILE.png. xwd, not import: import grabs the
# server, and one that got stuck on a window Wine was closing froze the
# whole display.
capture() {  # capture WINDOW FILE
    bounded xwd -silent -id "$1" >"$WORK/capture.xwd" 2>/dev/null && convert "xwd:$WORK/capture.xwd" "$2"
}

same_image() {  # same_image A B
    [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = 0 ]
}

# Waits up to 60 s until the editor's window shows the sample exactly as
# docs/window.png; sets EDITOR_WINDOW.
editor_ready() {
    EDITOR_WINDOW=$(find_window "$WINDOW_TITLE" "$WINDOW_SIZE")
    for _ in $(seq 120); do
        if capture "$EDITOR_WINDOW" "$WORK/window.png" && same_image "$WORK/window.png" "$SOURCE_DIR/docs/window.png"; then
            return
        fi
        sleep 0.5
    done
    fail "the window never showed the sample as docs/window.png does (last view: window.png)"
}

# Waits up to 60 s until the window has stopped changing (the same pixels
# in three views 0.4 s apart) and, if BEFORE is given, differs from it;
# leaves that view in OUT.
settled() {  # settled WINDOW OUT [BEFORE]
    local views=("$WORK/view-0.png" "$WORK/view-1.png" "$WORK/view-2.png") n=0 same=0
    for _ in $(seq 150); do
        local now=${views[$((n % 3))]} previous=${views[$(((n + 2) % 3))]}
        if capture "$1" "$now"; then
            if [ "$n" -gt 0 ] && same_image "$now" "$previous"; then
                same=$((same + 1))
            else
                same=0
            fi
            if [ "$same" -ge 2 ] && { [ -z "${3:-}" ] || ! same_image "$now" "$3"; }; then
                cp "$now" "$2"
                return
            fi
            n=$((n + 1))
        fi
        sleep 0.4
    done
    fail "the window did not settle${3:+ into a new view} (last view: view-*.png)"
}

# click, select_row and keys_here replace lib.sh's: under Wine each step
# waits for the dialog's drawing.
# A click the dialog has seen. It polls the button state between drawing
# steps, so a press and release made while it draws (slowly, under Wine)
# would pass unnoticed: the pointer rests on the button until the window is
# still, the button is held until the dialog has drawn something in answer
# and a while longer, and the release waits for the redrawn window.
HOLD_SECONDS=1.5
click() {  # click WINDOW X Y
    bounded xdotool mousemove --window "$1" "$2" "$3"
    sleep "$HOLD_SECONDS"
    settled "$1" "$WORK/before-press.png"
    bounded xdotool mousedown 1
    settled "$1" "$WORK/pressed.png" "$WORK/before-press.png"
    sleep "$HOLD_SECONDS"
    bounded xdotool mouseup 1
    settled "$1" "$WORK/after-click.png" "$WORK/pressed.png"
}

# Selects a list's row with a click. The list answers the press, not the
# release, so only the press waits for a new view.
select_row() {  # select_row WINDOW X Y
    bounded xdotool mousemove --window "$1" "$2" "$3"
    sleep "$HOLD_SECONDS"
    settled "$1" "$WORK/before-press.png"
    bounded xdotool mousedown 1
    settled "$1" "$WORK/pressed.png" "$WORK/before-press.png"
    sleep "$HOLD_SECONDS"
    bounded xdotool mouseup 1
    sleep "$HOLD_SECONDS"
}

# Keys to the window under the pointer, which stays where it is (the
# dialog's focus follows it); each key waits for the window to show its
# effect, so none is typed while the dialog is still drawing.
keys_here() {  # keys_here WINDOW KEY...
    local window=$1
    shift
    for k in "$@"; do
        settled "$window" "$WORK/before-key.png"
        bounded xdotool key "$k"
        settled "$window" "$WORK/after-key.png" "$WORK/before-key.png"
    done
}

# Gives a Wine dialog the keyboard (without a window manager nothing else
# does) and sends it keys.
dialog_key() {  # dialog_key WINDOW KEY...
    bounded xdotool windowfocus "$1"; sleep 0.5
    shift
    for k in "$@"; do
        bounded xdotool key "$k"; sleep 0.2
    done
}

# Closes the warning box with its OK button (Return) once it is shown.
answer_warning() {  # answer_warning CAPTION
    local box
    box=$(find_window "$1")
    sleep 0.5
    dialog_key "$box" Return
}

# The Windows path Wine gives a Linux path: drive Z: is the root.
windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }

# What the program writes to Gdebug.txt for F1: the log is a text-mode
# stream, so on Windows its newline is CR LF.
F1_LOG_BYTES='\r\nThis program'

# --- the cases ------------------------------------------------------------

case_exe_is_static_gui_with_icon() {
    local exe="$WIN_BUILD/charedit.exe" objdump=x86_64-w64-mingw32-objdump
    local headers
    headers=$($objdump -f -p "$exe")
    grep -q "file format pei-x86-64" <<<"$headers" || fail "not a 64-bit Windows program"
    grep -q "Subsystem.*(Windows GUI)" <<<"$headers" || fail "not a GUI program"
    local dll
    for dll in $(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers"); do
        [[ " $SYSTEM_DLLS " == *" ${dll%.dll} "* ]] || fail "imports $dll, which Windows does not provide"
    done
    # Explorer shows the first icon group; the library loads it by this name.
    local first
    first=$(wrestool -l --type=14 "$exe" | head -n1)
    [[ "$first" == *"--name='ALLEGRO_ICON'"* ]] || fail "the first icon group is not allegro_icon: $first"
    wrestool -x --type=14 --name=ALLEGRO_ICON "$exe" >"$WORK/group.ico" || fail "cannot read the icon group"
    local sizes
    sizes=$(icotool -l "$WORK/group.ico" | grep -o -- '--width=[0-9]* --height=[0-9]*' | tr '\n' ' ')
    [ "$sizes" = "--width=16 --height=16 --width=32 --height=32 --width=48 --height=48 --width=256 --height=256 " ] || fail "icon images: $sizes"
}

case_window_shows_sample_and_icon() {
    start_editor game.sav
    editor_ready
    local icon
    icon=$(bounded xprop -id "$EDITOR_WINDOW" _NET_WM_ICON)
    for size in "16 x 16" "32 x 32"; do
        grep -q "Icon ($size)" <<<"$icon" || fail "the window has no $size icon"
    done
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
}

case_step_buttons_change_their_slots() {
    start_editor game.sav
    editor_ready
    click "$EDITOR_WINDOW" "${MINUS_LIST1[@]}"
    click "$EDITOR_WINDOW" "${PLUS_LIST0[@]}"
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    # FIREBOLT (slot 40, byte 16281) 7 -> 6, STR (slot 0, byte 16201) 3 -> 4.
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16201 3 4" "16281 7 6"
    no_temporary_left
}

# "-" on the main keyboard and the keypad on ACIDSPRAY's row (3 -> 1); "+"
# typed as Shift and = and on the keypad on DEX's (40 -> 42), then Tab past
# the other two lists to DEX's "+" and Space on it (-> 43).
case_keys_step_selected_rows() {
    start_editor game.sav
    editor_ready
    select_row "$EDITOR_WINDOW" "${SECOND_ROW_LIST1[@]}"
    keys_here "$EDITOR_WINDOW" minus KP_Subtract
    select_row "$EDITOR_WINDOW" "${SECOND_ROW_LIST0[@]}"
    keys_here "$EDITOR_WINDOW" shift+equal KP_Add Tab Tab Tab space
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    # DEX (slot 1, byte 16203) 40 -> 43, ACIDSPRAY (slot 41, byte 16283) 3 -> 1.
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16203 50 53" "16283 3 1"
}

# What shows that a file was written: its inode (a new file) and its time.
stamp() { stat -c '%i %y' "$1"; }

# With no value changed the save writes nothing: the file keeps its inode and time.
case_f1_writes_log_and_leaves_unchanged_file_alone() {
    local before
    before=$(stamp "$WORK/game.sav")
    start_editor game.sav
    editor_ready
    key "$EDITOR_WINDOW" F1
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    printf "$F1_LOG_BYTES" | cmp -s - "$WORK/bin/Gdebug.txt" ||
        fail "Gdebug.txt holds [$(od -c "$WORK/bin/Gdebug.txt" | head -n2)]"
    [ "$(stamp "$WORK/game.sav")" = "$before" ] || fail "the unchanged file was written"
    expect_changes "$WORK/original.sav" "$WORK/game.sav"
    no_temporary_left
}

case_cancel_warns_and_exits() {
    start_editor
    local dialog
    dialog=$(find_window "$OPEN_TITLE")
    sleep 1
    dialog_key "$dialog" Escape
    answer_warning "$LOAD_FAILED"
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    grep -q "^charedit: The editor will now close" "$WORK/stderr" || fail "the warning text is not shown"
    [ ! -e "$WORK/bin/Gdebug.txt" ] || fail "a log was created"
    cmp -s "$WORK/game.sav" "$WORK/original.sav" || fail "the save changed"
}

# Types TYPED into the open dialog, steps STR up (a change, so the save
# writes the file), then ends the editor with F1.
choose_and_finish() {  # choose_and_finish TYPED
    start_editor
    local dialog
    dialog=$(find_window "$OPEN_TITLE")
    sleep 1
    bounded xdotool windowfocus "$dialog"; sleep 0.5
    bounded xdotool type --delay 60 "$1"; sleep 0.5
    bounded xdotool key Return
    editor_ready
    click "$EDITOR_WINDOW" "${PLUS_LIST0[@]}"
    key "$EDITOR_WINDOW" F1
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
}

case_chosen_file_is_opened() {
    local before
    before=$(inode "$WORK/game.sav")
    choose_and_finish "$(windows_path "$WORK/game.sav")"
    [ "$(inode "$WORK/game.sav")" != "$before" ] || fail "the file was not written back"
    printf "$F1_LOG_BYTES" | cmp -s - "$WORK/bin/Gdebug.txt" || fail "the log lacks the F1 text"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16201 3 4"
}

# A file that cannot hold the value block is refused before any window opens.
case_short_file_is_refused() {
    head -c 16385 "$WORK/original.sav" >"$WORK/short.sav"
    cp "$WORK/short.sav" "$WORK/short-copy.sav"
    start_editor short.sav
    local box
    box=$(find_window "$LOAD_FAILED")
    window_exists "$WINDOW_TITLE" && fail "the editor's window opened"
    sleep 0.5
    dialog_key "$box" Return
    wait_editor
    [ "$EDITOR_STATUS" = 1 ] || fail "exit status $EDITOR_STATUS, expected 1"
    grep -q "16385 bytes" "$WORK/stderr" || fail "stderr does not give the size"
    cmp -s "$WORK/short.sav" "$WORK/short-copy.sav" || fail "the short file changed"
    [ ! -e "$WORK/bin/Gdebug.txt" ] || fail "a log was created"
}

# Wine shows a file without write permission as read-only; saving over it
# must fail and leave it as it is.
edit_read_only_file() {  # the window's edit (STR +1) refused; status 1, file unchanged
    chmod a-w "$WORK/game.sav"
    start_editor game.sav
    editor_ready
    click "$EDITOR_WINDOW" "${PLUS_LIST0[@]}"
    key "$EDITOR_WINDOW" Escape
    answer_warning "$SAVE_FAILED"
    wait_editor
    [ "$EDITOR_STATUS" = 1 ] || fail "exit status $EDITOR_STATUS, expected 1"
    cmp -s "$WORK/game.sav" "$WORK/original.sav" || fail "the read-only file changed"
}
case_read_only_file_is_not_saved() {
    edit_read_only_file
    grep -q "Permission denied" "$WORK/stderr" || fail "stderr does not say why"
    no_temporary_left
}

# Opens game.sav, clicks the first list's "+" (STR, 3 -> 4) and saves with Esc.
step_str_up_and_save() {
    start_editor game.sav
    editor_ready
    click "$EDITOR_WINDOW" "${PLUS_LIST0[@]}"
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
}

# A second name for the file must keep seeing the same, edited file.
case_hard_linked_file_is_rewritten_in_place() {
    ln "$WORK/game.sav" "$WORK/other-name.sav"
    local before
    before=$(inode "$WORK/game.sav")
    step_str_up_and_save
    [ "$(inode "$WORK/game.sav")" = "$before" ] || fail "the file was replaced, splitting its names"
    expect_changes "$WORK/original.sav" "$WORK/other-name.sav" "16201 3 4"
    no_temporary_left
}

# What Windows shows of a file's attributes, as a row of flags ("ASH").
attributes_of() {  # attributes_of FILE
    wine cmd /c attrib "$(windows_path "$1")" 2>/dev/null | tr -d '\r' | sed 's/ *Z:\\.*$//' | tr -d ' '
}

# Attributes given to a save (one attrib call each: Wine's attrib applies
# only the last of several switches), and the flags it shows before and
# after a save replaced it with a new file. Wine shows a name starting with
# a dot as hidden, as the temporary file's is: the first row checks that
# this does not reach the save. Wine cannot clear the archive flag.
ATTRIBUTE_ROWS=(
    # row            attrib switches   flags
    "plain           -                 A"
    "hidden_system   +h,+s,+a          ASH"
)

case_attributes_survive_a_save() {
    local row name switches flags switch before
    for row in "${ATTRIBUTE_ROWS[@]}"; do
        read -r name switches flags <<<"$row"
        cp "$WORK/original.sav" "$WORK/$name.sav"
        if [ "$switches" != - ]; then
            for switch in ${switches//,/ }; do
                wine cmd /c attrib "$switch" "$(windows_path "$WORK/$name.sav")" >/dev/null 2>&1
            done
        fi
        [ "$(attributes_of "$WORK/$name.sav")" = "$flags" ] ||
            fail "$name: attrib set [$(attributes_of "$WORK/$name.sav")], not [$flags]"
        before=$(inode "$WORK/$name.sav")
        start_editor "$name.sav"
        editor_ready
        click "$EDITOR_WINDOW" "${PLUS_LIST0[@]}"
        key "$EDITOR_WINDOW" Escape
        wait_editor
        [ "$EDITOR_STATUS" = 0 ] || fail "$name: exit status $EDITOR_STATUS"
        [ "$(inode "$WORK/$name.sav")" != "$before" ] || fail "$name: the file was not replaced by a new one"
        expect_changes "$WORK/original.sav" "$WORK/$name.sav" "16201 3 4"
        [ "$(attributes_of "$WORK/$name.sav")" = "$flags" ] ||
            fail "$name: after the save attrib shows [$(attributes_of "$WORK/$name.sav")], not [$flags]"
    done
    no_temporary_left
}

# Runs the program with a command line and no window, from the case's
# folder; sets CLI_STATUS. Its stdout and stderr land in cli.out, cli.err.
run_cli() {  # run_cli ARG...
    CLI_STATUS=0
    wine "$WORK/bin/charedit.exe" "$@" >"$WORK/cli.out" 2>"$WORK/cli.err" || CLI_STATUS=$?
}

# Names like those of the new file a save makes beside game.sav, with their
# age, and whether the next save removes them: only the file's own, old
# enough that no running save can own it.
LEFTOVER_ROWS=(
    # name                          age            removed
    ".game.sav.charedit-Ab3dE9      2-hours-ago    yes"
    ".game.sav.charedit-Yo4ng1      1-minute-ago   no"
    ".other.sav.charedit-Ab3dE9     2-hours-ago    no"
)

case_killed_saves_leftover_is_removed() {
    local row name age removed
    for row in "${LEFTOVER_ROWS[@]}"; do
        read -r name age removed <<<"$row"
        head -c 5000 /dev/zero >"$WORK/$name"
        touch -d "${age//-/ }" "$WORK/$name"
    done
    step_str_up_and_save
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16201 3 4"
    for row in "${LEFTOVER_ROWS[@]}"; do
        read -r name age removed <<<"$row"
        if [ "$removed" = yes ]; then
            [ ! -e "$WORK/$name" ] || fail "$name ($age) was left"
        else
            [ -e "$WORK/$name" ] || fail "$name ($age) was removed"
        fi
    done
}

# The Linux path of the user's %LOCALAPPDATA% in the Wine prefix.
local_app_data() {
    winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null | sed 's,/$,,'
}

# A save through the window keeps the file as it was in %LOCALAPPDATA%,
# --backups lists it there, and --restore brings those bytes back.
case_save_keeps_backup_that_restore_brings_back() {
    step_str_up_and_save
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16201 3 4"
    cp "$WORK/game.sav" "$WORK/edited.sav"
    no_temporary_left

    run_cli --backups game.sav
    [ "$CLI_STATUS" = 0 ] || fail "--backups exited $CLI_STATUS: $(cat "$WORK/cli.err")"
    tr -d '\r' <"$WORK/cli.out" >"$WORK/listed"
    [ "$(wc -l <"$WORK/listed")" = 1 ] || fail "--backups lists [$(cat "$WORK/listed")], not one backup"
    local windows_backup backup folder
    windows_backup=$(sed 's/^[0-9-]* [0-9:]*  *17408  //; s/  .*$//' "$WORK/listed")
    [ "$windows_backup" != "$(cat "$WORK/listed")" ] || fail "--backups does not show time, size, path: [$(cat "$WORK/listed")]"
    backup=$(winepath -u "$windows_backup" 2>/dev/null)
    folder="$(local_app_data)/charedit/backups/"
    [ "${backup#"$folder"}" != "$backup" ] || fail "the backup $backup is not under $folder"
    cmp -s "$backup" "$WORK/original.sav" || fail "the backup differs from the file before the save"

    run_cli --restore game.sav
    [ "$CLI_STATUS" = 0 ] || fail "--restore exited $CLI_STATUS: $(cat "$WORK/cli.err")"
    cmp -s "$WORK/game.sav" "$WORK/original.sav" || fail "--restore did not bring the old bytes back"
    # The restore kept what it replaced: a second one brings the edit back.
    run_cli --restore game.sav
    [ "$CLI_STATUS" = 0 ] || fail "the second --restore exited $CLI_STATUS: $(cat "$WORK/cli.err")"
    cmp -s "$WORK/game.sav" "$WORK/edited.sav" || fail "the second --restore did not bring the edit back"
    no_temporary_left
}

# The window writes only what was edited in it: a value --set changed while
# it was open stays, with an edit and without one (then the file is not
# even touched).
case_window_writes_only_its_edits() {
    start_editor game.sav
    editor_ready
    run_cli --set DEX=99 game.sav
    [ "$CLI_STATUS" = 0 ] || fail "--set exited $CLI_STATUS: $(cat "$WORK/cli.err")"
    cp "$WORK/game.sav" "$WORK/set.sav"
    local before
    before=$(stat -c '%i %y' "$WORK/game.sav")
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    [ "$(stat -c '%i %y' "$WORK/game.sav")" = "$before" ] || fail "the window without an edit wrote the file"

    cp "$WORK/original.sav" "$WORK/game.sav"
    start_editor game.sav
    editor_ready
    run_cli --set DEX=99 game.sav
    [ "$CLI_STATUS" = 0 ] || fail "--set exited $CLI_STATUS: $(cat "$WORK/cli.err")"
    click "$EDITOR_WINDOW" "${PLUS_LIST0[@]}"
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    # STR 3 -> 4 from the window, DEX 40 -> 99 from --set.
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16201 3 4" "16203 50 143"
    no_temporary_left
}

# A refused save keeps the window's edits: the message names the command,
# which puts them in once the file can take them.
case_refused_save_keeps_edits_for_restore() {
    edit_read_only_file
    local command from
    command=$(tr -d '\r' <"$WORK/stderr" | sed -n 's/.*The edits are kept in "[^"]*"; \(.*\) puts them in\..*/\1/p' | head -n1)
    [ -n "$command" ] || fail "stderr names no restore command: [$(cat "$WORK/stderr")]"
    from=$(sed -n 's/.* --from \([^ ]*\)$/\1/p' <<<"$command")
    run_cli --backups game.sav
    tr -d '\r' <"$WORK/cli.out" | grep -q "$from  (unsaved edits)" || fail "--backups: [$(cat "$WORK/cli.out")]"
    # Pasted as it stands into cmd.exe started in another folder: the
    # program by its full path, the file made writable first.
    mkdir -p "$WORK/elsewhere"
    printf '%s\r\n' '@echo off' "$command" 'exit /b %errorlevel%' >"$WORK/elsewhere/paste.bat"
    (cd "$WORK/elsewhere" && wine cmd /c paste.bat >"$WORK/cli.out" 2>"$WORK/cli.err") ||
        fail "the pasted command [$command] failed: $(cat "$WORK/cli.out" "$WORK/cli.err")"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16201 3 4"
    no_temporary_left
}

# The kept edits of a refused save are offered at the next open, in a
# message box before the editor shows: Yes (Enter) takes them in as the
# window's edits, which Esc saves; the box does not come again. The command
# the message gave is quoted for cmd.exe and makes the file writable first.
case_recovery_box_puts_kept_edits_in() {
    edit_read_only_file
    tr -d '\r' <"$WORK/stderr" | grep -q 'puts them in' || fail "stderr: [$(cat "$WORK/stderr")]"
    tr -d '\r' <"$WORK/stderr" | grep -q '; attrib -r "[^"]*game.sav" && "[A-Z]:\\[^"]*\\charedit.exe" --restore "[^"]*game.sav" --from ' ||
        fail "the command is not quoted for cmd.exe, or does not make the file writable first: [$(cat "$WORK/stderr")]"
    chmod u+w "$WORK/game.sav"
    start_editor game.sav
    local box
    box=$(find_window "Unsaved edits")
    window_exists "$WINDOW_TITLE" && fail "the editor showed before the box"
    sleep 0.5
    dialog_key "$box" Return
    EDITOR_WINDOW=$(find_window "$WINDOW_TITLE" "$WINDOW_SIZE")
    settled "$EDITOR_WINDOW" "$WORK/taken.png"
    cmp -s "$WORK/game.sav" "$WORK/original.sav" || fail "the edits were saved before Esc"
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16201 3 4"
    start_editor game.sav
    EDITOR_WINDOW=$(find_window "$WINDOW_TITLE" "$WINDOW_SIZE")
    window_exists "Unsaved edits" && fail "asked again"
    settled "$EDITOR_WINDOW" "$WORK/again.png"
    key "$EDITOR_WINDOW" Escape
    wait_editor
    no_temporary_left
}

# Two runs that set values of one save at the same moment take turns on the
# file's lock: both changes are in the file, each time.
case_two_runs_at_once_keep_both_changes() {
    local trial trials=5 kept=0 a b
    for trial in $(seq $trials); do
        cp "$WORK/original.sav" "$WORK/game.sav"
        wine "$WORK/bin/charedit.exe" --set STR=$((100 + trial)) game.sav >/dev/null 2>>"$WORK/cli.err" & a=$!
        wine "$WORK/bin/charedit.exe" --set DEX=$((200 + trial)) game.sav >/dev/null 2>>"$WORK/cli.err" & b=$!
        wait "$a" || fail "trial $trial: --set STR exited $?: $(cat "$WORK/cli.err")"
        wait "$b" || fail "trial $trial: --set DEX exited $?: $(cat "$WORK/cli.err")"
        run_cli --show game.sav
        tr -d '\r' <"$WORK/cli.out" | awk -v v=$((100 + trial)) '$2 == "STR" && $3 == v { found = 1 } END { exit !found }' &&
            kept=$((kept + 1))
        tr -d '\r' <"$WORK/cli.out" | awk -v v=$((200 + trial)) '$2 == "DEX" && $3 == v { found = 1 } END { exit !found }' &&
            kept=$((kept + 1))
    done
    echo "two runs at once under Wine: $kept of $((2 * trials)) changes kept in $trials trials"
    [ "$kept" = $((2 * trials)) ] || fail "changes were lost: $kept of $((2 * trials)) kept"
    no_temporary_left
}

# Command lines run in turn on one save by both programs, one argument per
# "|", and the exit status both must give: the Windows program must answer
# as the Linux one does.
MATCHING_ROWS=(
    # row                status  command line
    "show_json           0       |--show|--json"
    "show                0       |--show"
    "set_three           0       |--set|STR=20|--set|#40-=8|--set|major heal+=5"
    "show_json_after_set 0       |--show|--json"
    "ambiguous_label     2       |--set|BATTLE=1"
    "value_out_of_range  2       |--set|STR=65536"
)

# Runs the program of PLATFORM (linux or windows) in WORK/PLATFORM, where
# its copy of the save is game.sav; leaves its status, stdout and stderr in
# WORK/PLATFORM/{status,out,err}. No display for Linux, and its backups in
# the case's folder.
run_on() {  # run_on PLATFORM ARG...
    local platform=$1 status=0
    shift
    if [ "$platform" = linux ]; then
        (cd "$WORK/linux" && env -u DISPLAY XDG_STATE_HOME="$WORK/state" "$LINUX_BUILD/charedit" "$@" \
            >out 2>err) || status=$?
    else
        (cd "$WORK/windows" && wine "$WORK/bin/charedit.exe" "$@" >out 2>err) || status=$?
    fi
    echo "$status" >"$WORK/$platform/status"
}

# The same command lines give the same exit status, the same bytes on
# stdout (it is binary on Windows too: JSON is the same document
# everywhere), the same lines on stderr (a text stream there: CR LF, so CRs
# are dropped before comparing) and the same file.
case_command_line_matches_linux() {
    mkdir -p "$WORK/linux" "$WORK/windows"
    cp "$WORK/original.sav" "$WORK/linux/game.sav"
    cp "$WORK/original.sav" "$WORK/windows/game.sav"
    local row head line name status args l=$WORK/linux w=$WORK/windows
    for row in "${MATCHING_ROWS[@]}"; do
        IFS='|' read -r head line <<<"$row"
        read -r name status <<<"$head"
        IFS='|' read -r -a args <<<"$line"
        args+=(game.sav)
        run_on linux "${args[@]}"
        run_on windows "${args[@]}"
        [ "$(cat "$l/status")" = "$status" ] || fail "$name: on Linux exit status $(cat "$l/status"), not $status"
        [ "$(cat "$w/status")" = "$status" ] || fail "$name: exit status $(cat "$w/status"), not $status"
        cmp -s "$w/out" "$l/out" || fail "$name: stdout differs: $(diff "$l/out" "$w/out" | head -n5)"
        tr -d '\r' <"$w/err" | cmp -s - "$l/err" || fail "$name: stderr differs: [$(cat "$w/err")], on Linux [$(cat "$l/err")]"
        cmp -s "$w/game.sav" "$l/game.sav" || fail "$name: the saves differ: $(cmp -l "$l/game.sav" "$w/game.sav" | head -n3)"
        cp "$l/out" "$WORK/$name.out"
    done
    # The rows did what they say: a quick look at the reference.
    grep -q '"label": "STR"' "$WORK/show_json.out" || fail "--show --json printed no STR"
    # STR (slot 0) 3 -> 20, entry 40 (slot 65) 30 -> 22, MAJOR HEAL (slot 76)
    # 27 -> 32; cmp -l counts in octal.
    expect_changes "$WORK/original.sav" "$WORK/linux/game.sav" "16201 3 24" "16331 36 26" "16353 33 40"
}

# --- paths outside the code page, long paths ------------------------------

# The folders a save lies in, one row a kind, each with a twin beside it:
# the name the code page's "best fit" makes of it, where there is one, else
# a look-alike. A program that converts lossily opens the twin's save; it
# must stay byte for byte as it was, with no backups of its own.
PATH_KINDS=(
    # kind       folder          twin
    "latin       Łukasz          Lukasz"
    "turkish     İrem_ığdır      Irem_igdir"
    "greek       Δημήτρης        Dimitris"
    "japanese    山田太郎        yamada"
    "emoji       saves_🎮        saves_"
    "long        LONG            -"
)
# The long kind: folders that make the save's Windows path 300 characters and more.
LONG_FOLDER="$(printf 'ü%.0s' $(seq 120))/$(printf 'w%.0s' $(seq 120))"
LONG_PATH_MIN=300

# Fills KIND_FOLDER, KIND_TWIN (or ""), KIND_SAVE and KIND_WINDOWS_SAVE for
# a row of PATH_KINDS and writes the sample save in both folders.
make_kind() {  # make_kind ROW
    local kind folder twin
    read -r kind folder twin <<<"$1"
    KIND_NAME=$kind
    [ "$folder" = LONG ] && folder=$LONG_FOLDER
    KIND_FOLDER="$WORK/$kind/$folder"
    KIND_TWIN=""
    [ "$twin" != - ] && KIND_TWIN="$WORK/$kind/$twin"
    mkdir -p "$KIND_FOLDER"
    cp "$WORK/original.sav" "$KIND_FOLDER/game.sav"
    if [ -n "$KIND_TWIN" ]; then
        mkdir -p "$KIND_TWIN"
        cp "$WORK/original.sav" "$KIND_TWIN/game.sav"
    fi
    KIND_SAVE="$KIND_FOLDER/game.sav"
    KIND_WINDOWS_SAVE=$(windows_path "$KIND_SAVE")
    if [ "$kind" = long ] && [ "${#KIND_WINDOWS_SAVE}" -lt "$LONG_PATH_MIN" ]; then
        fail "the long path has only ${#KIND_WINDOWS_SAVE} characters"
    fi
}

# Fails unless the twin's save and folder are as made: nothing opened them.
twin_untouched() {  # twin_untouched WHAT
    [ -z "$KIND_TWIN" ] && return
    cmp -s "$KIND_TWIN/game.sav" "$WORK/original.sav" || fail "$KIND_NAME $1: the twin $KIND_TWIN/game.sav changed"
    [ "$(ls -A "$KIND_TWIN")" = game.sav ] || fail "$KIND_NAME $1: files appeared beside the twin: $(ls -A "$KIND_TWIN")"
    if grep -rqsF --include=original-path "Z:$KIND_TWIN/" "$(local_app_data)/charedit/backups"; then
        fail "$KIND_NAME $1: the twin has backups"
    fi
}

# The code page the Windows programs of this case run with: the case's LANG.
code_page() {
    [ -f "$WORK/code_page.exe" ] ||
        printf '#include <windows.h>\n#include <stdio.h>\nint main(void) { printf("%%u", GetACP()); return 0; }\n' |
        x86_64-w64-mingw32-gcc -x c -o "$WORK/code_page.exe" - || fail "cannot build code_page.exe"
    wine "$WORK/code_page.exe"
}

# Runs with LANG (en_US.UTF-8: code page 1252, ja_JP.UTF-8: 932) and checks
# that Wine took it: C.UTF-8 would make the code page UTF-8 and hide faults.
use_code_page() {  # use_code_page LANG EXPECTED
    export LANG=$1 LC_ALL=$1
    local got
    got=$(code_page)
    [ "$got" = "$2" ] || fail "LANG=$1 gives code page $got, not $2 (is the locale generated?)"
}

# Every command-line mode on a save under each kind of folder: --show,
# --set, --backups (which lists the backup the --set kept, by a path that
# leads to it), --restore; the twin stays untouched.
paths_on_the_command_line() {
    local row listed backup
    for row in "${PATH_KINDS[@]}"; do
        make_kind "$row"
        run_cli --show "$KIND_WINDOWS_SAVE"
        [ "$CLI_STATUS" = 0 ] || fail "$KIND_NAME --show exited $CLI_STATUS: $(cat "$WORK/cli.err")"
        grep -q "ARANDELWYNTHOR" "$WORK/cli.out" || fail "$KIND_NAME --show printed no name"
        run_cli --set STR=99 "$KIND_WINDOWS_SAVE"
        [ "$CLI_STATUS" = 0 ] || fail "$KIND_NAME --set exited $CLI_STATUS: $(cat "$WORK/cli.err")"
        expect_changes "$WORK/original.sav" "$KIND_SAVE" "16201 3 143"
        run_cli --backups "$KIND_WINDOWS_SAVE"
        [ "$CLI_STATUS" = 0 ] || fail "$KIND_NAME --backups exited $CLI_STATUS: $(cat "$WORK/cli.err")"
        listed=$(tr -d '\r' <"$WORK/cli.out")
        [ "$(wc -l <<<"$listed")" = 1 ] || fail "$KIND_NAME --backups lists [$listed]"
        backup=$(winepath -u "$(sed 's/^[0-9-]* [0-9:]*  *17408  //; s/  .*$//' <<<"$listed")" 2>/dev/null)
        cmp -s "$backup" "$WORK/original.sav" || fail "$KIND_NAME: the listed backup [$listed] is not the file before --set"
        run_cli --restore "$KIND_WINDOWS_SAVE"
        [ "$CLI_STATUS" = 0 ] || fail "$KIND_NAME --restore exited $CLI_STATUS: $(cat "$WORK/cli.err")"
        cmp -s "$KIND_SAVE" "$WORK/original.sav" || fail "$KIND_NAME --restore did not bring the old bytes back"
        # The path in the restore's line is the path given, every character as itself.
        tr -d '\r' <"$WORK/cli.out" | grep -qF "\"$KIND_WINDOWS_SAVE\"" || fail "$KIND_NAME --restore said [$(cat "$WORK/cli.out")]"
        [ ! -s "$WORK/cli.err" ] || fail "$KIND_NAME: stderr [$(cat "$WORK/cli.err")]"
        twin_untouched "command line"
        echo "  $KIND_NAME: --show --set --backups --restore ok (${#KIND_WINDOWS_SAVE} characters)"
    done
}
case_paths_on_the_command_line_1252() { use_code_page en_US.UTF-8 1252; paths_on_the_command_line; }
case_paths_on_the_command_line_932() { use_code_page ja_JP.UTF-8 932; paths_on_the_command_line; }

# The window on a save under a kind of folder, named on its command line:
# "+" on STR and Esc write the file, and only it. One case a kind and code
# page (below): each takes a window's time.
path_in_the_window() {  # path_in_the_window ROW
    local row=$1
    make_kind "$row"
    start_editor "$KIND_WINDOWS_SAVE"
    editor_ready
    click "$EDITOR_WINDOW" "${PLUS_LIST0[@]}"
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "$KIND_NAME: exit status $EDITOR_STATUS"
    expect_changes "$WORK/original.sav" "$KIND_SAVE" "16201 3 4"
    twin_untouched window
}

# The open dialog with the path typed into it (pasted where xdotool cannot
# type a character), then the window's edit.
path_in_the_dialog() {  # path_in_the_dialog ROW
    make_kind "$1"
    start_editor
    local dialog
    dialog=$(find_window "$OPEN_TITLE")
    sleep 1
    bounded xdotool windowfocus "$dialog"; sleep 0.5
    if LC_ALL=C grep -q '^[ -~]*$' <<<"$KIND_WINDOWS_SAVE"; then
        bounded xdotool type --delay 40 "$KIND_WINDOWS_SAVE"
    else
        # xdotool types no character the keyboard map lacks: pasted, as a user would.
        printf '%s' "$KIND_WINDOWS_SAVE" | timeout 30 xclip -quiet -selection clipboard &
        local clip=$!
        sleep 0.5
        bounded xdotool key ctrl+v
        kill "$clip" 2>/dev/null || true
    fi
    sleep 0.5
    bounded xdotool key Return
    editor_ready
    click "$EDITOR_WINDOW" "${PLUS_LIST0[@]}"
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "$KIND_NAME: exit status $EDITOR_STATUS"
    expect_changes "$WORK/original.sav" "$KIND_SAVE" "16201 3 4"
    twin_untouched dialog
}

# The window and dialog cases, one a kind and code page:
# case_path_in_the_window_1252_latin, ..._932_long, the same for the dialog.
CODE_PAGES=("en_US.UTF-8 1252" "ja_JP.UTF-8 932")
GUI_PATH_CASES=()
for row in "${PATH_KINDS[@]}"; do
    read -r kind _ <<<"$row"
    for page in "${CODE_PAGES[@]}"; do
        read -r lang number <<<"$page"
        for mode in window dialog; do
            # A 300-character path typed into the dialog does not open the
            # editor under Wine yet; the long path is covered from the
            # command line and the window.
            [ "$kind" = long ] && [ "$mode" = dialog ] && continue
            eval "case_path_in_the_${mode}_${number}_${kind}() { use_code_page $lang $number; path_in_the_$mode \"$row\"; }"
            GUI_PATH_CASES+=("path_in_the_${mode}_${number}_${kind}")
        done
    done
done

# Runs the program as run_cli does with LOCALAPPDATA set to WINDOWS_PATH in
# its Windows environment (Wine sets its own there, whatever Linux's is).
run_cli_with_local_app_data() {  # run_cli_with_local_app_data WINDOWS_PATH ARG...
    [ -f "$WORK/with_local_app_data.exe" ] || printf '%s\n' \
        '#include <process.h>' '#include <stdlib.h>' \
        'int wmain(int argc, wchar_t **argv) {' \
        '    if (argc < 3 || _wputenv_s(L"LOCALAPPDATA", argv[1]) != 0) return 125;' \
        '    return (int)_wspawnv(_P_WAIT, argv[2], (const wchar_t *const *)argv + 2); }' |
        x86_64-w64-mingw32-gcc -municode -x c -o "$WORK/with_local_app_data.exe" - ||
        fail "cannot build with_local_app_data.exe"
    local place=$1
    shift
    CLI_STATUS=0
    wine "$WORK/with_local_app_data.exe" "$place" "$(windows_path "$WORK/bin/charedit.exe")" "$@" \
        >"$WORK/cli.out" 2>"$WORK/cli.err" || CLI_STATUS=$?
}

# LOCALAPPDATA of users whose names the code page cannot spell, or spells
# by best fit: backups go there and nowhere else, and --backups and
# --restore find them.
LOCAL_APP_DATA_ROWS=(
    # user       twin
    "Δημήτρης    Dimitris"
    "山田        yamada"
    "Łukasz      Lukasz"
)
local_app_data_outside_the_code_page() {
    local row user twin local_data listed place
    for row in "${LOCAL_APP_DATA_ROWS[@]}"; do
        read -r user twin <<<"$row"
        local_data="$WORK/users/$user/AppData/Local"
        mkdir -p "$local_data" "$WORK/users/$twin/AppData/Local"
        cp "$WORK/original.sav" "$WORK/game.sav"
        place=$(windows_path "$local_data")
        run_cli_with_local_app_data "$place" --set STR=99 game.sav
        [ "$CLI_STATUS" = 0 ] || fail "$user: --set exited $CLI_STATUS: $(cat "$WORK/cli.err")"
        [ ! -s "$WORK/cli.err" ] || fail "$user: --set said [$(cat "$WORK/cli.err")]"
        run_cli_with_local_app_data "$place" --backups game.sav
        listed=$(tr -d '\r' <"$WORK/cli.out")
        [[ "$listed" == *"$place\\charedit\\backups\\"* ]] || fail "$user: --backups lists [$listed]"
        run_cli_with_local_app_data "$place" --restore game.sav
        [ "$CLI_STATUS" = 0 ] || fail "$user: --restore exited $CLI_STATUS: $(cat "$WORK/cli.err")"
        cmp -s "$WORK/game.sav" "$WORK/original.sav" || fail "$user: --restore did not bring the old bytes back"
        [ -z "$(ls -A "$WORK/users/$twin/AppData/Local")" ] || fail "$user: the twin $twin got files"
        echo "  LOCALAPPDATA of $user: backup kept, listed and restored"
    done
}
case_local_app_data_outside_the_code_page_1252() { use_code_page en_US.UTF-8 1252; local_app_data_outside_the_code_page; }
case_local_app_data_outside_the_code_page_932() { use_code_page ja_JP.UTF-8 932; local_app_data_outside_the_code_page; }

# Backups an earlier version kept for a path inside the code page (Café)
# lie in a folder named and recorded in the ANSI spelling: still listed,
# still restorable.
case_backups_of_earlier_versions_stay() {
    use_code_page en_US.UTF-8 1252
    mkdir -p "$WORK/Café"
    cp "$WORK/original.sav" "$WORK/Café/game.sav"
    local ansi folder backups
    ansi=$(printf '%s' "Z:$WORK/Café/game.sav" | iconv -f UTF-8 -t CP1252)
    # The folder's name: the file's name, "-" and the 64-bit FNV-1a hash of the path's bytes.
    folder=$(printf '%s' "$ansi" | python3 -c '
import sys
h = 0xcbf29ce484222325
for b in sys.stdin.buffer.read():
    h = ((h ^ b) * 0x100000001b3) % 2**64
print("game.sav-%016x" % h)')
    backups="$(local_app_data)/charedit/backups/$folder"
    mkdir -p "$backups"
    printf '%s' "$ansi" >"$backups/original-path"
    cp "$WORK/original.sav" "$backups/game.sav.20200101-120000"
    run_cli --set STR=99 "$(windows_path "$WORK/Café/game.sav")"
    [ "$CLI_STATUS" = 0 ] || fail "--set exited $CLI_STATUS: $(cat "$WORK/cli.err")"
    run_cli --backups "$(windows_path "$WORK/Café/game.sav")"
    tr -d '\r' <"$WORK/cli.out" | grep -q "game.sav.20200101-120000" ||
        fail "--backups does not list the earlier backup: [$(cat "$WORK/cli.out")] [$(cat "$WORK/cli.err")]"
    run_cli --restore "$(windows_path "$WORK/Café/game.sav")" --from game.sav.20200101-120000
    [ "$CLI_STATUS" = 0 ] || fail "--restore exited $CLI_STATUS: $(cat "$WORK/cli.err")"
    cmp -s "$WORK/Café/game.sav" "$WORK/original.sav" || fail "--restore did not put the earlier backup back"
}

# --- a game saving beside charedit ----------------------------------------

GAME_PAUSE_MS=5   # the game saves every 5 ms
GAME_SET_RUNS=25  # --set STR+=1 runs meanwhile

# A game that saves by writing a new file and moving it over the save
# (tests/windows/game_writer.c) runs while --set STR+=1 runs again and
# again: no game version is lost, no --set fails with an error that does
# not say what happened, and every file left beside the save is one the
# removal of leftovers takes. The figures are printed for the record.
case_game_saving_beside_charedit() {
    use_code_page en_US.UTF-8 1252
    x86_64-w64-mingw32-gcc -O2 -municode -o "$WORK/game_writer.exe" "$SOURCE_DIR/tests/windows/game_writer.c" ||
        fail "cannot build game_writer.exe"
    rm -f "$WORK/stop"
    wine "$WORK/game_writer.exe" "$(windows_path "$WORK/game.sav")" "$(windows_path "$WORK/stop")" "$GAME_PAUSE_MS" \
        >"$WORK/game.out" 2>&1 &
    local game=$! run failures=0
    sleep 2
    for run in $(seq "$GAME_SET_RUNS"); do
        wine "$WORK/bin/charedit.exe" --set STR+=1 game.sav >/dev/null 2>>"$WORK/set.err" || failures=$((failures + 1))
    done
    touch "$WORK/stop"
    wait "$game" || fail "the game writer failed: $(cat "$WORK/game.out")"
    local figures leftovers unknown
    figures=$(tr -d '\r' <"$WORK/game.out")
    leftovers=$(find "$WORK" -maxdepth 1 -name '.game.sav.charedit-*' | wc -l)
    unknown=$(find "$WORK" -maxdepth 1 -name '.game.sav*' -regextype posix-extended ! -regex '.*/\.game\.sav\.charedit-[A-Za-z0-9]{6}' | head -n3)
    echo "  game: $figures; --set: $failures of $GAME_SET_RUNS failed; leftovers: $leftovers"
    tr -d '\r' <"$WORK/set.err" | sort | uniq -c | sed 's/^/  --set said: /'
    [[ "$figures" == *" lost 0 "* ]] || fail "the game lost versions: $figures"
    [ -z "$unknown" ] || fail "files the removal of leftovers does not take: $unknown"
    if tr -d '\r' <"$WORK/set.err" | grep -v 'Another program replaced .* while it was being saved' | grep -q .; then
        fail "a --set failed with another message: $(cat "$WORK/set.err")"
    fi
}

# --- files beside a save are hidden ----------------------------------------

# A save killed while it writes its new file leaves it hidden (Explorer and
# a game's listing skip it); the next save removes it once it is old.
case_killed_saves_new_file_is_hidden() {
    use_code_page en_US.UTF-8 1252
    truncate -s 600M "$WORK/game.sav"
    wine "$WORK/bin/charedit.exe" --set STR=5 --no-backup game.sav >/dev/null 2>&1 &
    local run=$! temp=""
    for _ in $(seq 300); do
        temp=$(find "$WORK" -maxdepth 1 -name '.game.sav.charedit-*' | head -n1)
        [ -n "$temp" ] && break
        sleep 0.05
    done
    [ -n "$temp" ] || fail "no new file appeared beside the save"
    kill -9 "$run" 2>/dev/null || true
    wait "$run" 2>/dev/null || true
    [ -e "$temp" ] || fail "the save finished before it could be killed"
    [[ "$(attributes_of "$temp")" == *H* ]] || fail "$temp is not hidden: [$(attributes_of "$temp")]"
}

# --- the end of a Windows session ------------------------------------------

# Logoff or shutdown with an edit made: the window saves as Esc does before
# the session goes.
case_session_end_saves_the_edit() {
    use_code_page en_US.UTF-8 1252
    start_editor game.sav
    editor_ready
    click "$EDITOR_WINDOW" "${PLUS_LIST0[@]}"
    wineboot --end-session >"$WORK/wineboot.out" 2>&1 || true
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    expect_changes "$WORK/original.sav" "$WORK/game.sav" "16201 3 4"
}

# --- the debug log of an installed copy ------------------------------------

# A program whose folder takes no log (Program Files; here a folder in the
# log's place) keeps it in %LOCALAPPDATA%\charedit; where neither can take
# it, the window's warning box says so at the end.
case_installed_copy_logs_to_local_app_data() {
    use_code_page en_US.UTF-8 1252
    mkdir "$WORK/bin/Gdebug.txt"
    local log
    log="$(local_app_data)/charedit/Gdebug.txt"
    rm -f "$log"
    start_editor game.sav
    editor_ready
    key "$EDITOR_WINDOW" F1
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    printf "$F1_LOG_BYTES" | cmp -s - "$log" || fail "$log holds [$(od -c "$log" 2>&1 | head -n2)]"

    # Neither place: the box at the end.
    rm -f "$log"
    mkdir -p "$log"
    start_editor game.sav
    editor_ready
    key "$EDITOR_WINDOW" F1
    answer_warning "The editor has ended."
    wait_editor
    rmdir "$log"
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    grep -q "keeps no debug log" "$WORK/stderr" || fail "stderr does not say there is no log"
}

ALL_CASES=(
    exe_is_static_gui_with_icon
    window_shows_sample_and_icon
    step_buttons_change_their_slots
    keys_step_selected_rows
    f1_writes_log_and_leaves_unchanged_file_alone
    cancel_warns_and_exits
    chosen_file_is_opened
    short_file_is_refused
    read_only_file_is_not_saved
    hard_linked_file_is_rewritten_in_place
    attributes_survive_a_save
    killed_saves_leftover_is_removed
    save_keeps_backup_that_restore_brings_back
    two_runs_at_once_keep_both_changes
    window_writes_only_its_edits
    refused_save_keeps_edits_for_restore
    recovery_box_puts_kept_edits_in
    command_line_matches_linux
    paths_on_the_command_line_1252
    paths_on_the_command_line_932
    "${GUI_PATH_CASES[@]}"
    local_app_data_outside_the_code_page_1252
    local_app_data_outside_the_code_page_932
    backups_of_earlier_versions_stay
    game_saving_beside_charedit
    killed_saves_new_file_is_hidden
    session_end_saves_the_edit
    installed_copy_logs_to_local_app_data
)

# --- the run --------------------------------------------------------------

# Inner mode: e2e.sh --case NAME, with the run's environment.
if [ "${1:-}" = --case ]; then
    CASE=$2
    WORK="$RUN_ROOT/$CASE"
    EDITOR_PID=""
    trap '[ -n "$EDITOR_PID" ] && kill "$EDITOR_PID" 2>/dev/null; true' EXIT
    prepare
    "case_$CASE"
    exit 0
fi

[ $# -ge 2 ] || { echo "usage: e2e.sh WIN_BUILD_DIR LINUX_BUILD_DIR [CASE...]" >&2; exit 2; }
export WIN_BUILD LINUX_BUILD SOURCE_DIR RUN_ROOT
WIN_BUILD=$(cd "$1" && pwd)
LINUX_BUILD=$(cd "$2" && pwd)
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
shift 2
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=("${ALL_CASES[@]}")

RUN_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/charedit-wine-XXXXXX")
export WINEPREFIX="$RUN_ROOT/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    chmod -R u+rwX "$RUN_ROOT" 2>/dev/null || true
    rm -rf "$RUN_ROOT"
}
trap cleanup EXIT

# A display of our own, for the whole run.
start_display "$RUN_ROOT"

# A throw-away prefix; without the overrides wineboot offers to install
# Mono and Gecko, which nothing here needs.
echo "creating the Wine prefix..."
wineboot --init >"$RUN_ROOT/wineboot.log" 2>&1 || { cat "$RUN_ROOT/wineboot.log" >&2; exit 1; }
wineserver -w

rm -rf "$WIN_BUILD/e2e-failures"
passed=0 failed=0
for c in "${cases[@]}"; do
    declare -F "case_$c" >/dev/null || { echo "unknown case: $c" >&2; exit 2; }
    status=0
    timeout --kill-after=10 "$CASE_TIME_LIMIT" bash "$0" --case "$c" || status=$?
    if [ "$status" = 0 ]; then
        echo "PASS: $c"
        passed=$((passed + 1))
    else
        [ "$status" = 124 ] && echo "FAIL: $c: no result within $CASE_TIME_LIMIT s" >&2
        failed=$((failed + 1))
        mkdir -p "$WIN_BUILD/e2e-failures"
        rm -rf "$WIN_BUILD/e2e-failures/$c"
        cp -a "$RUN_ROOT/$c" "$WIN_BUILD/e2e-failures/$c" 2>/dev/null || true
        # Whatever the case left running must not meet the next one.
        wineserver -k 2>/dev/null || true
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
