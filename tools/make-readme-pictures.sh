#!/usr/bin/env bash
# Makes the pictures in README.md again:
#   doc/photo-and-lines.png    a photograph (res/rose.jpg, libjpeg-turbo's test image) and its
#                              line picture, made by quillet-batch (--gauss --threshold 20
#                              --outline --open), side by side at twice their size
#   doc/colouring-book-page.png  the first page of a colouring book made by quillet-batch from
#                              three photos of the test corpus, rendered by pdftoppm
#   doc/window.png             the program's window under Xvfb and openbox (title bar and frame):
#                              the same photo outlined from the tool panel with the same settings,
#                              the panel dragged to the view's far corner, clear of the photo
#   doc/web.png                the page (web/) in headless chromium, the sample outlined
# Needs a build with quillet, quillet-batch and the Python module:
#   tools/make-readme-pictures.sh [BUILD FOLDER]      (default: build)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
out="$repo/doc"
sample="$repo/res/sample.png"
rose="$repo/res/rose.jpg"
work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Only this script needs ImageMagick's import and the X tools.
missing=()
for tool in import:imagemagick xdotool:xdotool xwininfo:x11-utils Xvfb:xvfb openbox:openbox; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

echo "== the photo and its line picture"
"$build/tools/quillet-batch" --gauss --threshold 20 --outline --open "$rose" "$work/lines.png"
PYTHONPATH="$build/python" /usr/bin/python3 - "$rose" "$work/lines.png" \
    "$out/photo-and-lines.png" <<'EOF'
import sys
import numpy as np
from PIL import Image
import quillet

photo, lines = (quillet.load(name, order="RGB") for name in sys.argv[1:3])
gap = np.full((photo.shape[0], 6, 3), 255, np.uint8)
# Each pixel a 2x2 block, so that the line picture stays exactly what was made; a table of 256
# colours keeps the photo small.
both = np.hstack([photo, gap, lines]).repeat(2, axis=0).repeat(2, axis=1)
Image.fromarray(both).quantize(256).save(sys.argv[3], optimize=True)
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

echo "== the window under openbox, the photo outlined from its panel"
# The window takes two thirds of the screen: on this one the view holds the photo and, beside it,
# the panel. Xvfb picks a free display number itself and says which once it is ready.
Xvfb -displayfd 3 -screen 0 990x360x24 -nolisten tcp 3>"$work/display" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
# The program's settings (recent files, where the panel was) start empty and stay out of $HOME.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
openbox --sm-disable &
pids+=($!)
# openbox manages the screen once it has named itself on the root window.
for _ in $(seq 100); do
    [[ "$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null)" == *"window id"* ]] && break
    sleep 0.1
done
"$build/app/quillet" "$rose" &
pids+=($!)
# The panel is shown once the picture is loaded: wait for the titled frame and the panel.
frame=""
panel=""
for _ in $(seq 600); do
    frame="$(xdotool search --onlyvisible --name "^${rose##*/} - Quillet\$" 2>/dev/null |
        head -n1 || true)"
    panel="$(xdotool search --onlyvisible --pid "${pids[-1]}" 2>/dev/null | grep -vx "$frame" |
        head -n1 || true)"
    [ -n "$frame" ] && [ -n "$panel" ] && break
    sleep 0.1
done
[ -n "$frame" ] && [ -n "$panel" ] || { echo "the window or its panel did not appear" >&2; exit 1; }
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}'
}
# The panel is placed at the view's corner once openbox has placed the window; wait until it
# stays put and the program has painted.
place=""
for _ in $(seq 100); do
    sleep 0.2
    now="$(geometry "$frame") $(geometry "$panel")"
    [ "$now" = "$place" ] && break
    place="$now"
done
read -r mx my mw mh px py pw ph <<<"$place"
echo "window $mw x $mh at $mx,$my; panel $pw x $ph at $px,$py"

# The controls' centres, from the panel's template scaled to the panel's size (a 1-pixel border
# around it): the gauss box, the slider (its handle, at 50 when the panel opens), Outline, Open.
read -r gauss_x gauss_y slider_x slider_y outline_x outline_y open_x open_y < <(
    /usr/bin/python3 - "$repo/res/dialogs.json" "$pw" "$ph" <<'EOF'
import json
import sys

panel = json.load(open(sys.argv[1], encoding="utf-8"))["310"]
sx = (int(sys.argv[2]) - 2) / panel["cx"]
sy = (int(sys.argv[3]) - 2) / panel["cy"]
controls = {c["id"]: c for c in panel["controls"]}
points = []
for id in (1009, 1004, 1008, 1005):
    c = controls[id]
    points += [round(1 + (c["x"] + c["cx"] / 2) * sx), round(1 + (c["y"] + c["cy"] / 2) * sy)]
print(*points)
EOF
)

# Drag the panel by its surface, as a user would, to the view's far corner, clear of the photo.
tx=$((mx + mw - pw - 8))
ty=$((my + mh - ph - 8))
from_x=$((px + 10))
from_y=$((py + ph / 2))
xdotool mousemove "$from_x" "$from_y" mousedown 1
for step in $(seq 10); do
    xdotool mousemove $((from_x + (tx - px) * step / 10)) $((from_y + (ty - py) * step / 10))
    sleep 0.05
done
xdotool mouseup 1
for _ in $(seq 100); do
    read -r px py _ _ < <(geometry "$panel")
    [ "$px" -eq "$tx" ] && [ "$py" -eq "$ty" ] && break
    sleep 0.1
done
[ "$px" -eq "$tx" ] && [ "$py" -eq "$ty" ] ||
    { echo "the panel is at $px,$py after the drag, not at $tx,$ty" >&2; exit 1; }

# A patch inside the photo (below the menu bar) tells when an operation has been drawn.
patch() {
    import -window root -crop "100x60+$((mx + 40))+$((my + 60))" +repage png:- |
        convert png:- -format "$1" info:
}
click() { xdotool mousemove --window "$panel" "$1" "$2" click 1; }
click "$gauss_x" "$gauss_y"
click "$slider_x" "$slider_y"
xdotool key Home key Page_Up key Page_Up # 0, then two pages of 10: the threshold 20
click "$outline_x" "$outline_y"
for _ in $(seq 100); do [ "$(patch %k)" -le 2 ] && break; sleep 0.1; done
[ "$(patch %k)" -le 2 ] || { echo "the photo was not outlined" >&2; exit 1; }
outlined="$(patch %#)"
click "$open_x" "$open_y"
for _ in $(seq 100); do [ "$(patch %#)" != "$outlined" ] && break; sleep 0.1; done
[ "$(patch %#)" != "$outlined" ] || { echo "the outline was not opened" >&2; exit 1; }
# Off the window, so that no button is shown under the pointer.
xdotool mousemove 0 0
sleep 0.5
# The box that holds the window and the panel, with openbox's frames.
box=""
for window in "$frame" "$panel"; do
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
ls -l "$out/photo-and-lines.png" "$out/colouring-book-page.png" "$out/window.png" "$out/web.png"
