#!/usr/bin/env bash
# Tests of the installed files, the .deb and the installed program.
# Usage: packaging.sh BUILD_DIR SOURCE_DIR VERSION CASE
# A case that cannot run here exits 77, which CTest reports as skipped.
source "$(dirname "$0")/../e2e/lib.sh" "$1" "$2"
VERSION=$3
CASE=$4
PREFIX="$WORK/prefix"
DEB_DIR="$BUILD_DIR/packaging-test"
DEB="$DEB_DIR/charedit_${VERSION}_amd64.deb"
SKIP_STATUS=77

# Every file the install puts under its prefix, sorted.
MULTIARCH=$(gcc -print-multiarch)
EXPECTED_FILES="bin/charedit
lib/$MULTIARCH/charedit/charedit-window.so
share/applications/charedit.desktop
share/bash-completion/completions/charedit
share/doc/charedit/changelog.gz
share/doc/charedit/copyright
share/icons/hicolor/16x16/apps/charedit.png
share/icons/hicolor/32x32/apps/charedit.png
share/icons/hicolor/scalable/apps/charedit.svg
share/man/man1/charedit.1.gz
share/metainfo/io.github.charedit.metainfo.xml"

# Installed file -> the source file it must equal byte for byte.
SAME_AS_SOURCE="share/applications/charedit.desktop packaging/charedit.desktop
share/bash-completion/completions/charedit packaging/charedit.bash-completion
share/doc/charedit/copyright packaging/copyright
share/icons/hicolor/16x16/apps/charedit.png resources/charedit-16.png
share/icons/hicolor/32x32/apps/charedit.png resources/charedit-32.png
share/icons/hicolor/scalable/apps/charedit.svg resources/charedit.svg
share/metainfo/io.github.charedit.metainfo.xml packaging/charedit.metainfo.xml"

# What F1 writes into the log.
F1_LOG_TEXT=$'\nThis program'

install_prefix() {
    cmake --install "$BUILD_DIR" --prefix "$PREFIX" >"$WORK/install.log" 2>&1 \
        || fail "cmake --install failed: $(cat "$WORK/install.log")"
}

# Prints the files and links under a folder, relative to it, sorted.
list_files() {
    (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
}

require_deb() {
    [ -f "$DEB" ] || fail "no $DEB (the packaging.deb_builds test makes it)"
}

case_installed_tree_is_exact() {
    install_prefix
    local actual
    actual=$(list_files "$PREFIX")
    [ "$actual" = "$EXPECTED_FILES" ] || fail "installed files differ:
$(diff <(echo "$EXPECTED_FILES") <(echo "$actual") || true)"
    [ -x "$PREFIX/bin/charedit" ] || fail "bin/charedit is not executable"
    local installed source
    while read -r installed source; do
        cmp -s "$PREFIX/$installed" "$SOURCE_DIR/$source" || fail "$installed differs from $source"
    done <<<"$SAME_AS_SOURCE"
    zcat "$PREFIX/share/doc/charedit/changelog.gz" | cmp -s - "$SOURCE_DIR/packaging/changelog" \
        || fail "changelog.gz does not hold packaging/changelog"
    zcat "$PREFIX/share/man/man1/charedit.1.gz" >"$WORK/charedit.1"
    diff <(grep -v '^\.TH ' "$SOURCE_DIR/packaging/charedit.1") <(grep -v '^\.TH ' "$WORK/charedit.1") >/dev/null \
        || fail "the man page differs from packaging/charedit.1 beyond its header line"
}

case_installed_files_validate() {
    install_prefix
    local out
    out=$(desktop-file-validate "$PREFIX/share/applications/charedit.desktop" 2>&1) \
        || fail "desktop-file-validate: $out"
    # Only the hint that Game;Utility; names two main categories may remain:
    # both are wanted, so the editor shows under either menu.
    out=$(printf '%s\n' "$out" | grep -v 'hint: value "Game;Utility;" for key "Categories"' || true)
    [ -z "$out" ] || fail "desktop-file-validate has remarks: $out"
    appstreamcli validate --no-net "$PREFIX/share/metainfo/io.github.charedit.metainfo.xml" >"$WORK/appstream.log" 2>&1 \
        || fail "appstreamcli validate: $(cat "$WORK/appstream.log")"
    # The metainfo names the desktop entry and the command that are installed.
    grep -q '<launchable type="desktop-id">charedit.desktop</launchable>' "$PREFIX/share/metainfo/io.github.charedit.metainfo.xml" \
        || fail "the metainfo does not launch charedit.desktop"
    grep -q '^Exec=charedit %f$' "$PREFIX/share/applications/charedit.desktop" \
        || fail "the desktop entry does not run charedit with the file"
    # Its screenshot is the golden image the README shows.
    grep -q '<image>https://[^<]*/docs/window\.png</image>' "$PREFIX/share/metainfo/io.github.charedit.metainfo.xml" \
        || fail "the metainfo screenshot is not docs/window.png"
    grep -q '(docs/window\.png)' "$SOURCE_DIR/README.md" || fail "the README no longer shows docs/window.png"
}

# project(VERSION) is the one version; the release records must name it.
case_versions_agree() {
    install_prefix
    local got
    got=$("$PREFIX/bin/charedit" --version)
    [ "$got" = "charedit $VERSION" ] || fail "--version prints '$got'"
    zcat "$PREFIX/share/man/man1/charedit.1.gz" | grep -q "^\.TH CHAREDIT 1 .*\"charedit $VERSION\"" \
        || fail "the man page header does not carry $VERSION"
    got=$(grep -o '<release version="[^"]*"' "$SOURCE_DIR/packaging/charedit.metainfo.xml" | head -n1 | cut -d'"' -f2)
    [ "$got" = "$VERSION" ] || fail "the newest release in the metainfo is '$got', not $VERSION"
    got=$(dpkg-parsechangelog -l "$SOURCE_DIR/packaging/changelog" -S Version)
    [ "$got" = "$VERSION" ] || fail "the newest entry in packaging/changelog is '$got', not $VERSION"
}

case_deb_builds() {
    rm -rf "$DEB_DIR"
    mkdir -p "$DEB_DIR"
    (cd "$BUILD_DIR" && cpack -G DEB -B "$DEB_DIR") >"$WORK/cpack.log" 2>&1 \
        || fail "cpack failed: $(cat "$WORK/cpack.log")"
    [ -f "$DEB" ] || fail "cpack made no $DEB: $(cat "$WORK/cpack.log")"
}

case_deb_control_and_contents() {
    require_deb
    dpkg-deb -I "$DEB"
    local field expected got
    while read -r field expected; do
        got=$(dpkg-deb -f "$DEB" "$field")
        [ "$got" = "$expected" ] || fail "$field is '$got', not '$expected'"
    done <<FIELDS
Package charedit
Version $VERSION
Architecture $(dpkg --print-architecture)
FIELDS
    # Computed by dpkg-shlibdeps: the runtime packages of the linked
    # libraries, with the versions the symbols need where they have any.
    local depends
    depends=$(dpkg-deb -f "$DEB" Depends)
    local runtime
    for runtime in libgtk-3-0 libc6; do
        grep -Eq "(^|, )$runtime \(>= [^)]+\)(,|$)" <<<"$depends" || fail "Depends lacks $runtime: $depends"
    done
    grep -Eq "(^|, )libx11-6( |,|$)" <<<"$depends" || fail "Depends lacks libx11-6: $depends"
    # Allegro is linked in (patched), so its package is no dependency, and
    # the copyright names its licence.
    ! grep -q "liballegro" <<<"$depends" || fail "Depends names Debian's Allegro: $depends"
    dpkg-deb --fsys-tarfile "$DEB" | tar -xO ./usr/share/doc/charedit/copyright | grep -q "^License: giftware$" \
        || fail "the copyright does not name Allegro's licence"
    local section
    section=$(dpkg-deb -f "$DEB" Section)
    [ "$section" = utils ] || [ "$section" = games ] || fail "section '$section'"
    # The package holds what the install holds, under /usr.
    local actual
    actual=$(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort)
    [ "$actual" = "$EXPECTED_FILES" ] || fail "packaged files differ:
$(diff <(echo "$EXPECTED_FILES") <(echo "$actual") || true)"
}

# GTK is loaded with dlopen, so Depends names it through the probe that
# links the same calls: the probe references exactly app/gtk_functions.h's
# list (which app/platform_gtk.cpp resolves), and what dpkg-shlibdeps computes
# for the probe is in the package's Depends, once.
case_gtk_depends_from_probe() {
    require_deb
    local probe="$BUILD_DIR/gtk_depends_probe.so"
    [ -f "$probe" ] || fail "no $probe (cpack builds it)"
    grep -q '^#include "gtk_functions.h"$' "$SOURCE_DIR/app/platform_gtk.cpp" \
        || fail "app/platform_gtk.cpp does not take its list from app/gtk_functions.h"
    ! grep -q 'define GTK_FUNCTIONS' "$SOURCE_DIR/app/platform_gtk.cpp" \
        || fail "app/platform_gtk.cpp has a list of its own"
    local listed referenced
    listed=$(grep -o '^ *X([a-z0-9_]*)' "$SOURCE_DIR/app/gtk_functions.h" | sed 's/.*X(\(.*\))/\1/' | LC_ALL=C sort)
    [ -n "$listed" ] || fail "no functions read from app/gtk_functions.h"
    referenced=$(nm -D --undefined-only "$probe" | awk '$1 == "U" {print $2}' | LC_ALL=C sort)
    [ "$referenced" = "$listed" ] || fail "the probe references other functions than app/gtk_functions.h lists:
$(diff <(echo "$listed") <(echo "$referenced") || true)"
    # The program and its window must still not link GTK, or the probe would be moot.
    local binary
    for binary in charedit charedit-window.so; do
        ! readelf -d "$BUILD_DIR/$binary" | grep -q 'NEEDED.*libgtk' || fail "$binary links GTK"
    done

    mkdir -p "$WORK/shlibdeps/debian"
    : >"$WORK/shlibdeps/debian/control"
    local computed
    computed=$(cd "$WORK/shlibdeps" && dpkg-shlibdeps -O "$probe" 2>"$WORK/shlibdeps.log") \
        || fail "dpkg-shlibdeps failed: $(cat "$WORK/shlibdeps.log")"
    computed=${computed#shlibs:Depends=}
    grep -Eq '(^|, )libgtk-3-0 \(>= [^)]+\)(,|$)' <<<"$computed" || fail "the probe's Depends lacks libgtk-3-0: $computed"
    local depends relation
    depends=$(dpkg-deb -f "$DEB" Depends)
    while read -r relation; do
        sed 's/, /\n/g' <<<"$depends" | grep -Fxq "$relation" || fail "Depends lacks the probe's '$relation': $depends"
    done < <(sed 's/, /\n/g' <<<"$computed")
    [ "$(grep -o 'libgtk-3-0 ' <<<"$depends" | wc -l)" = 1 ] || fail "Depends names libgtk-3-0 more than once: $depends"
}

case_lintian_is_clean() {
    require_deb
    # Errors and warnings fail; the info tags that remain are explained in
    # cmake/packaging.cmake.
    local status=0
    lintian --fail-on error,warning --display-info "$DEB" >"$WORK/lintian.log" 2>&1 || status=$?
    grep -v 'running with root privileges' "$WORK/lintian.log" || true
    [ "$status" = 0 ] || fail "lintian exited with $status"
}

# Leaves the system as it was when the package got installed by this test.
remove_if_installed() {
    if [ "${PACKAGE_INSTALLED:-0}" = 1 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y charedit >/dev/null 2>&1 || true
    fi
    cleanup
}

case_deb_installs_and_removes() {
    require_deb
    local ci=${CI:-}
    if [ "$(id -u)" != 0 ] || { { [ -z "$ci" ] || [ "$ci" = false ]; } && [ "${CHAREDIT_SYSTEM_TESTS:-}" != 1 ]; }; then
        echo "SKIP: installs the package into this system; runs only as root and with CI or CHAREDIT_SYSTEM_TESTS=1 set"
        exit "$SKIP_STATUS"
    fi
    local state
    state=$(dpkg-query -W -f='${db:Status-Status}' charedit 2>/dev/null || true)
    if [ -n "$state" ] && [ "$state" != not-installed ]; then
        echo "SKIP: a charedit package is already on this system ($state); leaving it alone"
        exit "$SKIP_STATUS"
    fi
    local files
    files=$(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\.||')

    trap remove_if_installed EXIT
    # apt reads the file as its own user: let it.
    chmod 755 "$WORK"
    cp "$DEB" "$WORK/"
    chmod 644 "$WORK/$(basename "$DEB")"
    PACKAGE_INSTALLED=1
    (cd "$WORK" && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "./$(basename "$DEB")") \
        >"$WORK/apt.log" 2>&1 || fail "apt-get install failed: $(cat "$WORK/apt.log")"
    [ "$(dpkg-query -W -f='${db:Status-Status}' charedit)" = installed ] || fail "charedit is not installed"
    [ "$(command -v charedit)" = /usr/bin/charedit ] || fail "charedit is not /usr/bin/charedit: $(command -v charedit)"
    local got
    got=$(/usr/bin/charedit --version) || fail "/usr/bin/charedit --version failed"
    [ "$got" = "charedit $VERSION" ] || fail "/usr/bin/charedit --version prints '$got'"
    # The window's module is found from /usr/bin: a missing file is then
    # refused by the window's own load, not by a module that cannot be found.
    # No display, so that the refusal is not also shown in a box to dismiss.
    got=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 /usr/bin/charedit "$WORK/no-such.sav" 2>&1 >/dev/null) \
        && fail "a missing file was accepted"
    case "$got" in
        *"editor's window"*) fail "the installed window module was not loaded: $got" ;;
        *no-such.sav*) ;;
        *) fail "unexpected refusal: $got" ;;
    esac
    echo "installed: $(/usr/bin/charedit --version)"

    DEBIAN_FRONTEND=noninteractive apt-get remove -y charedit >"$WORK/apt.log" 2>&1 \
        || fail "apt-get remove failed: $(cat "$WORK/apt.log")"
    PACKAGE_INSTALLED=0
    state=$(dpkg-query -W -f='${db:Status-Status}' charedit 2>/dev/null || true)
    [ -z "$state" ] || [ "$state" = not-installed ] || fail "charedit is left as '$state'"
    local path
    while read -r path; do
        [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after the removal"
    done <<<"$files"
    [ ! -e /usr/share/doc/charedit ] || fail "/usr/share/doc/charedit is left after the removal"
    echo "removed cleanly"
}

# The window offers the window manager the same 32x32 picture that is
# installed as the theme icon.
case_window_carries_icon() {
    start_display
    prepare
    start_editor "$WORK/game.sav"
    editor_window
    "$BUILD_DIR/window_icon" "$EDITOR_WINDOW" "$WORK/icon.pam" >"$WORK/icon.txt" 2>&1 \
        || fail "window_icon: $(cat "$WORK/icon.txt")"
    [ "$(cat "$WORK/icon.txt")" = "32x32 with mask" ] || fail "icon pixmap: $(cat "$WORK/icon.txt")"
    # Raw RGBA bytes, alpha included: compare's AE count takes transparent
    # black and opaque black for the same pixel.
    convert "$WORK/icon.pam" -depth 8 rgba:"$WORK/icon.rgba"
    convert "$SOURCE_DIR/resources/charedit-32.png" -depth 8 rgba:"$WORK/expected.rgba"
    if ! cmp -s "$WORK/icon.rgba" "$WORK/expected.rgba"; then
        convert "$WORK/icon.pam" "$BUILD_DIR/window-icon-actual.png" 2>/dev/null || true
        fail "$(cmp -l "$WORK/icon.rgba" "$WORK/expected.rgba" | wc -l) icon bytes differ from resources/charedit-32.png (see $BUILD_DIR/window-icon-actual.png)"
    fi
    key "$EDITOR_WINDOW" Escape
    wait_editor
    [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
}

# Runs the installed program on the sample save with the given environment
# settings (NAME=VALUE, or -u NAME to unset) and ends it with F1.
run_installed_and_press_f1() {
    start_display
    "$BUILD_DIR/make_sample" "$WORK/game.sav"
    cp "$WORK/game.sav" "$WORK/original.sav"
    mkdir -p "$WORK/home"
    env "$@" "$PREFIX/bin/charedit" "$WORK/game.sav" >"$WORK/stdout" 2>"$WORK/stderr" &
    EDITOR_PID=$!
    editor_window
    key "$EDITOR_WINDOW" F1
    if [ -n "${EXPECT_END_BOX:-}" ]; then
        answer_end_box  # it says that no debug log could be kept
    else
        wait_editor
        [ "$EDITOR_STATUS" = 0 ] || fail "exit status $EDITOR_STATUS"
    fi
    expect_changes "$WORK/original.sav" "$WORK/game.sav"
    [ "$(ls -A "$PREFIX/bin")" = charedit ] || fail "something was written beside the installed program: $(ls -A "$PREFIX/bin")"
}

# Fails unless LOG holds what F1 writes and its folder is the user's alone.
expect_log() {  # expect_log LOG
    printf '%s' "$F1_LOG_TEXT" | cmp -s - "$1" || fail "$1: [$(cat "$1" 2>&1)]"
    [ "$(stat -c %a "$(dirname "$1")")" = 700 ] || fail "$(dirname "$1") has mode $(stat -c %a "$(dirname "$1")")"
}

case_installed_log_goes_to_state_home() {
    install_prefix
    # Neither the state folder nor its parent exists yet.
    run_installed_and_press_f1 XDG_STATE_HOME="$WORK/state/deeper" HOME="$WORK/home"
    expect_log "$WORK/state/deeper/charedit/Gdebug.txt"
    [ -z "$(ls -A "$WORK/home")" ] || fail "the home folder was written: $(ls -A "$WORK/home")"
}

case_installed_log_defaults_to_local_state() {
    install_prefix
    run_installed_and_press_f1 -u XDG_STATE_HOME HOME="$WORK/home"
    expect_log "$WORK/home/.local/state/charedit/Gdebug.txt"
}

# A state folder that cannot be made costs the log, not the edit.
case_installed_log_failure_does_not_stop() {
    install_prefix
    : >"$WORK/not-a-folder"
    EXPECT_END_BOX=1 run_installed_and_press_f1 XDG_STATE_HOME="$WORK/not-a-folder/state" HOME="$WORK/home"
    [ -z "$(ls -A "$WORK/home")" ] || fail "the home folder was written: $(ls -A "$WORK/home")"
    [ -z "$(find "$WORK" -name Gdebug.txt)" ] || fail "a log appeared: $(find "$WORK" -name Gdebug.txt)"
    grep -q 'This program' "$WORK/stdout" || fail "F1's text did not stay on standard output: [$(cat "$WORK/stdout")]"
}

"case_$CASE"
echo "PASS: $CASE"
