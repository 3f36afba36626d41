#!/usr/bin/env bash
# Installs what is missing, builds Quillet and starts it on PICTURE (the shipped sample by default).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"
# The program has a folder of its own, so that the test script's build is never reconfigured.
cmake -S "$root" -B "$root/build-run" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF -DQUILLET_SANITIZE=OFF -DQUILLET_FUZZ=OFF
cmake --build "$root/build-run" --target quillet quillet-batch
exec "$root/build-run/app/quillet" "${1:-$root/res/sample.png}"
