# Shared steps of the end-to-end tests: a private X display, a private copy
# of the program (so its debug log lands in the test's own folder), and
# clicks and keys as a person makes them.
# Usage: source lib.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/charedit-e2e-XXXXXX")
XVFB_PID=""
EDITOR_PID=""
WINDOW_TITLE="VELDIX - ORPEL"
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

fail() {
    echo "FAIL: $*" >&2
    [ -f "$WORK/stderr" ] && sed 's/^/  editor stderr: /' "$WORK/stderr" >&2
    [ -f "$WORK/xvfb.log" ] && sed 's/^/  xvfb: /' "$WORK/xvfb.log" >&2
    exit 1
}

# Starts Xvfb on a free display and points DISPLAY at it.
start_display() {
    # -noreset: a server that resets when its last client leaves refuses the
    # next one for a moment, which made starts fail at random.
    Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp -noreset >"$WORK/display" 2>"$WORK/xvfb.log" &
    XVFB_PID=$!
    for _ in $(seq 200); do
        [ -s "$WORK/display" ] && break
        sleep 0.05
    done
    [ -s "$WORK/display" ] || fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$WORK/display")"
    for _ in $(seq 100); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.05
    done
    xdpyinfo >/dev/null 2>&1 || fail "display $DISPLAY does not answer: $(cat "$WORK/xvfb.log")"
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
    "$WORK/bin/charedit" "$@" >"$WORK/stdout" 2>"$WORK/stderr" &
    EDITOR_PID=$!
}

# Waits for the editor to end; sets EDITOR_STATUS.
wait_editor() {
    local status=0
    for _ in $(seq 200); do
        kill -0 "$EDITOR_PID" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$EDITOR_PID" 2>/dev/null && fail "the editor did not end"
    wait "$EDITOR_PID" || status=$?
    EDITOR_PID=""
    EDITOR_STATUS=$status
}

# Prints the id of the first window named NAME, waiting up to 10 s.
find_window() {
    local id=""
    for _ in $(seq 100); do
        id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n1 || true)
        [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] || fail "no window named '$1'"
    echo "$id"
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
    xdotool mousemove --window "$1" 5 5; sleep 0.2
    shift
    for k in "$@"; do
        xdotool key "$k"; sleep 0.1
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
    [ "$(stat -c %s "$before")" = "$(stat -c %s "$after")" ] || fail "the file changed its size"
    local actual expected
    actual=$(cmp -l "$before" "$after" | awk '{print $1, $2, $3}' || true)
    expected=$(printf '%s\n' "$@" | sed '/^$/d')
    [ "$actual" = "$expected" ] || fail "changed bytes: got [$actual], expected [$expected]"
}

inode() { stat -c %i "$1"; }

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
