#!/usr/bin/env bash
# Builds the page: the engine as WebAssembly with Debian's emscripten (no downloads, no ports),
# then the site itself, web/ and the two modules, in build-web/site, ready for any static host.
#   BUILD_WEB_DIR  the build folder (default: build-web beside the sources)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_WEB_DIR:-$root/build-web}"
# emscripten's JS optimizer needs acorn, which Debian keeps here for its own node.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

emcmake cmake -S "$root/web" -B "$build/engine" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/engine" -j "${QUILLET_WEB_JOBS:-6}"

site="$build/site"
rm -rf "$site.new"
mkdir -p "$site.new"
cp -r "$root/web/page/." "$site.new/"
cp "$root/res/quillet.png" "$site.new/"
for variant in portable simd; do
    cp "$build/engine/quillet-engine-$variant.js" "$build/engine/quillet-engine-$variant.wasm" \
        "$site.new/"
done
# The service worker keeps every file of the site; a new build gets a new cache name.
version="$(cat "$site.new"/*.js "$site.new"/*.wasm "$site.new"/*.html "$site.new"/*.css "$site.new"/*.png |
    sha256sum | cut -c1-16)"
sed -i "s/@SITE_VERSION@/$version/" "$site.new/service-worker.js"
rm -rf "$site"
mv "$site.new" "$site"
echo "site: $site"
