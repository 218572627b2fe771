# Shared by scripts/build-allegro-linux and scripts/build-allegro-windows:
# fetches the upstream tarball of Debian 12's allegro4.4 source package and
# unpacks it with our patches. Sourced, not run.
#
#   allegro_fetch_source CACHE_DIR    sets ALLEGRO_ORIG to the tarball's path
#   allegro_series PATCH_DIR          sets ALLEGRO_PATCHES to the paths of the
#                                     patches that PATCH_DIR/series lists, in order
#   allegro_unpack ORIG SRC_DIR PATCH...    a clean, patched source tree
#   allegro_install_tools PACKAGE...  installs the Debian packages missing

allegro_sudo=()
[ "$(id -u)" -eq 0 ] || allegro_sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
allegro_apt_updated=0

allegro_apt_update() {
    "${allegro_sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update
    allegro_apt_updated=1
}

allegro_install_tools() {  # allegro_install_tools PACKAGE...
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    allegro_apt_update
    "${allegro_sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
}

# Prints "yes" when some apt source already offers deb-src for bookworm main,
# in one-line (.list) or deb822 (.sources) form.
allegro_have_bookworm_src() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        grep -Eq '^[[:space:]]*deb-src[[:space:]].*[[:space:]]bookworm[[:space:]].*\bmain\b' "$f" && { echo yes; return; }
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '
            function check() { if (types ~ /(^| )deb-src( |$)/ && suites ~ /(^| )bookworm( |$)/ &&
                                   comps ~ /(^| )main( |$)/ && enabled !~ /^no$/) found = 1
                               types = suites = comps = enabled = "" }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { check(); next }
            tolower($1) == "types:"      { $1 = ""; types = $0 " " }
            tolower($1) == "suites:"     { $1 = ""; suites = $0 " " }
            tolower($1) == "components:" { $1 = ""; comps = $0 " " }
            tolower($1) == "enabled:"    { enabled = $2 }
            END { check(); exit !found }
        ' "$f" && { echo yes; return; }
    done
    echo no
}

# Prints "URIs|Signed-By" of the deb822 stanza that serves bookworm main
# binaries, so our deb-src entry uses the same mirror and key.
allegro_bookworm_mirror() {
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '
        function check() { if (!done && types ~ /(^| )deb( |$)/ && suites ~ /(^| )bookworm( |$)/ &&
                               comps ~ /(^| )main( |$)/) { print uris "|" key; done = 1 }
                           types = suites = comps = uris = key = "" }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { check(); next }
        tolower($1) == "types:"      { $1 = ""; types = $0 " " }
        tolower($1) == "suites:"     { $1 = ""; suites = $0 " " }
        tolower($1) == "components:" { $1 = ""; comps = $0 " " }
        tolower($1) == "uris:"       { uris = $2 }
        tolower($1) == "signed-by:"  { key = $2 }
        END { check() }
    '
}

allegro_fetch_source() {  # allegro_fetch_source CACHE_DIR
    local cache=$1
    mkdir -p "$cache"
    ALLEGRO_ORIG="$(ls "$cache"/allegro4.4_*.orig.tar.* 2>/dev/null | head -n1 || true)"
    [ -n "$ALLEGRO_ORIG" ] && return 0
    allegro_install_tools dpkg-dev
    if [ "$(allegro_have_bookworm_src)" = no ]; then
        local mirror uris key
        mirror="$(allegro_bookworm_mirror)"
        uris="${mirror%%|*}"
        key="${mirror#*|}"
        [ -n "$uris" ] || uris=http://deb.debian.org/debian
        [ -n "$key" ] || key=/usr/share/keyrings/debian-archive-keyring.gpg
        printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' "$uris" "$key" |
            "${allegro_sudo[@]}" tee /etc/apt/sources.list.d/charedit-src.sources >/dev/null
        allegro_apt_update
    fi
    # Source indexes may never have been fetched even though the entry exists.
    if [ -z "$(apt-cache showsrc allegro4.4 2>/dev/null)" ] && [ "$allegro_apt_updated" -eq 0 ]; then
        allegro_apt_update
    fi
    # Only the upstream tarball is needed (Debian's own patches are not
    # applied), so only it is fetched: by apt's own download helper, checked
    # against the hash in the signed source index. apt-get source would also
    # fetch the Debian patch tarball, which the mirror sometimes lacks, and
    # print errors that are no failure of ours.
    local line uri name hash
    line="$(apt-get source --print-uris allegro4.4 2>/dev/null | grep -E "^'[^']*/allegro4\.4_[^']*\.orig\.tar\.[a-z0-9]+' " | head -n1 || true)"
    if [ -z "$line" ]; then
        echo "allegro-source: apt knows no source package allegro4.4 (is a deb-src entry for bookworm main set up?)" >&2
        return 1
    fi
    read -r uri name _ hash <<<"$line"
    uri="${uri//\'/}"
    if ! /usr/lib/apt/apt-helper download-file "$uri" "$cache/.fetching-$name" "$hash" >"$cache/download.log" 2>&1; then
        rm -f "$cache/.fetching-$name"*
        # apt's reason is the line under its "Err:" line (a 404, a hash mismatch)
        echo "allegro-source: could not fetch $uri: $(awk '/^Err:/ { getline; sub(/^ +/, ""); print; exit }' "$cache/download.log") (log: $cache/download.log)" >&2
        return 1
    fi
    mv "$cache/.fetching-$name" "$cache/$name"
    ALLEGRO_ORIG="$cache/$name"
}

# A quilt-style series: one patch name a line, in the order they apply;
# blank lines and lines starting with # are skipped. A listed patch that is
# missing stops the build rather than building a library without it.
allegro_series() {  # allegro_series PATCH_DIR
    local dir=$1 name
    ALLEGRO_PATCHES=()
    [ -f "$dir/series" ] || { echo "allegro-source: no $dir/series" >&2; return 1; }
    while read -r name _; do
        case "$name" in ''|'#'*) continue ;; esac
        [ -f "$dir/$name" ] || { echo "allegro-source: $dir/series lists $name, which is missing" >&2; return 1; }
        ALLEGRO_PATCHES+=("$dir/$name")
    done < "$dir/series"
}

# Always from a clean tree, so each patch applies exactly once.
allegro_unpack() {  # allegro_unpack ORIG SRC_DIR PATCH...
    local orig=$1 src=$2 p
    shift 2
    rm -rf "$src"
    mkdir -p "$src"
    tar -xf "$orig" -C "$src" --strip-components=1
    for p in "$@"; do
        patch -d "$src" -p1 --forward --batch < "$p"
    done
}
