#!/bin/sh
# Builds and runs the benchmarks behind the README's Performance tables, on one photo:
#   bench_batch_stages     each stage of the batch command beside its floor, and the old PNG path
#   bench_batch_command    the whole batch command beside djpeg, vips sobel and ImageMagick -edge
#   bench_open_to_painted  the window: from the chosen file to the picture painted
#   many_pictures.py       200 small JPEGs in one process beside djpeg a file
#   startup.py             quillet-batch --version and --outline on one small JPEG beside djpeg
#   gigapixel.py           a 1 GP JPEG streamed beside djpeg, and 150 MP streamed against held whole
#
#   bench/run-benchmarks.sh [PHOTO.jpg]
#
# Without a photo, a photo-like 6000x4000 JPEG is made first. The peers come from Debian's
# libjpeg-turbo-progs, libvips-tools and imagemagick; any that is missing is skipped with a note.
# BUILD_DIR chooses the build folder (default: build-bench beside the sources).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$src/build-bench}

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BUILD_BENCH=ON \
    -DQUILLET_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_batch_stages bench_batch_command bench_open_to_painted \
    quillet-batch

export QT_QPA_PLATFORM=offscreen
photo=${1:-}
if [ -z "$photo" ]; then
    photo=${TMPDIR:-/tmp}/quillet-bench-photo.jpg
    "$build/bench/imaging/bench_batch_stages" --benchmark_filter=none >/dev/null
fi
echo "photo: $photo"
"$build/bench/imaging/bench_batch_stages" --picture="$photo"
"$build/bench/tools/bench_batch_command" --picture="$photo"
"$build/bench/app/bench_open_to_painted" --picture="$photo"
"$src/bench/tools/many_pictures.py" --batch "$build/tools/quillet-batch" \
    --cache "$build/bench-cache"
"$src/bench/tools/gigapixel.py" --batch "$build/tools/quillet-batch" --cache "$build/bench-cache"
"$src/bench/tools/startup.py" --batch "$build/tools/quillet-batch" --cache "$build/bench-cache"
