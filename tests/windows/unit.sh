#!/usr/bin/env bash
# The unit tests cross-built for Windows (WIN_BUILD_DIR/unit_tests.exe), run
# under Wine against the Windows file operations: once with a Western ANSI
# code page (LANG=en_US.UTF-8: 1252) and once with the Japanese one
# (ja_JP.UTF-8: 932). C.UTF-8 would make Wine's ANSI code page UTF-8 and
# hide every path that a narrow call would mangle.
#
# Usage: unit.sh WIN_BUILD_DIR [GTEST_FILTER]
# Each run has its own throw-away Wine prefix (no display is needed: the
# dialog's tests draw into memory) and a time limit. A test that cannot
# apply to Windows is skipped with its reason, which the run lists. The run
# ends with one line per code page: tests run, passed, skipped, failed, and
# the seconds taken; it fails if any test did.
set -euo pipefail

LOCALES=(en_US.UTF-8 ja_JP.UTF-8)
RUN_TIME_LIMIT=1800  # seconds per code page: a guard against a hang; a run takes 4-15 min

[ $# -ge 1 ] || { echo "usage: unit.sh WIN_BUILD_DIR [GTEST_FILTER]" >&2; exit 2; }
WIN_BUILD=$(cd "$1" && pwd)
FILTER=${2:-*}
[ -f "$WIN_BUILD/unit_tests.exe" ] || { echo "no $WIN_BUILD/unit_tests.exe: run make windows" >&2; exit 2; }

RUN_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/charedit-wine-unit-XXXXXX")
export WINEPREFIX="$RUN_ROOT/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$RUN_ROOT"
}
trap cleanup EXIT

echo "creating the Wine prefix..."
wineboot --init >"$RUN_ROOT/wineboot.log" 2>&1 || { cat "$RUN_ROOT/wineboot.log" >&2; exit 1; }
wineserver -w

status=0
summary=()
for locale in "${LOCALES[@]}"; do
    log="$WIN_BUILD/unit-tests-$locale.log"
    echo "--- unit tests under Wine, LANG=$locale"
    start=$(date +%s)
    run_status=0
    LANG=$locale LC_ALL=$locale timeout --kill-after=10 "$RUN_TIME_LIMIT" \
        wine "$WIN_BUILD/unit_tests.exe" --gtest_filter="$FILTER" >"$log" 2>&1 || run_status=$?
    seconds=$(($(date +%s) - start))
    # Each failed and skipped test as it ends, after the line that says why.
    tr -d '\r' <"$log" | grep -E -B1 '^\[  (FAILED  |SKIPPED )\] [A-Za-z].*\([0-9]+ ms\)$' | grep -v -- '^--$' || true
    if [ "$run_status" = 124 ]; then
        echo "FAIL: no result within $RUN_TIME_LIMIT s under $locale (log: $log)" >&2
    fi
    # GoogleTest's closing lines: "[==========] N tests from M test suites ran."
    count() { local n; n=$(tr -d '\r' <"$log" | sed -n "s/^\[$1\] \([0-9]*\) test.*/\1/p" | head -n1); echo "${n:-0}"; }
    summary+=("$locale: $(count '==========') run, $(count '  PASSED  ') passed, $(count '  SKIPPED ') skipped, \
$(count '  FAILED  ') failed, exit status $run_status, $seconds s")
    [ "$run_status" = 0 ] || status=1
done
printf 'unit tests under Wine: %s\n' "${summary[@]}"
exit $status
