#!/usr/bin/env bash
# The Windows installer and the portable zip under Wine, as a user meets
# them: a silent install into a fresh prefix, the program, its Start menu
# link, its entries in the registry and its version resource where Windows
# looks for them; the installed program edits a save; a silent uninstall
# takes away all of it and nothing of the user's.
#
# Usage: install.sh WIN_BUILD_DIR LINUX_BUILD_DIR
# WIN_BUILD_DIR holds charedit.exe and what `make windows-installer` made,
# LINUX_BUILD_DIR make_sample.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: install.sh WIN_BUILD_DIR LINUX_BUILD_DIR" >&2; exit 2; }
WIN_BUILD=$(cd "$1" && pwd)
source "$(dirname "$0")/../e2e/lib.sh" "$2" "$(dirname "$0")/../.."

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$WIN_BUILD/CMakeCache.txt")
SETUP="$WIN_BUILD/charedit-$VERSION-setup.exe"
ZIP="$WIN_BUILD/charedit-$VERSION-win64.zip"
PUBLISHER="The charedit authors"
COPYRIGHT=$(grep -m1 '^Copyright ' "$SOURCE_DIR/LICENSE")
UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\charedit'
OPEN_WITH_KEY='HKCU\Software\Classes\Applications\charedit.exe'
WIN10_AND_11='{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'

# A prefix of our own; no Mono or Gecko offer, and no menu entries made on
# the host for the Start menu link (winemenubuilder would write them into
# the real home).
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
lib_cleanup() { cleanup; }
trap 'wineserver -k 2>/dev/null || true; lib_cleanup' EXIT

# Prints a Windows path as the Linux path Wine maps it to.
unix_path() { winepath -u "$1" 2>/dev/null | sed 's,/$,,'; }
windows_path() { winepath -w "$1" 2>/dev/null; }
windows_env() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }

# Prints the value of NAME under KEY as "TYPE<tab>VALUE"; fails when absent.
# NAME (Default) is the key's default value.
reg_value() {  # reg_value KEY NAME
    local out which=(/v "$2")
    [ "$2" = "(Default)" ] && which=(/ve)
    out=$(wine reg query "$1" "${which[@]}" 2>/dev/null | tr -d '\r') || fail "no value $2 under $1"
    awk -v name="$2" 'index($0, "    " name " ") == 1 { sub("^ *[^ ]+ +", ""); t = $1; sub("^[^ ]+ +", ""); print t "\t" $0 }' <<<"$out"
}

key_exists() { wine reg query "$1" >/dev/null 2>&1; }

# Every key under KEY, KEY included, one a line ("reg query" leaves out a
# key without values; its export does not).
reg_keys() {  # reg_keys KEY
    rm -f "$WORK/keys.reg"
    wine reg export "$1" "$WORK/keys.reg" /y >/dev/null 2>&1 || return 0
    iconv -f UTF-16 -t UTF-8 "$WORK/keys.reg" | tr -d '\r' | sed -n 's/^\[\(.*\)\]$/\1/p' | LC_ALL=C sort
}

# The lines of NOW that BEFORE does not hold.
added_lines() {  # added_lines BEFORE NOW
    diff <(echo "$1") <(echo "$2") | sed -n 's/^> //p'
}

# Every file and folder of the prefix's drive, less the temporary folders
# (an uninstaller runs from a copy there, which Windows removes later).
drive_listing() {
    (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -path '*/Temp' -prune -o -print | LC_ALL=C sort)
}

# The version resource of a program as lines NAME=VALUE: "fixed" (the
# binary file and product version), then each string of its table.
version_info() {  # version_info EXE
    wrestool -x --raw --type=16 "$1" >"$WORK/version.bin" 2>/dev/null || fail "$1 has no version resource"
    python3 - "$WORK/version.bin" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()

def node(at):
    """Returns (key, value bytes, children start, end) of the node at 'at'."""
    length, value_length, kind = struct.unpack_from('<HHH', data, at)
    end = data.index(b'\0\0', at + 6)
    while (end - at - 6) % 2:
        end = data.index(b'\0\0', end + 1)
    key = data[at + 6:end].decode('utf-16-le')
    value_at = (end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    return key, data[value_at:value_at + size], (value_at + size + 3) & ~3, at + length

def children(start, end):
    while start < end:
        key, value, first, last = node(start)
        yield key, value, first, last
        start = (last + 3) & ~3

key, fixed, first, end = node(0)
signature, _, fms, fls, pms, pls = struct.unpack_from('<IIIIII', fixed)
assert signature == 0xFEEF04BD, 'no VS_FIXEDFILEINFO'
words = lambda ms, ls: '%d.%d.%d.%d' % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
print('fixed=%s %s' % (words(fms, fls), words(pms, pls)))
for block, _, bfirst, bend in children(first, end):
    if block != 'StringFileInfo':
        continue
    for _, _, tfirst, tend in children(bfirst, bend):
        for name, value, _, _ in children(tfirst, tend):
            print('%s=%s' % (name, value.decode('utf-16-le').rstrip('\0')))
EOF
}

# Fails unless VERSION_LINES (version_info's output) holds each NAME=VALUE.
expect_version_strings() {  # expect_version_strings WHAT VERSION_LINES NAME=VALUE...
    local what=$1 lines=$2 want
    shift 2
    for want in "$@"; do
        grep -qxF -- "$want" <<<"$lines" || fail "$what: no '$want' in its version resource: [$lines]"
    done
}

# What a .lnk starts: its target path (LinkInfo's local base path) and its
# arguments, one a line.
link_target() {  # link_target LNK
    python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
flags, = struct.unpack_from('<I', data, 0x14)
at = 0x4C
if flags & 0x1:  # HasLinkTargetIDList
    at += 2 + struct.unpack_from('<H', data, at)[0]
assert flags & 0x2, 'no LinkInfo'
info_size, header_size, _, _, base_offset = struct.unpack_from('<IIIII', data, at)
if header_size >= 0x24:
    wide = struct.unpack_from('<I', data, at + 0x1C)[0]
    start = at + wide
    end = data.index(b'\0\0', start)
    end += (end - start) % 2
    print(data[start:end].decode('utf-16-le'))
else:
    start = at + base_offset
    print(data[start:data.index(b'\0', start)].decode('cp1252'))
at += info_size
arguments = ''
for bit in (0x4, 0x8, 0x10, 0x20, 0x40):  # name, relative path, working dir, arguments, icon
    if flags & bit:
        count, = struct.unpack_from('<H', data, at)
        text = data[at + 2:at + 2 + count * 2].decode('utf-16-le')
        at += 2 + count * 2
        if bit == 0x20:
            arguments = text
print(arguments)
EOF
}

# --- what is built -----------------------------------------------------------

check_built_files() {
    [ -n "$VERSION" ] || fail "no project version in $WIN_BUILD/CMakeCache.txt"
    [ -f "$SETUP" ] || fail "no installer $SETUP (make windows-installer)"
    [ -f "$ZIP" ] || fail "no portable zip $ZIP (make windows-installer)"
    local listed expected
    listed=$(unzip -Z1 "$ZIP" | LC_ALL=C sort)
    local top="charedit-$VERSION-win64"
    expected=$(printf '%s\n' "$top/" "$top/LICENCES.txt" "$top/README.txt" "$top/charedit.exe" | LC_ALL=C sort)
    [ "$listed" = "$expected" ] || fail "the zip holds [$listed], expected [$expected]"
    unzip -p "$ZIP" "charedit-$VERSION-win64/charedit.exe" | cmp -s - "$WIN_BUILD/charedit.exe" ||
        fail "the zip's charedit.exe is not the one built"
    unzip -p "$ZIP" "charedit-$VERSION-win64/LICENCES.txt" >"$WORK/licences.txt"
    local part
    # charedit's, Allegro's, and the MinGW-w64 runtime's as Debian lists it.
    for part in "$COPYRIGHT" "Allegro is gift-ware" "Files: mingw-w64-crt/"; do
        grep -qF -- "$part" "$WORK/licences.txt" || fail "LICENCES.txt does not hold '$part'"
    done

    # The version resources, program and installer, from project().
    local lines
    lines=$(version_info "$WIN_BUILD/charedit.exe")
    expect_version_strings charedit.exe "$lines" "fixed=$VERSION.0 $VERSION.0" \
        "FileVersion=$VERSION" "ProductVersion=$VERSION" "ProductName=charedit" \
        "OriginalFilename=charedit.exe" "CompanyName=$PUBLISHER" "LegalCopyright=$COPYRIGHT"
    grep -q '^FileDescription=.\+' <<<"$lines" || fail "charedit.exe has no description: [$lines]"
    lines=$(version_info "$SETUP")
    expect_version_strings "the installer" "$lines" "fixed=$VERSION.0 $VERSION.0" \
        "FileVersion=$VERSION" "ProductVersion=$VERSION" "ProductName=charedit" \
        "OriginalFilename=charedit-$VERSION-setup.exe" "CompanyName=$PUBLISHER" "LegalCopyright=$COPYRIGHT"

    # The manifest: Windows 10 and 11, long paths, DPI left to Windows.
    local manifest
    manifest=$(wrestool -x --raw --type=24 "$WIN_BUILD/charedit.exe" 2>/dev/null) || fail "charedit.exe has no manifest"
    for part in "<supportedOS Id=\"$WIN10_AND_11\"/>" '>true</longPathAware>' '>unaware</dpiAwareness>' \
                'level="asInvoker"' "version=\"$VERSION.0\""; do
        grep -qF -- "$part" <<<"$manifest" || fail "the manifest does not hold '$part'"
    done
}

# --- install, use, uninstall -------------------------------------------------

# The user's own files in %LOCALAPPDATA%\charedit, with their contents.
user_data_listing() {
    (cd "$LOCAL_DATA/charedit" && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}

install_silently() {  # install_silently [/D=FOLDER]
    local status=0
    wine "$SETUP" /S "$@" >"$WORK/setup.out" 2>&1 || status=$?
    wineserver -w
    [ "$status" = 0 ] || fail "the silent install ended with status $status: $(cat "$WORK/setup.out")"
}

# Runs the uninstall entry's QuietUninstallString as Apps & features would.
uninstall_silently() {
    local quiet uninstaller status=0
    quiet=$(reg_value "$UNINSTALL_KEY" QuietUninstallString | cut -f2)
    [[ "$quiet" =~ ^\"([^\"]+)\"\ /S$ ]] || fail "QuietUninstallString is [$quiet]"
    uninstaller=${BASH_REMATCH[1]}
    wine "$uninstaller" /S >"$WORK/uninstall.out" 2>&1 || status=$?
    # The uninstaller hands over to a copy of itself and returns at once.
    wineserver -w
    [ "$status" = 0 ] || fail "the silent uninstall ended with status $status: $(cat "$WORK/uninstall.out")"
}

check_installed() {
    local install_dir=$1 windows_dir
    windows_dir=$(windows_path "$install_dir")
    local f
    for f in charedit.exe README.txt LICENCES.txt uninstall.exe; do
        [ -f "$install_dir/$f" ] || fail "no $f in $install_dir"
    done
    cmp -s "$install_dir/charedit.exe" "$WIN_BUILD/charedit.exe" || fail "the installed charedit.exe is not the one built"

    # The Start menu link starts the installed program.
    local link target arguments
    link="$(unix_path "$(windows_env APPDATA)")/Microsoft/Windows/Start Menu/Programs/charedit.lnk"
    [ -f "$link" ] || fail "no Start menu link $link"
    { read -r target; read -r arguments; } < <(link_target "$link" | tr -d '\r')
    [ "${target,,}" = "${windows_dir,,}\\charedit.exe" ] || fail "the link starts [$target]"
    [ -z "$arguments" ] || fail "the link passes [$arguments]"
    local out
    out=$(wine "$target" --version 2>&1 | tr -d '\r') || fail "the link's target fails --version: $out"
    [ "$out" = "charedit $VERSION" ] || fail "the link's target says [$out]"

    # The uninstall entry Apps & features lists.
    local row name want got
    local rows=(
        # name                 type and value
        "DisplayName	REG_SZ	charedit"
        "DisplayVersion	REG_SZ	$VERSION"
        "Publisher	REG_SZ	$PUBLISHER"
        "DisplayIcon	REG_SZ	$windows_dir\\charedit.exe,0"
        "InstallLocation	REG_SZ	$windows_dir"
        "UninstallString	REG_SZ	\"$windows_dir\\uninstall.exe\""
        "QuietUninstallString	REG_SZ	\"$windows_dir\\uninstall.exe\" /S"
        "NoModify	REG_DWORD	0x1"
        "NoRepair	REG_DWORD	0x1"
    )
    for row in "${rows[@]}"; do
        name=${row%%	*}
        want=${row#*	}
        got=$(reg_value "$UNINSTALL_KEY" "$name")
        [ "${got,,}" = "${want,,}" ] || fail "$name is [$got], expected [$want]"
    done
    # EstimatedSize in KiB: at least the program, at most what the folder holds.
    local size program_kib folder_kib
    size=$(reg_value "$UNINSTALL_KEY" EstimatedSize)
    [[ "$size" =~ ^REG_DWORD$'\t'0x([0-9a-f]+)$ ]] || fail "EstimatedSize is [$size]"
    size=$((16#${BASH_REMATCH[1]}))
    program_kib=$(( $(stat -c %s "$install_dir/charedit.exe") / 1024 ))
    folder_kib=$(du -sk --apparent-size "$install_dir" | cut -f1)
    [ "$size" -ge "$program_kib" ] && [ "$size" -le "$((folder_kib + 4))" ] ||
        fail "EstimatedSize $size KiB; the program is $program_kib KiB, the folder $folder_kib KiB"

    # "Open with" knows the program; no file type is claimed.
    got=$(reg_value "$OPEN_WITH_KEY\\shell\\open\\command" "(Default)")
    want="REG_SZ	\"$windows_dir\\charedit.exe\" \"%1\""
    [ "${got,,}" = "${want,,}" ] || fail "the Open with command is [$got], expected [$want]"
    # Only the "Open with" entry and its folders; no file type.
    local added expected
    added=$(added_lines "$USER_KEYS_BEFORE" "$(reg_keys HKCU)" | grep -v -i '\\Uninstall\\charedit$' || true)
    expected=$(printf 'HKEY_CURRENT_USER\\Software\\Classes\\Applications%s\n' "" '\charedit.exe' \
        '\charedit.exe\shell' '\charedit.exe\shell\open' '\charedit.exe\shell\open\command')
    [ "$added" = "$expected" ] || [ "$added" = "$(sed 1d <<<"$expected")" ] ||
        fail "the install added these keys: [$added]"
    ! wine reg query "$OPEN_WITH_KEY" /v SupportedTypes >/dev/null 2>&1 || fail "the Open with entry limits its types"
}

# The installed program (as the Open with command runs it) edits a save
# and keeps a backup of it in the user's folder.
installed_program_saves() {
    local install_dir=$1
    "$BUILD_DIR/make_sample" "$WORK/game.sav"
    cp "$WORK/game.sav" "$WORK/original.sav"
    local out status=0
    out=$(wine "$(windows_path "$install_dir")\\charedit.exe" --set STR=20 "$(windows_path "$WORK/game.sav")" 2>&1) || status=$?
    [ "$status" = 0 ] || fail "the installed program's --set ended with $status: $out"
    # STR is slot 0, byte 16201: 3 -> 20 (octal 24).
    [ "$(cmp -l "$WORK/original.sav" "$WORK/game.sav" | awk '{print $1, $2, $3}')" = "16201 3 24" ] ||
        fail "the save changed as [$(cmp -l "$WORK/original.sav" "$WORK/game.sav" | head -n3)]"
    [ -n "$(find "$LOCAL_DATA/charedit" -type f -name 'game.sav.*' 2>/dev/null)" ] ||
        fail "no backup of the save in $LOCAL_DATA/charedit"
}

# While the installed program runs, an install over it fails (Windows will
# not replace a running program) and the uninstall removes nothing: not the
# program, and then nothing else. Both say they failed.
while_running() {
    local install_dir=$1
    wine "$(windows_path "$install_dir")\\charedit.exe" "$(windows_path "$WORK/game.sav")" >"$WORK/window.out" 2>&1 &
    EDITOR_PID=$!
    local id=""
    for _ in $(seq 300); do
        id=$(xdotool search --onlyvisible --name "^$WINDOW_TITLE\$" 2>/dev/null | head -n1 || true)
        [ -n "$id" ] && break
        sleep 0.2
    done
    [ -n "$id" ] || fail "the installed program's window did not open"
    local status=0
    wine "$SETUP" /S >"$WORK/setup.out" 2>&1 || status=$?
    [ "$status" != 0 ] || fail "an install over the running program said it succeeded"
    # _?= runs the uninstaller in place, to its end (no copy in %TEMP% that
    # wineserver -w would wait for with the window), and gives its status.
    local windows_dir
    status=0
    windows_dir=$(windows_path "$install_dir")
    wine "$windows_dir\\uninstall.exe" /S "_?=$windows_dir" >"$WORK/uninstall.out" 2>&1 || status=$?
    [ "$status" != 0 ] || fail "the uninstall said it succeeded while the program ran"
    local f
    for f in charedit.exe README.txt LICENCES.txt uninstall.exe; do
        [ -f "$install_dir/$f" ] || fail "the uninstall removed $f while the program ran"
    done
    key_exists "$UNINSTALL_KEY" || fail "the uninstall removed its entry while the program ran"
    key_exists "$OPEN_WITH_KEY" || fail "the uninstall removed the Open with entry while the program ran"
    # The window holds no edit: ending it loses nothing.
    wineserver -k 2>/dev/null || true
    wait "$EDITOR_PID" 2>/dev/null || true
    EDITOR_PID=""
}

check_uninstalled() {
    local install_dir=$1
    [ ! -e "$install_dir" ] || fail "the uninstall left $install_dir: $(ls -A "$install_dir")"
    ! key_exists "$UNINSTALL_KEY" || fail "the uninstall left $UNINSTALL_KEY"
    ! key_exists "$OPEN_WITH_KEY" || fail "the uninstall left $OPEN_WITH_KEY"
    local now
    now=$(drive_listing)
    [ "$now" = "$DRIVE_BEFORE" ] ||
        fail "the drive differs from before the install: $(diff <(echo "$DRIVE_BEFORE") <(echo "$now") | grep '^[<>]' | head)"
    now=$(reg_keys HKCU)
    [ "$now" = "$USER_KEYS_BEFORE" ] ||
        fail "the user's keys differ from before the install: $(diff <(echo "$USER_KEYS_BEFORE") <(echo "$now") | grep '^[<>]' | head)"
    [ "$(user_data_listing)" = "$USER_DATA_BEFORE" ] || fail "the user's files in $LOCAL_DATA/charedit changed"
}

start_display
echo "creating the Wine prefix..."
wineboot --init >"$WORK/wineboot.log" 2>&1 || { cat "$WORK/wineboot.log" >&2; exit 1; }
wineserver -w

check_built_files
echo "PASS: the installer, the zip, their version resources and the manifest"

LOCAL_DATA=$(unix_path "$(windows_env LOCALAPPDATA)")
INSTALL_DIR="$LOCAL_DATA/Programs/charedit"
# A backup and a kept edit the user had before: never the installer's.
mkdir -p "$LOCAL_DATA/charedit/backups"
echo "older backup" >"$LOCAL_DATA/charedit/backups/hero.sav.20250101-120000"
echo "kept edits" >"$LOCAL_DATA/charedit/backups/hero.sav.20250101-120000.unsaved"
# Keys every Windows has, which a fresh Wine prefix makes only when needed.
wine reg add 'HKCU\Software\Classes' /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' /f >/dev/null 2>&1
USER_KEYS_BEFORE=$(reg_keys HKCU)
DRIVE_BEFORE=$(drive_listing)

install_silently
check_installed "$INSTALL_DIR"
echo "PASS: a silent install puts the program, its link and its entries in place"
installed_program_saves "$INSTALL_DIR"
echo "PASS: the installed program edits a save"
while_running "$INSTALL_DIR"
echo "PASS: while the program runs, an install over it and an uninstall fail and change nothing"
# The log the program keeps beside itself goes with it.
echo "log" >"$INSTALL_DIR/Gdebug.txt"
USER_DATA_BEFORE=$(user_data_listing)
DRIVE_BEFORE=$(cd "$WINEPREFIX/drive_c" && { echo "$DRIVE_BEFORE"; find ./users -path '*/AppData/Local/charedit/*'; } | LC_ALL=C sort -u)
uninstall_silently
check_uninstalled "$INSTALL_DIR"
echo "PASS: a silent uninstall takes all of it away and keeps the user's backups"

# A folder of the user's own, chosen with /D: the uninstall takes only what
# the install put there.
CHOSEN_DIR="$WINEPREFIX/drive_c/Games/tools"
mkdir -p "$CHOSEN_DIR"
echo "mine" >"$CHOSEN_DIR/notes.txt"
install_silently "/D=C:\\Games\\tools"
check_installed "$CHOSEN_DIR"
uninstall_silently
[ "$(ls -A "$CHOSEN_DIR")" = notes.txt ] || fail "the uninstall left [$(ls -A "$CHOSEN_DIR")] in the chosen folder"
! key_exists "$UNINSTALL_KEY" || fail "the uninstall left $UNINSTALL_KEY"
echo "PASS: an install into the user's own folder leaves the user's files there"
