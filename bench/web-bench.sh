#!/usr/bin/env bash
# The page against the native module: writes the 2000-frame 640 x 480
# DELTA_FLC file of scripts/bench-ffmpeg, decodes every page of it in headless
# Chromium through the WebAssembly module and with the native host, in
# alternating runs (PAIRS, default 7), then plays it in the player page for
# PLAY_SECONDS (default 10). See bench/web_benchmark.mjs for what is printed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps --test
command -v emcc >/dev/null || { echo "emscripten not found: nothing to time"; exit 0; }
command -v chromium >/dev/null || { echo "chromium not found: nothing to time"; exit 0; }
programs=(flic_bench_animation flic_bench_load_all_pages)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFLIC_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target "${programs[@]}" -j "${JOBS:-6}" >/dev/null
host/web/build.sh build/web >/dev/null

scratch=$(mktemp -d build/web-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
build/release/bench/flic_bench_animation delta_flc "$scratch/delta_flc.flc"
FLIC_WEB_SITE=$PWD/build/web/site node bench/web_benchmark.mjs "$scratch/delta_flc.flc" \
  build/release/bench/flic_bench_load_all_pages "${PAIRS:-7}"
