#!/usr/bin/env bash
# Builds the WebAssembly module and the page in OUT (default build/web): the
# static site is OUT/site, served with e.g. `python3 -m http.server -d build/web/site`.
# Without emscripten it says so and exits 0, building nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/web}

if ! command -v emcmake >/dev/null || ! command -v emcc >/dev/null; then
  echo "host/web: emscripten not found, the WebAssembly build is skipped" \
       "(scripts/install-deps --test installs it)"
  exit 0
fi
# Debian's emscripten loads Debian's JavaScript packages (acorn) in its optimizer,
# which a Node.js from elsewhere does not look for.
if [ -d /usr/share/nodejs ]; then
  export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
fi

emcmake cmake -S "$root/host/web" -B "$out" -DCMAKE_BUILD_TYPE=Release >/dev/null 2> >(grep -v "^configure: " >&2)
cmake --build "$out" -j "${JOBS:-6}"
echo "host/web: built $out/site (serve it with: python3 -m http.server -d $out/site)"
