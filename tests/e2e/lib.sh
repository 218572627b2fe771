# Shared steps of the end-to-end tests, on Linux and under Wine
# (tests/windows/e2e.sh): a private X display, a private copy of the
# program (so its debug log lands in the test's own folder), and clicks and
# keys as a person makes them.
# Usage: source lib.sh BUILD_DIR SOURCE_DIR   a test with a private folder
#                                             WORK, removed at the end
#        source lib.sh --helpers              the helpers only: the caller
#                                             sets WORK and cleans up
set -euo pipefail

WINDOW_TITLE="VELDIX - ORPEL"
XVFB_PID=""
EDITOR_PID=""

# What the helpers wait for and how the program is run; tests/windows/e2e.sh
# changes them, as Wine starts and draws more slowly.
EDITOR_RUNNER=()          # the command that runs the program: none, or wine
EDITOR_PROGRAM=charedit   # its name in $WORK/bin
EDITOR_END_WAIT_S=10      # wait_editor: the longest the program takes to end
WINDOW_WAIT_S=10          # find_window: the longest a window takes to come
FIND_WINDOW_OPTIONS=()    # xdotool search's, e.g. --onlyvisible
KEY_SETTLE_S=0.2          # key: after moving the pointer over the window
KEY_PAUSE_S=0.1           # key: after each key
X_CLIENT_LIMIT_S=20       # bounded: a client stuck on the display fails

if [ "${1:-}" != --helpers ]; then
    BUILD_DIR=$(cd "$1" && pwd)
    SOURCE_DIR=$(cd "$2" && pwd)
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/charedit-e2e-XXXXXX")
    # Every save keeps a backup in the user's state folder: a private one per
    # test, never the real home's.
    export XDG_STATE_HOME="$WORK/state"

    cleanup() {
        [ -n "$EDITOR_PID" ] && kill "$EDITOR_PID" 2>/dev/null || true
        [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
        wait 2>/dev/null || true
        chmod -R u+rwX "$WORK" 2>/dev/null || true
        rm -rf "$WORK"
    }
    trap cleanup EXIT
fi

# Ends the test (CASE, when set, names the case) with what the program and
# the display said.
fail() {
    echo "FAIL: ${CASE:+$CASE: }$*" >&2
    [ -n "${WORK:-}" ] && [ -f "$WORK/stderr" ] && sed 's/^/  editor stderr: /' "$WORK/stderr" >&2
    [ -n "${DISPLAY_FOLDER:-}" ] && [ -f "$DISPLAY_FOLDER/xvfb.log" ] && sed 's/^/  xvfb: /' "$DISPLAY_FOLDER/xvfb.log" >&2
    exit 1
}

# Runs an X client with a time limit: a client stuck on the display must
# fail the test, not hang it.
bounded() { timeout "$X_CLIENT_LIMIT_S" "$@"; }

# Starts Xvfb on a free display and points DISPLAY at it; its files go to
# FOLDER (default: $WORK).
start_display() {  # start_display [FOLDER]
    DISPLAY_FOLDER=${1:-$WORK}
    # -noreset: a server that resets when its last client leaves refuses the
    # next one for a moment, which made starts fail at random.
    Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp -noreset \
        >"$DISPLAY_FOLDER/display" 2>"$DISPLAY_FOLDER/xvfb.log" &
    XVFB_PID=$!
    for _ in $(seq 200); do
        [ -s "$DISPLAY_FOLDER/display" ] && break
        sleep 0.05
    done
    [ -s "$DISPLAY_FOLDER/display" ] || fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$DISPLAY_FOLDER/display")"
    for _ in $(seq 100); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.05
    done
    xdpyinfo >/dev/null 2>&1 || fail "display $DISPLAY does not answer"
    # No desktop bus here: keep GTK from trying to reach one for settings.
    export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 GSETTINGS_BACKEND=memory
}

# Copies the program (and its window module) into the test's folder and writes the sample save there.
prepare() {
    mkdir -p "$WORK/bin"
    cp "$BUILD_DIR/charedit" "$BUILD_DIR/charedit-window.so" "$WORK/bin/"
    "$BUILD_DIR/make_sample" "$WORK/game.sav"
    cp "$WORK/game.sav" "$WORK/original.sav"
}

# Starts the editor in the background with the given arguments.
start_editor() {
    "${EDITOR_RUNNER[@]}" "$WORK/bin/$EDITOR_PROGRAM" "$@" >"$WORK/stdout" 2>"$WORK/stderr" &
    EDITOR_PID=$!
}

# Waits up to EDITOR_END_WAIT_S for the editor to end; sets EDITOR_STATUS.
wait_editor() {
    local status=0
    for _ in $(seq $((EDITOR_END_WAIT_S * 20))); do
        kill -0 "$EDITOR_PID" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$EDITOR_PID" 2>/dev/null && fail "the editor did not end"
    wait "$EDITOR_PID" || status=$?
    EDITOR_PID=""
    EDITOR_STATUS=$status
}

# Prints the id of the first window named NAME (a pattern, anchored), and
# of SIZE (WxH) when given, waiting up to WINDOW_WAIT_S.
find_window() {  # find_window NAME [SIZE]
    local id
    for _ in $(seq $((WINDOW_WAIT_S * 10))); do
        for id in $(bounded xdotool search "${FIND_WINDOW_OPTIONS[@]}" --name "^$1\$" 2>/dev/null || true); do
            if [ -z "${2:-}" ] || bounded xdotool getwindowgeometry "$id" 2>/dev/null | grep -q "Geometry: $2\$"; then
                echo "$id"
                return
            fi
        done
        sleep 0.1
    done
    fail "no window named '$1'${2:+ of $2}"
}

# Answers the one warning box titled TITLE (a plain title: its dots are
# matched as dots) with Return; the editor must then end with status 1.
answer_warning_box() {  # answer_warning_box TITLE
    local box
    box=$(find_window "${1//./\\.}")
    sleep 0.5
    [ "$(xdotool search --name "^${1//./\\.}\$" | wc -l)" = 1 ] || fail "more than one warning box"
    key "$box" Return
    wait_editor
    [ "$EDITOR_STATUS" = 1 ] || fail "exit status $EDITOR_STATUS, expected 1"
}

# Answers the one box the editor shows at its end when it has something to
# say that stderr said (titled "The editor has ended."), with Return; the
# editor must then end with status 0.
answer_end_box() {
    local box
    box=$(find_window "The editor has ended\\.")
    sleep 0.5
    key "$box" Return
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS, expected 0"
}

# Finds the editor's window and waits until it takes input.
editor_window() {
    EDITOR_WINDOW=$(find_window "$WINDOW_TITLE")
    sleep 1.5
}

# Keys to whatever the pointer is over now: moving it could move the
# dialog's focus, which follows the mouse.
keys_here() {  # keys_here KEY...
    for k in "$@"; do
        xdotool key "$k"; sleep 0.15
    done
}

click() {  # click WINDOW X Y
    xdotool mousemove --window "$1" "$2" "$3"; sleep 0.3
    xdotool mousedown 1; sleep 0.2
    xdotool mouseup 1; sleep 0.3
}

key() {  # key WINDOW KEY...: the pointer over the window gives it the keys
    bounded xdotool mousemove --window "$1" 5 5; sleep "$KEY_SETTLE_S"
    shift
    for k in "$@"; do
        bounded xdotool key "$k"; sleep "$KEY_PAUSE_S"
    done
}

# Pastes a path into a GTK open dialog and accepts it.
choose_in_dialog() {  # choose_in_dialog WINDOW PATH
    printf '%s' "$2" | xclip -loops 1 -selection clipboard &
    sleep 0.3
    xdotool mousemove --window "$1" 50 50; sleep 0.3
    xdotool key ctrl+l; sleep 0.3
    xdotool key ctrl+v; sleep 0.5
    xdotool key Return; sleep 0.3
}

# Sample values: slot 0 (STR) holds 3, slot 16 (second BATTLE) holds 250.
PLUS_0=(245 115)
FIRST_LIST_ROW_0=(100 84)

# Opens FILE with ARGS, selects row 13 of the first list (the second BATTLE,
# slot 16), clicks its "+" and ends with Esc, which saves.
# Steps the second BATTLE (entry #13) up by one in the open window, without ending it.
edit_second_battle() {
    click "$EDITOR_WINDOW" "${FIRST_LIST_ROW_0[@]}"
    keys_here $(printf 'Down %.0s' $(seq 13))
    click "$EDITOR_WINDOW" "${PLUS_0[@]}"
}

step_up_second_battle() {  # step_up_second_battle FILE [ARG...]
    start_editor "$@"
    editor_window
    edit_second_battle
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
}

# Fails unless the bytes that differ between two files are exactly the
# expected "offset old new" lines of cmp -l (1-based offset, octal bytes).
expect_changes() {  # expect_changes BEFORE AFTER [LINE...]
    local before=$1 after=$2
    shift 2
    [ "$(stat -c %s "$before")" = "$(stat -c %s "$after")" ] || fail "$after changed its size"
    local actual expected
    actual=$(cmp -l "$before" "$after" | awk '{print $1, $2, $3}' || true)
    expected=$(printf '%s\n' "$@" | sed '/^$/d')
    [ "$actual" = "$expected" ] || fail "changed bytes: got [$actual], expected [$expected]"
}

inode() { stat -c %i "$1"; }

# Fails when a save's temporary file is left beside the save.
no_temporary_left() {
    local left
    left=$(find "$WORK" -maxdepth 1 -name '.*charedit-*' | head -n1)
    [ -z "$left" ] || fail "a temporary file is left: $left"
}

# Writes to OUT the original with the given --set changes, as the modes make them.
expected_file() {  # expected_file OUT SET...
    local out=$1
    shift
    cp "$WORK/original.sav" "$out"
    local args=()
    for s in "$@"; do args+=(--set "$s"); done
    "$WORK/bin/charedit" --no-backup "${args[@]}" "$out" >/dev/null 2>&1 || fail "could not make $out"
}

# Prints the path of the kept unsaved edits of FILE as --backups lists them.
kept_edits() {  # kept_edits FILE
    "$WORK/bin/charedit" --backups "$1" | awk '/\(unsaved edits\)/ {print $4}'
}

# Runs the program without a display; sets STATUS, and OUT and ERR to its output.
charedit_cli() {
    STATUS=0
    env -u DISPLAY "$WORK/bin/charedit" "$@" >"$WORK/cli.out" 2>"$WORK/cli.err" || STATUS=$?
    OUT=$(cat "$WORK/cli.out")
    ERR=$(cat "$WORK/cli.err")
}

# The inode and the modification and change times to the nanosecond: equal
# before and after only when the file was not touched.
stamps() { stat -c '%i %y %z' "$1"; }

# Clicks at X Y COUNT times, each press and release sent together with no
# pause between them (as remote desktops and some touch screens send them),
# PAUSE seconds apart.
quick_clicks() {  # quick_clicks WINDOW X Y COUNT PAUSE
    local steps=() i
    for i in $(seq "$4"); do steps+=(mousedown 1 mouseup 1 sleep "$5"); done
    xdotool mousemove --window "$1" "$2" "$3"; sleep 0.3
    xdotool "${steps[@]}"
}
