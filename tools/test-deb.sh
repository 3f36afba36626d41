#!/usr/bin/env bash
# Installs the Debian packages built by `cpack -G DEB` into a fresh, minimal Debian 12 root and
# uses them there as a user would; then removes them and checks that none of their files is left.
# The machine's own packages are never touched. Needs root and Debian's package mirror.
#   tools/test-deb.sh [FOLDER WITH THE .deb FILES]      (default: build/packages)
#   QUILLET_DEB_CACHE=DIR   where the bootstrapped base root is kept between runs
#                           (default /var/cache/quillet-test-deb; delete it to start afresh)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
debs="$(cd "${1:-$repo/build/packages}" && pwd)"
cache="${QUILLET_DEB_CACHE:-/var/cache/quillet-test-deb}"
mirror="http://deb.debian.org/debian"

fail() { echo "test-deb: FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
[ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot)"
main_deb="$(ls "$debs"/quillet_*.deb 2>/dev/null | head -n1)"
python_deb="$(ls "$debs"/python3-quillet_*.deb 2>/dev/null | head -n1)"
[ -n "$main_deb" ] && [ -n "$python_deb" ] || fail "no quillet_*.deb and python3-quillet_*.deb in $debs"

# Only this test needs these, so they are not in tools/packages.txt.
missing=()
for tool in debootstrap:debootstrap desktop-file-validate:desktop-file-utils; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ ! -d "$cache/base" ]; then
    step "bootstrapping a minimal Debian 12 root into $cache/base (once)"
    mkdir -p "$cache"
    rm -rf --one-file-system "$cache/base.tmp"
    debootstrap --variant=minbase bookworm "$cache/base.tmp" "$mirror"
    mv "$cache/base.tmp" "$cache/base"
fi

root="$(mktemp -d /var/tmp/quillet-deb-root.XXXXXX)"
cleanup() {
    umount "$root/dev/pts" 2>/dev/null || true
    umount "$root/proc" 2>/dev/null || true
    mountpoint -q "$root/proc" || mountpoint -q "$root/dev/pts" || rm -rf --one-file-system "$root"
    rm -f "$root.before" "$root.after"
}
trap cleanup EXIT
cp -a "$cache/base/." "$root/"
mount -t proc proc "$root/proc"
mount -t devpts devpts "$root/dev/pts"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

mkdir -p "$root/tmp/debs" "$root/tmp/work"
cp "$main_deb" "$python_deb" "$root/tmp/debs/"
cp "$repo/res/sample.png" "$root/tmp/work/sample.png"
main_name="$(basename "$main_deb")"
python_name="$(basename "$python_deb")"
find "$root" -xdev -path "$root/proc" -prune -o -print | sed "s|^$root||" | sort >"$root.before"

step "apt-get install ./$main_name (nothing else preinstalled)"
in_root apt-get update -qq
# apt's own summary and our package's lines; the rest is the dependencies' chatter.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "/tmp/debs/$main_name" |
    grep -E 'newly installed|quillet' || true

step "quillet-batch --version"
version="$(in_root quillet-batch --version)"
echo "$version"
expected_version="$(dpkg-deb -f "$main_deb" Version)"
[ "$version" = "quillet-batch $expected_version" ] || fail "version: $version"

step "quillet-batch --gauss --outline: the same bytes as the build's own quillet-batch"
in_root quillet-batch --gauss --threshold 40 --outline /tmp/work/sample.png /tmp/work/lines.png
"$repo/build/tools/quillet-batch" --gauss --threshold 40 --outline "$repo/res/sample.png" \
    "$root/tmp/work/expected.png"
cmp "$root/tmp/work/lines.png" "$root/tmp/work/expected.png" || fail "outline differs"
ls -l "$root/tmp/work/lines.png" | awk '{print $5, "bytes, identical"}'

step "the formats whose libraries are loaded when a file needs them, from /usr/lib/quillet/modules"
cp "$repo"/tests/data/formats/sample.{heic,avif,webp} "$repo/tests/data/formats/sample-tiled.tif" \
    "$root/tmp/work/"
for picture in sample.heic sample.avif sample.webp sample-tiled.tif; do
    in_root quillet-batch --outline "/tmp/work/$picture" "/tmp/work/$picture.png"
    "$repo/build/tools/quillet-batch" --outline "$repo/tests/data/formats/$picture" \
        "$root/tmp/work/$picture.expected.png"
    cmp "$root/tmp/work/$picture.png" "$root/tmp/work/$picture.expected.png" ||
        fail "$picture differs"
done
in_root quillet-batch --outline /tmp/work/sample.png /tmp/work/lines.svg
in_root quillet-batch --outline /tmp/work/sample.png /tmp/work/lines.pdf
head -c 5 "$root/tmp/work/lines.pdf" | grep -qx '%PDF-' || fail "no PDF written"
grep -q '<svg' "$root/tmp/work/lines.svg" || fail "no SVG written"
echo "HEIF, AVIF, WebP and TIFF read as the build reads them; SVG and PDF written"
# Relative to the program, never the build folder.
runpath="$(readelf -d "$root/usr/bin/quillet-batch" | grep -E 'RUNPATH|RPATH' || true)"
echo "$runpath" | grep -q 'ORIGIN/../lib/quillet' || fail "quillet-batch's RUNPATH: $runpath"
echo "$runpath" | grep -q "$repo" && fail "quillet-batch's RUNPATH names the build: $runpath"
ls "$root/usr/lib/quillet/modules/" | tr '\n' ' '
echo
# The start-up loads none of them (the dynamic linker's own log of what it initialised).
in_root env LD_DEBUG=libs LD_DEBUG_OUTPUT=/tmp/work/ld quillet-batch --version >/dev/null
if grep -h 'calling init:' "$root"/tmp/work/ld.* |
    grep -E 'libquillet-|libheif|libavif|libtiff|libwebp|libpotrace|libcairo|libQt6Gui'; then
    fail "quillet-batch --version loads format libraries"
fi
count="$(grep -h 'calling init:' "$root"/tmp/work/ld.* | wc -l)"
echo "quillet-batch --version: $count shared libraries, no format library"
rm -f "$root"/tmp/work/ld.*

step "quillet --version (the window program, no display needed for this)"
in_root env QT_QPA_PLATFORM=offscreen quillet --version | head -n 1

step "installed files"
for file in /usr/bin/quillet /usr/bin/quillet-batch /usr/share/applications/quillet.desktop \
    /usr/share/man/man1/quillet.1 /usr/share/man/man1/quillet-batch.1 \
    /usr/share/bash-completion/completions/quillet-batch; do
    [ -f "$root$file" ] || fail "$file missing"
    echo "$file"
done
ls "$root"/usr/share/icons/hicolor/*/apps/quillet.* | sed "s|^$root||"

step "desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/quillet.desktop" && echo "passes"

step "apt-get install ./$python_name; the Python package against the installed batch command"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "/tmp/debs/$python_name" |
    grep -E 'newly installed|quillet' || true
in_root python3 -c '
import quillet
quillet.convert("/tmp/work/sample.png", "/tmp/work/python.png", ["outline"], 40, True)
p = quillet.outline(quillet.load("/tmp/work/sample.png"), threshold=40, gauss=True)
quillet.save("/tmp/work/arrays.png", p)
print("quillet", quillet.__version__, "from", quillet.__file__, p.shape)
# The format modules of the program, found from the Python package.
quillet.convert("/tmp/work/sample.heic", "/tmp/work/python-heic.png", ["outline"])'
cmp "$root/tmp/work/python.png" "$root/tmp/work/lines.png" || fail "quillet.convert differs"
cmp "$root/tmp/work/arrays.png" "$root/tmp/work/lines.png" || fail "quillet arrays differ"
cmp "$root/tmp/work/python-heic.png" "$root/tmp/work/sample.heic.png" || fail "quillet HEIF differs"
echo "quillet.convert and load/outline/save: identical to quillet-batch, HEIF too"

step "apt-get remove quillet python3-quillet"
in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q quillet python3-quillet |
    grep -E 'removed|quillet' || true
find "$root" -xdev -path "$root/proc" -prune -o -print | sed "s|^$root||" | sort >"$root.after"
left=0
for deb in "$main_deb" "$python_deb"; do
    # Every path the package held that is there now, was not there before it came, and is not a
    # folder of a package still installed (a dependency's).
    while read -r path; do
        if [ -e "$root$path" ] && ! grep -qxF "$path" "$root.before" &&
            ! { [ -d "$root$path" ] && in_root dpkg-query -S "$path" >/dev/null 2>&1; }; then
            echo "left behind: $path" >&2
            left=1
        fi
    done < <(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$')
done
# Files of ours under names the packages do not list (byte-code caches, for one).
if grep -E '/quillet|quillet[-_.]' "$root.after" | grep -vxF -f "$root.before" |
    grep -v '^/tmp/'; then
    left=1
fi
[ "$left" = 0 ] || fail "files left behind after apt-get remove"
echo "nothing of ours left behind"
echo "test-deb: all passed"
