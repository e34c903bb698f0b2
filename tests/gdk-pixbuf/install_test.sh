#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses the desktop parts from
# there: the loader through a cache of its own (it must load the module
# installed with it), the thumbnailer entry's command line, and the file type
# registered in the prefix's MIME database.
# usage: install_test.sh BUILD_DIR SAMPLE.flc
set -euo pipefail
build=$1 sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null 2>&1
loader=$(find "$prefix" -name libpixbufloader-flic.so)
expected=$(pkg-config --define-variable=prefix="$prefix" --variable=gdk_pixbuf_moduledir \
           gdk-pixbuf-2.0)/libpixbufloader-flic.so
[ "$loader" = "$expected" ] || fail "the loader is installed as '$loader', not $expected"
[ -s "$prefix/share/mime/mime.cache" ] || fail "the file type is not registered"

# The installed loader, as gdk-pixbuf finds it through a cache.
"$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" "$loader" > "$work/loaders.cache"
modules=$(GDK_PIXBUF_MODULE_FILE=$work/loaders.cache /usr/bin/python3 - "$sample" <<'PYTHON'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
animation = GdkPixbuf.PixbufAnimation.new_from_file(sys.argv[1])
assert not animation.is_static_image()
print(" ".join(sorted({line.split()[-1] for line in open("/proc/self/maps") if "libflic" in line})))
PYTHON
)
for module in $modules; do
  case $module in "$prefix"/*) ;; *) fail "the installed loader loaded $module" ;; esac
done
[ -n "$modules" ] || fail "the installed loader loaded no module"

# The thumbnailer entry's command, as a file manager runs it.
entry=$prefix/share/thumbnailers/flic.thumbnailer
grep -qx "MimeType=video/x-flic;video/fli;video/x-fli;" "$entry" || fail "MimeType of $entry"
command=$(sed -n 's/^Exec=//p' "$entry")
command=${command//%s/64} command=${command//%i/$sample} command=${command//%o/$work/t.png}
$command
[ "$(head -c 8 "$work/t.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
  fail "the thumbnailer entry wrote no PNG"

# The file type, from the prefix's MIME database.
cp "$sample" "$work/without-extension"
type=$(XDG_DATA_HOME=$prefix/share XDG_CURRENT_DESKTOP=GNOME \
       xdg-mime query filetype "$work/without-extension")
[ "$type" = video/x-flic ] || fail "a FLIC file without extension is '$type'"
echo "installed desktop parts work"
