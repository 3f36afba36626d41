#!/usr/bin/env bash
# Makes the pictures at the top of README.md again, from the shipped sample picture:
#   doc/sample-and-lines.png   the picture and its line picture side by side, the line picture
#                              made by quillet-batch (--gauss --threshold 40 --outline --open)
#   doc/colouring-book-page.png  the first page of a colouring book made by quillet-batch from
#                              three photos of the test corpus, rendered by pdftoppm
#   doc/window.png             the program's window with its tool panel, under Xvfb with no window
#                              manager: where the program itself puts them
#   doc/web.png                the page (web/) in headless chromium, the sample outlined
# Needs a build with quillet, quillet-batch and the Python module:
#   tools/make-readme-pictures.sh [BUILD FOLDER]      (default: build)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
out="$repo/doc"
sample="$repo/res/sample.png"
work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Only this script needs ImageMagick's import and the X tools.
missing=()
for tool in import:imagemagick xdotool:xdotool xwininfo:x11-utils Xvfb:xvfb; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

echo "== the picture and its line picture"
"$build/tools/quillet-batch" --gauss --threshold 40 --outline --open "$sample" "$work/lines.png"
PYTHONPATH="$build/python" /usr/bin/python3 - "$sample" "$work/lines.png" \
    "$out/sample-and-lines.png" <<'EOF'
import sys
import numpy as np
import quillet

photo, lines = (quillet.load(name, order="RGB") for name in sys.argv[1:3])
gap = np.full((photo.shape[0], 12, 3), 255, np.uint8)
quillet.save(sys.argv[3], np.hstack([photo, gap, lines]))
EOF

echo "== a colouring book: three photos, one page each"
corpus="$repo/tests/data/corpus/jpeg"
for photo in jpegdecoder_mjpeg jpegdecoder_progressive3 pillow_hopper; do
    cp "$corpus/$photo.jpg" "$work/$photo.jpg"
done
(cd "$work" && "$build/tools/quillet-batch" --gauss --threshold 25 --outline --despeckle 60 \
    --thicken 1 jpegdecoder_mjpeg.jpg jpegdecoder_progressive3.jpg pillow_hopper.jpg -o book.pdf)
pdfinfo "$work/book.pdf" | grep -E '^Pages|^Page size'
pdftoppm -r 60 -f 1 -l 1 -gray -png "$work/book.pdf" "$work/page"
# A grey frame shows where the paper ends.
PYTHONPATH="$build/python" /usr/bin/python3 - "$work/page-1.png" "$out/colouring-book-page.png" <<'EOF'
import sys
import quillet

page = quillet.load(sys.argv[1], order="RGB")
page[0, :] = page[-1, :] = page[:, 0] = page[:, -1] = 160
quillet.save(sys.argv[2], page)
EOF

echo "== the window with its panel"
# Xvfb picks a free display number itself and says which once it is ready.
Xvfb -displayfd 3 -screen 0 720x520x24 -nolisten tcp 3>"$work/display" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
"$build/app/quillet" "$sample" &
pids+=($!)
# The panel is shown once the picture is loaded: wait for the titled frame and the panel.
frame=""
for _ in $(seq 600); do
    frame="$(xdotool search --onlyvisible --name ' - Quillet$' 2>/dev/null | head -n1 || true)"
    windows="$(xdotool search --onlyvisible --pid "${pids[-1]}" 2>/dev/null | wc -l || true)"
    [ -n "$frame" ] && [ "$windows" -ge 2 ] && break
    sleep 0.1
done
[ -n "$frame" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 1 # let the program finish painting
# The box that holds the window and the panel (and a window manager's frames, if one runs).
box=""
for window in $(xdotool search --onlyvisible --pid "${pids[-1]}"); do
    info="$(xwininfo -id "$window")"
    x="$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info")"
    y="$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")"
    w="$(awk '/Width:/ {print $NF}' <<<"$info")"
    h="$(awk '/Height:/ {print $NF}' <<<"$info")"
    extents="$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ,)"
    read -r left right top bottom <<<"${extents:-0 0 0 0}"
    box="$box$((x - left)) $((y - top)) $((x + w + right)) $((y + h + bottom))
"
done
read -r x0 y0 x1 y1 < <(awk 'NF == 4 {
        if (n++ == 0) { a = $1; b = $2; c = $3; d = $4 }
        if ($1 < a) a = $1; if ($2 < b) b = $2; if ($3 > c) c = $3; if ($4 > d) d = $4
    } END {print a, b, c, d}' <<<"$box")
x0=$((x0 < 0 ? 0 : x0))
y0=$((y0 < 0 ? 0 : y0))
crop="$((x1 - x0))x$((y1 - y0))+$x0+$y0"
# Eight-bit colours keep the file small; the picture has few colours.
import -window root -crop "$crop" +repage -colors 256 "PNG8:$out/window.png"

echo "== the page in headless chromium"
bash "$repo/tools/build-web.sh" >/dev/null
/usr/bin/python3 "$repo/tools/web_screenshot.py" "$repo/build-web/site" "$sample" "$work/web.png"
# A table of 256 colours keeps the file small, as for the window.
/usr/bin/python3 -c 'import sys; from PIL import Image
Image.open(sys.argv[1]).quantize(256).save(sys.argv[2], optimize=True)' "$work/web.png" "$out/web.png"
ls -l "$out/sample-and-lines.png" "$out/colouring-book-page.png" "$out/window.png" "$out/web.png"
