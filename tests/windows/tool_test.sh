#!/usr/bin/env bash
# flic.exe under Wine against the Linux flic, on the real samples: each
# command runs in a folder of its own for each tool, on the same inputs by
# the same relative names, and must print the same words, end with the same
# status and leave the same files, byte for byte.
#
#   tool_test.sh FLIC.EXE LINUX_FLIC SAMPLES
set -uo pipefail
windows=$1
linux=$2
samples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
runs=0

# run NAME INPUTS -- ARGUMENTS...: the inputs are copied into both folders.
run() {
  local name=$1
  shift
  local inputs=()
  while [ "$1" != -- ]; do inputs+=("$1"); shift; done
  shift
  for side in windows linux; do
    rm -rf "${work:?}/$side" && mkdir -p "$work/$side"
    [ ${#inputs[@]} -gt 0 ] && cp "${inputs[@]}" "$work/$side/"
  done
  (cd "$work/windows" && wine "$windows" "$@" >../windows.out 2>&1; echo "status $?" >>../windows.out)
  (cd "$work/linux" && "$linux" "$@" >../linux.out 2>&1; echo "status $?" >>../linux.out)
  runs=$((runs + 1))
  if ! cmp -s "$work/windows.out" "$work/linux.out"; then
    echo "FAIL $name: the tools said different things"
    diff "$work/windows.out" "$work/linux.out" | head -6
    failures=$((failures + 1))
  elif ! diff -r "$work/windows" "$work/linux" >/dev/null; then
    echo "FAIL $name: the tools left different files"
    diff -r "$work/windows" "$work/linux" | head -6
    failures=$((failures + 1))
  fi
}

page=$work/page.png
"$linux" extract "$samples/sdl_sample.flc" --pages 7 -o "$page" >/dev/null

for path in "$samples"/*.fl[ic] "$samples"/*.cel; do
  file=$(basename "$path")
  run "info $file" "$path" -- info "$file"
  run "extract $file" "$path" -- extract "$file"
  run "stamp $file" "$path" -- stamp "$file" -o stamp.png
  run "optimize $file" "$path" -- optimize "$file" -o optimized.flc
  run "to-gif $file" "$path" -- to-gif "$file" -o out.gif
  run "to-webp $file" "$path" -- to-webp "$file" -o out.webp
  # The edits: an FLI file is refused, in the same words.
  run "append to $file" "$path" "$page" -- append "$file" page.png
  run "insert into $file" "$path" "$page" -- insert "$file" page.png --page 2
  run "replace in $file" "$path" "$page" -- replace "$file" page.png --page 1
  run "delete from $file" "$path" -- delete "$file" --pages 2
done
run "create from pages" "$page" "$samples/sdl_sample.flc" -- create page.png sdl_sample.flc -o new.flc
# Names are UTF-8 on both sides.
named=$work/ännchen.flc
cp "$samples/sdl_sample.flc" "$named"
run "info of a UTF-8 name" "$named" -- info ännchen.flc
run "delete in a UTF-8 name" "$named" -- delete ännchen.flc --pages 3

echo "$runs commands compared, $failures differ"
[ "$failures" -eq 0 ]
