#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a
# developer rely on: the programs run from there, the desktop entry and
# metainfo validate, .msd files (any case, or by their magic) get our type and
# our desktop entry, a C program builds against libtalvik with pkg-config, the
# CMake package resolves, the man pages render.
#   install_test.sh BUILD_DIR PROJECT_VERSION C_COMPILER [EXTRA_CFLAGS]
set -euo pipefail
build=$1
version=$2
cc=$3
extra_cflags=${4:-}
app_id=org.corvexa.Corvexa
mime_type=video/x-msd
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
expect_eq() { # what, got, want
    if [ "$2" != "$3" ]; then fail "$1: got '$2', want '$3'"; fi
}

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || {
    cat "$tmp/install.log" >&2
    exit 1
}
libdir=$(find "$prefix" -name 'libtalvik.so.*.*' -printf '%h\n' | head -n 1)
[ -n "$libdir" ] || { echo "FAIL: libtalvik.so.X.Y.Z not installed" >&2; exit 1; }

# Every file a desktop and a developer look for.
for f in bin/corvexa bin/corvexa-cli bin/msdmux bin/talvik-wrap \
    include/talvik.h include/talvik_version.h \
    share/applications/$app_id.desktop share/mime/packages/$app_id.xml \
    share/metainfo/$app_id.metainfo.xml share/icons/hicolor/scalable/apps/$app_id.svg \
    share/man/man1/corvexa.1.gz share/man/man1/corvexa-cli.1.gz share/man/man1/msdmux.1.gz \
    share/bash-completion/completions/corvexa-cli share/bash-completion/completions/msdmux \
    share/doc/corvexa/copyright; do
    [ -e "$prefix/$f" ] || fail "missing $f"
done
for size in 16 22 24 32 48 64 128 256; do
    png=$prefix/share/icons/hicolor/${size}x$size/apps/$app_id.png
    got=$(file -b "$png" 2>/dev/null | grep -o '[0-9]* x [0-9]*' || true)
    expect_eq "icon $size" "$got" "$size x $size"
done
for f in libtalvik.so libtalvik.so.${version%%.*} pkgconfig/talvik.pc \
    cmake/Talvik/TalvikConfig.cmake cmake/Talvik/TalvikConfigVersion.cmake; do
    [ -e "$libdir/$f" ] || fail "missing ${libdir#"$prefix"/}/$f"
done
soname=$(readelf -d "$libdir/libtalvik.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
expect_eq "SONAME" "$soname" "libtalvik.so.${version%%.*}"

# The installed programs run from the prefix, on the installed library.
for program in corvexa corvexa-cli msdmux talvik-wrap; do
    out=$("$prefix/bin/$program" --version 2>&1) || fail "$program --version exited $?"
    [[ $out == "$program $version"* ]] || fail "$program --version printed '$out'"
done
lib_used=$(ldd "$prefix/bin/corvexa-cli" | awk '$1 ~ /^libtalvik/ {print $3}')
expect_eq "libtalvik that corvexa-cli loads" "$(readlink -f "$lib_used")" \
    "$(readlink -f "$libdir/libtalvik.so")"

desktop-file-validate "$prefix/share/applications/$app_id.desktop" || fail "desktop-file-validate"
exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/applications/$app_id.desktop")
expect_eq "Exec" "$exec_line" "corvexa %F"
appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" >"$tmp/appstream.log" ||
    { cat "$tmp/appstream.log" >&2; fail "appstreamcli validate"; }

# File type and default application, as a desktop without a session resolves them:
# xdg-mime's generic path (no XDG_CURRENT_DESKTOP) asks File::MimeInfo's `mimetype`.
data=$prefix/share
update-mime-database "$data/mime"
XDG_DATA_DIRS="$data" update-desktop-database "$data/applications"
"$prefix/bin/msdmux" --synthetic --size 320x192 --fps 5 --duration 1 --audio none --quiet \
    -o "$tmp/recording.msd"
cp "$tmp/recording.msd" "$tmp/UPPER.MSD"
cp "$tmp/recording.msd" "$tmp/no-extension"
printf 'not a recording\n' >"$tmp/wrong-magic"
mkdir -p "$tmp/config"
xdg() {
    env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
        -u XDG_MENU_PREFIX HOME="$tmp" XDG_DATA_HOME="$data" XDG_DATA_DIRS="$data:/usr/share" \
        XDG_CONFIG_HOME="$tmp/config" XDG_CONFIG_DIRS="$tmp/config" xdg-mime "$@"
}
for f in recording.msd UPPER.MSD no-extension; do
    expect_eq "type of $f" "$(xdg query filetype "$tmp/$f")" "$mime_type"
done
[ "$(xdg query filetype "$tmp/wrong-magic")" != "$mime_type" ] || fail "wrong-magic has our type"
# File::MimeInfo retries any glob in lower case; GIO and KDE follow the compiled flags, where a
# case-sensitive glob carries "cs".
expect_eq "glob" "$(grep ":$mime_type:" "$data/mime/globs2" | cut -d: -f2-)" "$mime_type:*.msd"
expect_eq "default for $mime_type" "$(xdg query default "$mime_type")" "$app_id.desktop"

# A C program against the installed header and library, with pkg-config's flags only.
export PKG_CONFIG_PATH=$libdir/pkgconfig
expect_eq "pkg-config --modversion" "$(pkg-config --modversion talvik)" "$version"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror $extra_cflags "$here/talvik_consumer.c" \
    -o "$tmp/consumer" $(pkg-config --cflags --libs talvik) || fail "consumer does not build"
if [ -x "$tmp/consumer" ]; then
    expect_eq "consumer" "$(LD_LIBRARY_PATH=$libdir "$tmp/consumer")" "$version"
fi

# find_package(Talvik) gives an imported target whose files exist.
mkdir -p "$tmp/cmake-consumer"
cat >"$tmp/cmake-consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES NONE)
find_package(Talvik REQUIRED)
get_target_property(location Talvik::talvik IMPORTED_LOCATION)
get_target_property(include Talvik::talvik INTERFACE_INCLUDE_DIRECTORIES)
if(NOT EXISTS "${location}" OR NOT EXISTS "${include}/talvik.h")
    message(FATAL_ERROR "Talvik::talvik points at ${location} and ${include}")
endif()
CMAKE
cmake -S "$tmp/cmake-consumer" -B "$tmp/cmake-consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
    >"$tmp/cmake-consumer.log" 2>&1 || { cat "$tmp/cmake-consumer.log" >&2; fail "find_package(Talvik)"; }

# The man pages render, with the program's name and its options.
for program in corvexa corvexa-cli msdmux; do
    page=$(MANWIDTH=80 man -P cat -l "$prefix/share/man/man1/$program.1.gz" 2>"$tmp/man.err") ||
        { cat "$tmp/man.err" >&2; fail "man -l $program"; continue; }
    grep -q "^NAME" <<<"$page" || fail "$program man page has no NAME"
    grep -q -- "--version" <<<"$page" || fail "$program man page does not show --version"
    grep -q "^ *$program - " <<<"$page" || fail "$program man page does not name $program"
done

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install tree ok"
