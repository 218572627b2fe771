# What bench/run.sh and bench/run-windows.sh share: their figures' lines and
# counts, and start-ups taken in turns. Sourced after WORK is set.

PASSED=0
FAILED=0

die() {
    echo "bench: $*" >&2
    [ -f "$WORK/err" ] && sed 's/^/  /' "$WORK/err" >&2
    exit 1
}

median() {  # median VALUE...
    printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

record() {
    echo "$1"
    case $1 in
    *PASS) PASSED=$((PASSED + 1)) ;;
    *) FAILED=$((FAILED + 1)) ;;
    esac
}

# Prints "NAME: VALUE UNIT, baseline VALUE UNIT, ratio R (goal <= G) PASS|FAIL".
ratio_figure() {  # ratio_figure NAME VALUE BASELINE UNIT FORMAT GOAL
    record "$(awk -v name="$1" -v v="$2" -v b="$3" -v unit="$4" -v fmt="$5" -v goal="$6" 'BEGIN {
        r = b > 0 ? v / b : (v > 0 ? 1e9 : 1)
        printf "%s: " fmt " %s, baseline " fmt " %s, ratio %.2f (goal <= %.2f) %s\n",
               name, v, unit, b, unit, r, goal, (r <= goal ? "PASS" : "FAIL") }')"
}

# Starts the programs of the arrays EDITOR and BARE STARTUP_RUNS times each
# through WATCH (a function taking IDLE_S PROGRAM [ARG...] and printing the
# start in ms first), in turns whose order alternates, so a change in the
# machine's load meets both alike; sets STARTUP_EDITOR and STARTUP_BARE to
# their medians.
startup_medians() {  # startup_medians WATCH
    local watch=$1 editor=() bare=() i e b
    # One start each first: both programs settle in the caches.
    "$watch" 0 "${EDITOR[@]}" >/dev/null
    "$watch" 0 "${BARE[@]}" >/dev/null
    for i in $(seq "$STARTUP_RUNS"); do
        if [ $((i % 2)) = 1 ]; then
            e=$("$watch" 0 "${EDITOR[@]}") && b=$("$watch" 0 "${BARE[@]}")
        else
            b=$("$watch" 0 "${BARE[@]}") && e=$("$watch" 0 "${EDITOR[@]}")
        fi || exit 1  # die ends only the substitution it runs in
        editor+=("${e%% *}")
        bare+=("${b%% *}")
    done
    STARTUP_EDITOR=$(median "${editor[@]}")
    STARTUP_BARE=$(median "${bare[@]}")
}
