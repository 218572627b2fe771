#!/usr/bin/env bash
# End-to-end tests of the command-line modes (--show, --set, --import): the
# built program as a script runs it, mostly without any display.
# Usage: commands.sh BUILD_DIR SOURCE_DIR CASE
source "$(dirname "$0")/lib.sh" "$1" "$2"
CASE=$3
SAVES="$WORK/saves"  # the save alone in its folder: nothing may appear beside it
SAVE="$SAVES/game.sav"

# Runs the program with ARGS and no display; sets STATUS, output in
# $WORK/stdout and $WORK/stderr.
run() {
    STATUS=0
    env -u DISPLAY -u WAYLAND_DISPLAY "$WORK/bin/charedit" "$@" >"$WORK/stdout" 2>"$WORK/stderr" || STATUS=$?
}

expect_status() {  # expect_status STATUS WHAT
    [ "$STATUS" = "$1" ] || fail "$2: exit status $STATUS, expected $1; stderr: $(cat "$WORK/stderr")"
}

# Fails unless stderr is the one line "charedit: ..." holding PART.
expect_message() {  # expect_message PART WHAT
    [ "$(wc -l <"$WORK/stderr")" = 1 ] || fail "$2: not one line on stderr: $(cat "$WORK/stderr")"
    grep -q '^charedit: ' "$WORK/stderr" || fail "$2: the message does not start with 'charedit: '"
    grep -qF -- "$1" "$WORK/stderr" || fail "$2: no '$1' in: $(cat "$WORK/stderr")"
}

# Fails unless the save is byte for byte, inode and time as prepare left it,
# and nothing else appeared in its folder.
expect_untouched() {  # expect_untouched WHAT
    cmp -s "$SAVE" "$WORK/original.sav" || fail "$1: the save changed"
    [ "$(stat -c '%i %Y.%y' "$SAVE")" = "$SAVE_STAMP" ] || fail "$1: the save was rewritten"
    [ "$(ls -A "$SAVES")" = "game.sav" ] || fail "$1: files appeared beside the save: $(ls -A "$SAVES")"
}

remember_save() {
    SAVE_STAMP=$(stat -c '%i %Y.%y' "$SAVE")
}

# Prints the --show line of entry N.
show_line() {  # show_line FILE N
    env -u DISPLAY "$WORK/bin/charedit" --show "$1" | awk -v n="$2" '$1 == n && NF >= 4 { print; exit }'
}

# Starts a process that holds the save's lock until it is killed (the sleep
# itself holds it, so that ending it lets go), in HOLDER; returns once the
# lock is taken.
hold_lock() {
    (exec 9<"$SAVE"; flock -x 9; exec sleep 30) &
    HOLDER=$!
    for _ in $(seq 100); do
        flock -n -o "$SAVE" true 2>/dev/null || break
        sleep 0.05
    done
}

# Each refusal: exit 2, its message, the file untouched.
# message part | arguments before the file, one per field
REFUSALS=(
    "'BATTLE' names entries 8 and 13: write #8 or #13|--set|BATTLE=1"
    "'battle' names entries 8 and 13|--set|STR=1|--set|battle+=1"
    "VALUE 65536 is out of range (-32768 to 65535)|--set|STR=65536"
    "VALUE -32769 is out of range (-32768 to 65535)|--set|STR=-32769"
    "VALUE 99999999999999999999 is out of range|--set|STR=99999999999999999999"
    "got 'twenty'|--set|STR=twenty"
    "got '1.5'|--set|MAJOR HEAL=1.5"
    "the step N -1 is out of range (0 to 65535)|--set|STR+=-1"
    "no value is named 'STRENGTH'|--set|STRENGTH=1"
    "entry numbers go from #0 to #63|--set|#64=1"
    "'STR' is not NAME=VALUE|--set|STR"
    "unknown option '--frobnicate'|--frobnicate"
    "--show and --set cannot be used together|--show|--set|STR=1"
    "--json is only for --show|--json"
    "each NAME=VALUE needs its own --set|--set|STR=1|DEX=2"
    "--show takes no value, got '--show=1'|--show=1"
    "--from needs a BACKUP, got ''|--from||--restore"
    "--restore needs a FILE, got ''|--restore||--"
    "was taken as the NAME=VALUE of the last --set|--set|STR=1|--set"
    "--import can be given only once|--import|a.json|--import|b.json"
)

case_refusals_exit_2_and_touch_nothing() {
    remember_save
    local row part args
    for row in "${REFUSALS[@]}"; do
        IFS='|' read -r -a args <<<"$row"
        part=${args[0]}
        run "${args[@]:1}" "$SAVE"
        expect_status 2 "${args[*]:1}"
        expect_message "$part" "${args[*]:1}"
        [ ! -s "$WORK/stdout" ] || fail "${args[*]:1}: printed on stdout"
        expect_untouched "${args[*]:1}"
    done
}

# "--" ends the options in every mode: a save whose name starts with "-" is
# set, shown, listed and restored by the name after it.
case_dashes_end_options_in_every_mode() {
    cd "$SAVES"
    cp "$WORK/original.sav" -- "-odd.sav"
    run --set STR=5 -- -odd.sav
    expect_status 0 "--set -- -odd.sav"
    [ "$(show_line ./-odd.sav 0 | tr -s ' ')" = " 0 STR 5 0" ] || fail "--set did not reach -odd.sav"
    run --show -- -odd.sav
    expect_status 0 "--show -- -odd.sav"
    grep -qE '^ +0  STR +5 ' "$WORK/stdout" || fail "--show -- -odd.sav: $(head -n 6 "$WORK/stdout")"
    run --backups -- -odd.sav
    expect_status 0 "--backups -- -odd.sav"
    [ "$(wc -l <"$WORK/stdout")" = 1 ] || fail "--backups -- -odd.sav lists: $(cat "$WORK/stdout")"
    run --restore --no-backup -- -odd.sav
    expect_status 0 "--restore --no-backup -- -odd.sav"
    cmp -s -- -odd.sav "$WORK/original.sav" || fail "--restore -- -odd.sav did not put the backup back"
    cmp -s "$SAVE" "$WORK/original.sav" || fail "game.sav changed"
}

# Each accepted --set on a fresh copy: exit 0, nothing printed, and --show
# then gives the line shown; only the value block changed.
# expected --show line (entry label value slot) | arguments
ACCEPTED=(
    "0 STR 20 0|--set|STR=20"
    "0 STR 20 0|--set|str=20"
    "49 MAJOR HEAL -1 76|--set|major heal=-1"
    "49 MAJOR HEAL -1 76|--set|#49=65535"
    "13 BATTLE -32768 16|--set|#13=-32768"
    "8 BATTLE 32767 9|--set|#8=32767"
    "1 DEX 1 1|--set|DEX=65535|--set|DEX+=2"
    "3 END -1 3|--set|END-=1"
    "63 ORNK 32767 92|--set|ORNK-=1"
)

case_accepted_sets_show_new_values() {
    local row args expected actual
    for row in "${ACCEPTED[@]}"; do
        IFS='|' read -r -a args <<<"$row"
        expected=${args[0]}
        cp "$WORK/original.sav" "$SAVE"
        run "${args[@]:1}" "$SAVE"
        expect_status 0 "${args[*]:1}"
        [ ! -s "$WORK/stderr" ] && [ ! -s "$WORK/stdout" ] || fail "${args[*]:1}: printed something"
        actual=$(show_line "$SAVE" "${expected%% *}" | tr -s ' ' | sed 's/^ //')
        [ "$actual" = "$expected" ] || fail "${args[*]:1}: --show gives '$actual', expected '$expected'"
        # Bytes 16201..16386 (1-based) are the value block.
        { cmp -l "$WORK/original.sav" "$SAVE" || true; } | awk '$1 < 16201 || $1 > 16386 { bad = 1 } END { exit bad }' ||
            fail "${args[*]:1}: bytes outside the value block changed"
    done
}

# --show --json piped into --import leaves a copy byte for byte as it was;
# a document of one save applied to another gives it the first one's values.
case_json_round_trip() {
    cp "$SAVE" "$WORK/copy.sav"
    env -u DISPLAY "$WORK/bin/charedit" --show --json "$WORK/copy.sav" |
        env -u DISPLAY "$WORK/bin/charedit" --import - "$WORK/copy.sav" || fail "the round trip failed"
    cmp "$WORK/copy.sav" "$WORK/original.sav" || fail "the round trip changed the file"

    run --show --json "$SAVE"
    expect_status 0 "--show --json"
    python3 -m json.tool "$WORK/stdout" >/dev/null || fail "--show --json is not JSON"
    cp "$WORK/stdout" "$WORK/values.json"
    cp "$SAVE" "$WORK/other.sav"
    run --set STR=1 --set "#13=-5" --set ORNK=7 "$WORK/other.sav"
    expect_status 0 "--set on the other save"
    run --import "$WORK/values.json" "$WORK/other.sav"
    expect_status 0 "--import"
    cmp "$WORK/other.sav" "$WORK/original.sav" || fail "--import did not bring back every value"

    # A part of a document sets only what it lists.
    printf '{"values": [{"entry": 2, "label": "INT", "slot": 2, "value": -2}]}' >"$WORK/part.json"
    run --import "$WORK/part.json" "$WORK/other.sav"
    expect_status 0 "--import of a part"
    expect_changes "$WORK/original.sav" "$WORK/other.sav" "16205 44 376" "16206 0 377"
}

# Each bad document: exit 2, a message that says where, nothing written.
# message part | document
BAD_DOCUMENTS=(
    'invalid JSON: parse error at line 1, column 13|{"values": [}'
    'values is missing|{"name": "X"}'
    'values[0].value is missing|{"values": [{"entry": 0, "label": "STR", "slot": 0}]}'
    'values[0].entry must be a whole number|{"values": [{"entry": "0", "label": "STR", "slot": 0, "value": 1}]}'
    'values[1].value is 65536, out of range (-32768 to 65535)|{"values": [{"entry": 0, "label": "STR", "slot": 0, "value": 1}, {"entry": 1, "label": "DEX", "slot": 1, "value": 65536}]}'
    'values[0].label is "STRENGTH", but entry 0 is "STR"|{"values": [{"entry": 0, "label": "STRENGTH", "slot": 0, "value": 1}]}'
    'values[0].label is "\x1B]0;X\x07\x1B[2J", but entry 0 is "STR"|{"values": [{"entry": 0, "label": "\u001b]0;X\u0007\u001b[2J", "slot": 0, "value": 1}]}'
    'the key "values" is given twice in one object|{"values": [], "values": [{"entry": 0, "label": "STR", "slot": 0, "value": 1}]}'
)

case_import_refusals() {
    local row part document
    for row in "${BAD_DOCUMENTS[@]}"; do
        part=${row%%|*}
        document=${row#*|}
        printf '%s' "$document" >"$WORK/bad.json"
        remember_save
        run --import "$WORK/bad.json" "$SAVE"
        expect_status 2 "$document"
        expect_message "$part" "$document"
        expect_untouched "$document"
        # The same from standard input names it "-".
        STATUS=0
        env -u DISPLAY "$WORK/bin/charedit" --import - "$SAVE" <"$WORK/bad.json" 2>"$WORK/stderr" || STATUS=$?
        expect_status 2 "$document from standard input"
        expect_message "--import -: $part" "$document from standard input"
        rm "$WORK/bad.json"
    done
    # 100000 nested brackets, 200 KB: refused while parsing, in one line,
    # without a crash; garbage after a NUL byte is no end of the document.
    python3 -c 'import sys; sys.stdout.write("{\"values\": [{\"entry\": 0, \"label\": \"STR\", \"slot\": 0, \"value\": " + "[" * 100000)' >"$WORK/deep.json"
    printf '{"values": []}\0garbage' >"$WORK/nul.json"
    local row_file
    for row in "deep.json|nested deeper than 8 levels" "nul.json|invalid JSON: a NUL byte at offset 14"; do
        row_file=${row%%|*} part=${row#*|}
        remember_save
        run --import "$WORK/$row_file" "$SAVE"
        expect_status 2 "$row_file"
        expect_message "$part" "$row_file"
        expect_untouched "$row_file"
    done

    remember_save
    run --import "$WORK/missing.json" "$SAVE"
    expect_status 2 "a missing document"
    expect_message "cannot read '$WORK/missing.json': No such file or directory" "a missing document"
    expect_untouched "a missing document"
}

# Files the window refuses: the modes refuse them with status 1 and the
# window's own text, and show no box (a box would wait for its OK button,
# so each run ending at once with a display up shows there was none).
case_bad_files_exit_1_as_the_window() {
    start_display
    head -c 16000 "$WORK/original.sav" >"$WORK/short.sav"
    mkdir "$WORK/folder.sav"
    local file mode window_text status
    for file in "$WORK/short.sav" "$WORK/folder.sav" "$WORK/missing.sav"; do
        status=0
        env -u DISPLAY "$WORK/bin/charedit" "$file" 2>"$WORK/window.err" >/dev/null || status=$?
        [ "$status" = 1 ] || fail "the window took $file (status $status)"
        window_text=$(grep '^charedit: ' "$WORK/window.err" | head -n1)
        [ -n "$window_text" ] || fail "the window gave no text for $file"
        for mode in "--show" "--show --json" "--set STR=1" "--import $WORK/values.json"; do
            "$WORK/bin/charedit" --show --json "$WORK/original.sav" >"$WORK/values.json"
            status=0
            # shellcheck disable=SC2086  # the mode's words are meant to split
            timeout 20 "$WORK/bin/charedit" $mode "$file" >"$WORK/stdout" 2>"$WORK/stderr" || status=$?
            [ "$status" = 1 ] || fail "$mode $file: exit status $status, expected 1"
            [ "$(cat "$WORK/stderr")" = "$window_text" ] ||
                fail "$mode $file: '$(cat "$WORK/stderr")', the window says '$window_text'"
        done
    done
    [ "$(wc -c <"$WORK/short.sav")" = 16000 ] || fail "the short file changed"
}

# A save that cannot be written exits 1 with the reason and leaves the file;
# output that cannot be written is no success either.
case_failed_save_and_output_exit_1() {
    remember_save
    STATUS=0
    # 16 KiB of file size allowed: the new copy of the 17 KiB save cannot be written.
    # (--no-backup: the backup would fail the same way, and say so on a line of its own.)
    (ulimit -f 16; env -u DISPLAY "$WORK/bin/charedit" --no-backup --set STR=1 "$SAVE") 2>"$WORK/stderr" || STATUS=$?
    expect_status 1 "a save over the size limit"
    expect_message "File too large" "a save over the size limit"
    expect_untouched "a save over the size limit"

    run --set STR=1 "$SAVE"  # one backup for --backups to list
    local args
    for args in "--show $SAVE" "--backups $SAVE" "--help" "--version"; do
        STATUS=0
        # shellcheck disable=SC2086
        env -u DISPLAY "$WORK/bin/charedit" $args >/dev/full 2>"$WORK/stderr" || STATUS=$?
        expect_status 1 "$args into a full disk"
        expect_message "cannot write the output" "$args into a full disk"
    done
}

# Without any display the modes work, and none loads the window's module,
# GTK or the graphics library (so none can start it). The dynamic loader
# lists every library it loads, dlopen's too (LD_DEBUG, which unlike
# tracing also works under the sanitizers).
case_modes_need_no_display() {
    local args
    printf '{"values": []}' >"$WORK/empty.json"
    for args in "--show" "--show --json" "--set STR=1" "--import $WORK/empty.json" "--help" "--version"; do
        STATUS=0
        rm -f "$WORK"/loaded.*
        # shellcheck disable=SC2086  # the mode's words are meant to split
        env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY LD_DEBUG=libs LD_DEBUG_OUTPUT="$WORK/loaded" \
            "$WORK/bin/charedit" $args "$SAVE" >"$WORK/stdout" 2>"$WORK/stderr" || STATUS=$?
        case $args in --help|--version) ;; *) expect_status 0 "$args" ;; esac
        [ -s "$WORK/stdout" ] || [ "$args" = "--set STR=1" ] || [ "${args%% *}" = "--import" ] ||
            fail "$args printed nothing"
        grep -q 'calling init: .*libc\.so' "$WORK"/loaded.* || fail "$args: the loader's list is missing"
        ! grep -E 'file=.*(charedit-window|liballeg|libX11|libgtk|libgdk)' "$WORK"/loaded.* ||
            fail "$args loaded the window, GTK or the graphics library"
    done
}

# The completion offers every option of --help, and after --set every name
# the program takes: each label, and the entry numbers of a shared one.
case_completion_offers_every_name() {
    local expected actual
    expected=$("$WORK/bin/charedit" --show --json "$SAVE" | python3 -c '
import json, sys
values = json.load(sys.stdin)["values"]
labels = [v["label"] for v in values]
for v in values:
    print("\\#%d=" % v["entry"] if labels.count(v["label"]) > 1 else v["label"].replace(" ", "\\ ") + "=")' | sort)
    actual=$(bash -c 'source "$1"; COMP_WORDS=(charedit --set ""); COMP_CWORD=2; _charedit; printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$SOURCE_DIR/packaging/charedit.bash-completion" | sort)
    [ "$actual" = "$expected" ] || fail "names after --set differ: $(diff <(echo "$expected") <(echo "$actual"))"

    # What is typed so far, and the names it completes to: in quotes a space
    # and a "#" stay as they are, outside them they are escaped (a word that
    # starts with "#" is a comment to bash). A shared label offers its numbers.
    local row typed want
    for row in 'major\ h|MAJOR\ HEAL=' '"major h|MAJOR HEAL=' "'maj|MAJOR HEAL=" '\#1|\#13=' '"#1|#13=' \
        'fireb|FIREBOLT=' 'BAT|\#8= \#13= BATTLEROAR= BATTLEALPHA=' "'battle|#8= #13= BATTLEROAR= BATTLEALPHA="; do
        typed=${row%%|*} want=${row#*|}
        actual=$(bash -c 'source "$1"; COMP_WORDS=(charedit --set "$2"); COMP_CWORD=2; _charedit; echo "${COMPREPLY[*]}"' \
            _ "$SOURCE_DIR/packaging/charedit.bash-completion" "$typed")
        [ "$actual" = "$want" ] || fail "--set $typed completes to [$actual], expected [$want]"
    done
    # What is inserted unquoted reads back as the name the program takes.
    actual=$(bash -c 'source "$1"; COMP_WORDS=(charedit --set "\#1"); COMP_CWORD=2; _charedit; eval "printf %s ${COMPREPLY[0]}5"' \
        _ "$SOURCE_DIR/packaging/charedit.bash-completion")
    [ "$actual" = "#13=5" ] || fail "the inserted \\#13= reads back as [$actual]"

    expected=$("$WORK/bin/charedit" --help | grep -oE -- '--[a-z-]+' | sort -u)
    actual=$(bash -c 'source "$1"; COMP_WORDS=(charedit --); COMP_CWORD=1; _charedit; printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$SOURCE_DIR/packaging/charedit.bash-completion" | sort)
    [ "$actual" = "$expected" ] || fail "options differ: $(diff <(echo "$expected") <(echo "$actual"))"
}

# The window's module missing beside a copied program: the window says so
# and ends with status 1; the modes do not need it.
case_window_without_module_is_reported() {
    mkdir "$WORK/alone"
    cp "$WORK/bin/charedit" "$WORK/alone/"
    STATUS=0
    env -u DISPLAY "$WORK/alone/charedit" "$SAVE" >"$WORK/stdout" 2>"$WORK/stderr" || STATUS=$?
    expect_status 1 "the window without its module"
    expect_message "Cannot open the editor's window: no charedit-window.so beside the program" "the window without its module"
    STATUS=0
    env -u DISPLAY "$WORK/alone/charedit" --show "$SAVE" >"$WORK/stdout" 2>"$WORK/stderr" || STATUS=$?
    expect_status 0 "--show without the module"
    cmp -s "$SAVE" "$WORK/original.sav" || fail "the save changed"
}

# --set and --import that change nothing touch nothing: the file keeps its
# inode and times (a game listing saves by time sees nothing new), and no
# backup is taken.
case_unchanged_sets_touch_nothing() {
    local before args
    before=$(stamps "$SAVE")
    "$WORK/bin/charedit" --show --json "$SAVE" >"$WORK/values.json"
    for args in "--set STR+=0" "--set STR=3" "--set STR=4 --set STR-=1" "--import $WORK/values.json"; do
        # shellcheck disable=SC2086  # the mode's words are meant to split
        run $args "$SAVE"
        expect_status 0 "$args"
        [ ! -s "$WORK/stderr" ] || fail "$args: said $(cat "$WORK/stderr")"
        [ "$(stamps "$SAVE")" = "$before" ] || fail "$args: the file was rewritten"
        [ ! -e "$XDG_STATE_HOME/charedit/backups" ] || fail "$args: a backup was taken"
    done
    cmp -s "$SAVE" "$WORK/original.sav" || fail "the save changed"
}

# Another run holding the file's lock (flock(1) here): a run waits for it,
# then saves; one that waits in vain (10 s) exits 1 with one line and
# leaves the file as it was.
case_held_lock_waits_then_refuses() {
    local holder
    flock -o "$SAVE" sh -c 'sleep 2; touch "$1"' _ "$WORK/released" &
    holder=$!
    for _ in $(seq 100); do
        flock -n -o "$SAVE" true 2>/dev/null || break
        sleep 0.05
    done
    run --set STR=5 "$SAVE"
    expect_status 0 "--set while another run holds the lock"
    [ -e "$WORK/released" ] || fail "--set did not wait for the lock"
    [ "$(show_line "$SAVE" 0 | awk '{ print $3 }')" = 5 ] || fail "--set after the wait was lost"
    wait "$holder"

    cp "$SAVE" "$WORK/held.sav"
    hold_lock
    holder=$HOLDER
    run --set STR=6 "$SAVE"
    kill "$holder"
    wait "$holder" 2>/dev/null || true
    expect_status 1 "--set while the lock is held throughout"
    expect_message "is saving \"$SAVE\"; try again" "--set while the lock is held throughout"
    cmp -s "$SAVE" "$WORK/held.sav" || fail "the file changed"
}

# A run started with its standard output and error closed: while it waits
# for the lock, the save it holds open must not sit at number 1 or 2, where
# a message meant for the terminal would be written into it.
case_closed_standard_streams_stay_apart() {
    local holder runner fd
    hold_lock
    holder=$HOLDER
    env -u DISPLAY "$WORK/bin/charedit" --set STR=7 "$SAVE" <&- >&- 2>&- &
    runner=$!
    # Waiting: the run holds the save open (the shell's own descriptors are
    # gone once it has become charedit).
    for _ in $(seq 200); do
        ls -l "/proc/$runner/fd/" 2>/dev/null | grep -qF -- "-> $SAVE" && break
        sleep 0.05
    done
    for fd in 0 1 2; do
        [ "$(readlink "/proc/$runner/fd/$fd")" = /dev/null ] \
            || fail "descriptor $fd of a run started without it: $(readlink "/proc/$runner/fd/$fd")"
    done
    kill "$holder"
    wait "$holder" 2>/dev/null || true
    wait "$runner" || fail "--set exited $? once the lock was free"
    [ "$(show_line "$SAVE" 0 | awk '{ print $3 }')" = 7 ] || fail "the value was not saved"
}

# Two runs that set values of one file at the same moment, many times:
# every change of both is in the file.
case_concurrent_sets_keep_every_change() {
    local trial trials=20 kept=0 a b
    for trial in $(seq $trials); do
        cp "$WORK/original.sav" "$SAVE"
        a=0 b=0
        env -u DISPLAY "$WORK/bin/charedit" --no-backup --set STR=$((100 + trial)) "$SAVE" 2>>"$WORK/stderr" & a=$!
        env -u DISPLAY "$WORK/bin/charedit" --no-backup --set DEX=$((200 + trial)) "$SAVE" 2>>"$WORK/stderr" & b=$!
        wait "$a" || fail "trial $trial: --set STR exited $?"
        wait "$b" || fail "trial $trial: --set DEX exited $?"
        [ "$(show_line "$SAVE" 0 | awk '{ print $3 }')" = $((100 + trial)) ] && kept=$((kept + 1))
        [ "$(show_line "$SAVE" 1 | awk '{ print $3 }')" = $((200 + trial)) ] && kept=$((kept + 1))
    done
    echo "concurrent sets: $kept of $((2 * trials)) changes kept in $trials trials"
    [ "$kept" = $((2 * trials)) ] || fail "changes were lost: $kept of $((2 * trials)) kept"
}

prepare
mkdir "$SAVES"
cp "$WORK/original.sav" "$SAVE"
rm "$WORK/game.sav"
"case_$CASE"
echo "PASS: $CASE"
