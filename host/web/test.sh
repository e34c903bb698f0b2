#!/usr/bin/env bash
# The page's browser tests: builds the WebAssembly site (host/web/build.sh)
# and runs host/web/test/*.test.mjs in headless Chromium with puppeteer-core.
# They compare with the native module through the flic tool: FLIC_TOOL, or
# one built here in build/web-native. Without emscripten, Chromium or
# puppeteer-core (scripts/install-deps --test installs them) they are skipped
# with a note.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

skip() {
  echo "host/web: browser tests skipped: $1 (scripts/install-deps --test installs it)"
  exit 0
}
command -v emcc >/dev/null || skip "emscripten not found"
command -v chromium >/dev/null || command -v chromium-browser >/dev/null || skip "chromium not found"
command -v node >/dev/null || skip "node not found"
[ -d host/web/node_modules/puppeteer-core ] || skip "puppeteer-core not installed in host/web"

build=build/web
host/web/build.sh "$build"
site=$build/site
if [ -z "${FLIC_TOOL:-}" ]; then
  cmake -S . -B build/web-native -DCMAKE_BUILD_TYPE=Release -DFLIC_BUILD_TESTS=OFF \
        -DFLIC_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build build/web-native --target flic flicfilter -j "${JOBS:-6}" >/dev/null
  FLIC_TOOL=$root/build/web-native/flic
fi
FLIC_TOOL=$(realpath "$FLIC_TOOL") FLIC_WEB_SITE=$root/$site node --test host/web/test/*.test.mjs
