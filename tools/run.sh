#!/usr/bin/env bash
# Installs what is missing, builds Quillet and starts it on PICTURE (the shipped sample by default).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF
cmake --build "$root/build" --target quillet quillet-batch
exec "$root/build/app/quillet" "${1:-$root/res/sample.png}"
