#!/usr/bin/env bash
# Opens a FLIC file in a real Qt 5 viewer (qimgv under Xvfb) through the build
# tree's plugin and takes a screenshot of its window. Not part of ctest: qimgv
# and Xvfb are installed by hand (apt-get install qimgv xvfb ffmpeg).
#
#   tests/qt/viewer_screenshot.sh BUILD_DIR FILE OUT.png
set -euo pipefail
build=$(realpath "$1") file=$(realpath "$2") out=$3
for tool in qimgv Xvfb ffmpeg; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing" >&2; exit 0; }
done
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp &
sleep 1
# A settings folder of its own, so that the viewer starts as it does the first time.
DISPLAY=$display HOME=$work XDG_CONFIG_HOME=$work/config QT_PLUGIN_PATH=$build/host/qt/qt5 \
  qimgv "$file" 2>"$work/qimgv.log" &
sleep 5
# Without a window manager the viewer's window opens at 100,100 in its first size.
ffmpeg -loglevel error -y -f x11grab -video_size 1024x768 -i "$display" -frames:v 1 \
  -vf crop=900:600:100:100 "$out"
echo "$out"
