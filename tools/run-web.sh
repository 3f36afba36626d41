#!/usr/bin/env bash
# Builds the page and serves it on this machine only, with Python's http.server:
#   bash tools/run-web.sh [PORT]      (default 8023; 0 picks a free one)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/build-web.sh"
exec /usr/bin/python3 "$root/tools/serve_web.py" "${BUILD_WEB_DIR:-$root/build-web}/site" "${1:-8023}"
