#!/usr/bin/env bash
# Opens a FLIC file in a real viewer (Eye of GNOME under Xvfb) through the
# build tree's loader and takes two screenshots half a second apart, which
# show two pages of the animation playing. Not part of ctest: eog and Xvfb are
# installed by hand (apt-get install eog xvfb imagemagick).
#
#   tests/gdk-pixbuf/eog_screenshot.sh BUILD_DIR FILE OUT_PREFIX
#     -> OUT_PREFIX-1.png, OUT_PREFIX-2.png
set -euo pipefail
build=$(realpath "$1") file=$(realpath "$2") out=$3
for tool in eog Xvfb import; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing" >&2; exit 0; }
done
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# gdk-pixbuf's own loaders (for eog's icons) and the build tree's FLIC loader.
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
"$query" "$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)"/*.so \
  "$build/host/gdk-pixbuf/libpixbufloader-flic.so" > "$work/loaders.cache"
mkdir -p "$work/data/mime/packages"
cp "$(dirname "$0")/../../host/gdk-pixbuf/flic.xml" "$work/data/mime/packages/"
update-mime-database "$work/data/mime"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 640x480x24 -nolisten tcp &
sleep 1
export DISPLAY=$display GDK_PIXBUF_MODULE_FILE=$work/loaders.cache XDG_DATA_HOME=$work/data \
       XDG_CONFIG_HOME=$work/config GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
eog --new-instance "$file" 2>"$work/eog.log" &
sleep 4
import -window root "$out-1.png"
sleep 0.5
import -window root "$out-2.png"
echo "$out-1.png $out-2.png"
