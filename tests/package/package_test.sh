#!/usr/bin/env bash
# package_test.sh PACKAGE_DIR: takes the Debian package that the build made
# with CPack into PACKAGE_DIR, has lintian and apt-get (simulated install)
# judge it, checks that every library its programs load and a Japanese font
# come with its dependencies, unpacks it with dpkg -x, validates the desktop
# entry and metainfo it holds, and builds an image with the packaged programs
# alone: vlm-publish publishes a small folder, vlm-serve serves it on 127.0.0.1
# and vlm-build-image builds it. Nothing is written to the build folder, so that
# any user who can read it runs the test. Everything else stays in one folder
# of the temporary folder, or beside the build where that is a RAM disk (the
# wizard refuses RAM disks as download folders).
set -euo pipefail
packages=$(cd "$1" && pwd)

parent=${TMPDIR:-/tmp}
case $(stat -f -c %T "$parent") in
    tmpfs | ramfs) parent=$(dirname "$packages") ;;
esac
work=$(mktemp -d "$parent/vlm-package-test.XXXXXX")
serve_pid=
cleanup() {
    if [ -n "$serve_pid" ]; then
        kill "$serve_pid" 2>/dev/null || true
        wait "$serve_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Nothing of the user's or the machine's: own home, runtime, temporary folder,
# no display and no proxy.
mkdir -p "$work"/{home,runtime,tmp}
chmod 700 "$work/runtime"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/tmp
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM http_proxy https_proxy all_proxy HTTP_PROXY \
    HTTPS_PROXY ALL_PROXY
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

# --- the package and its contents ------------------------------------------------
debs=("$packages"/vlmstarter_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "no single package in $packages"
fi
deb=${debs[0]}
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Read from the binaries; the GUI library's package brings the platform plugins.
for lib in libqt6gui6 libqt6widgets6 libcurl4 libsodium23 libdeflate0; do
    [[ $depends == *"$lib "* ]] || fail "$lib is not among the dependencies"
done
root=$work/root
dpkg -x "$deb" "$root"

# --- what Debian's tools say ----------------------------------------------------------
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
# apt resolves the package's relations against what this machine knows.
apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get would not install the package"; }

# The packages that installing it brings: its Depends, recursively (every
# alternative counts, as any of them may be the one installed).
mapfile -t wanted < <(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/ //g' |
    sed '/^$/d')
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "${wanted[@]}" 2>/dev/null | sed -n 's/^\([^ <][^ ]*\)$/\1/p' |
    sed 's/:.*//' | sort -u >"$work/closure"
[ -s "$work/closure" ] || fail "apt-cache gave no dependency closure"
in_closure() { grep -qxF "${1%%:*}" "$work/closure"; }
# The package (without its architecture) that holds a file; dpkg knows some
# libraries under /lib and others under /usr/lib.
owner_of() {
    local path
    for path in "$1" "$(readlink -f "$1")" "${1#/usr}" "/usr$1"; do
        dpkg -S "$path" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
    done
    return 1
}
for program in vlmstarter vlm-publish vlm-serve vlm-build-image; do
    ldd "$root/usr/bin/$program" >"$work/ldd" || fail "ldd $program"
    ! grep -q 'not found' "$work/ldd" || { cat "$work/ldd" >&2; fail "$program misses a library"; }
    for lib in $(sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) .*/\1/p' "$work/ldd"); do
        pkg=$(owner_of "$lib") || fail "$lib (of $program) belongs to no package"
        in_closure "$pkg" || fail "$lib (of $program) is in $pkg, which the package does not depend on"
    done
done
# The wizard's texts are Japanese: a font that covers Japanese must come with it.
font_found=
while IFS= read -r font; do
    pkg=$(owner_of "$font") && in_closure "$pkg" && font_found=$font && break
done < <(fc-list :lang=ja file | sed 's/: *$//')
[ -n "$font_found" ] || fail "no Japanese font comes with the package's dependencies"
echo "Japanese font from the dependencies: $font_found"

# --- what a desktop reads -----------------------------------------------------------
desktop=("$root"/usr/share/applications/*.desktop)
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
desktop-file-validate "${desktop[@]}" || fail "desktop entry"
appstreamcli validate --no-net "${metainfo[@]}" || fail "metainfo"
icon=$(sed -n 's/^Icon=//p' "${desktop[0]}")
for size in 16 24 32 48 64 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
    [[ $(file "$png") == *"PNG image data, $size x $size,"* ]] || fail "icon $png"
done
for program in vlmstarter vlm-publish vlm-serve vlm-build-image; do
    [ -x "$root/usr/bin/$program" ] || fail "$program is not installed"
    gzip -t "$root/usr/share/man/man1/$program.1.gz" || fail "manual page of $program"
    # The packaged programs take their libraries from the system, never the build.
    [[ $(readelf -d "$root/usr/bin/$program") != *RPATH* ]] ||
        fail "$program has a library search path"
    [[ $("$root/usr/bin/$program" --version) == "$program "* ]] || fail "$program --version"
done

# --- a build with the packaged programs --------------------------------------------
source=$work/source
mkdir -p "$source/データ" "$work/served" "$work/downloads"
printf '#!/bin/sh\necho installer\n' >"$source/setup.sh"
chmod +x "$source/setup.sh"
head -c 300000 /dev/urandom >"$source/データ/地図.bin"
head -c 200000 < <(yes 'Velmora 風の森') >"$source/データ/説明.txt"

coproc SERVE { exec "$root/usr/bin/vlm-serve" "$work/served" --port 0; }
serve_pid=$SERVE_PID  # set by coproc
read -r -t 30 -u "${SERVE[0]}" first_line || fail "vlm-serve did not start"
port=${first_line##*:}
port=${port%%/*}
"$root/usr/bin/vlm-publish" --server-path "/127.0.0.1:$port/v/" --installer setup.sh \
    --piece-size 65536 "$source" "$work/served/v"
"$root/usr/bin/vlm-build-image" --url "http://127.0.0.1:$port/v/install.dat" \
    --dest "$work/image" --download-folder "$work/downloads" --retries 0 \
    || fail "the packaged vlm-build-image did not build the image"
diff -r "$source" "$work/image" || fail "the image differs from its source"
echo "package test: $(basename "$deb") made, unpacked, validated and built an image"
