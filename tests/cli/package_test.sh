#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds a small C host against it
# with find_package(flic) and with pkg-config, and runs both on a sample.
# usage: package_test.sh BUILD_DIR CONSUMER_SOURCE_DIR SAMPLE.flc
set -euo pipefail
build=$1 source=$2 sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
expected=$'FLC 160 x 124, 200 frames\nFLC 3 x 2, 2 frames'
fail() { echo "FAIL: $*" >&2; exit 1; }

# What the package holds.
for file in include/flic/records.h include/flic/entry_points.h include/flic/animation_writer.h \
            include/flic/kernel/kernel_types.h include/flic/kernel/kernel.h bin/flic share/man/man1/flic.1; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
libdir=$(dirname "$(find "$prefix" -name 'libflickernel.so.1' | head -n 1)")
[ -n "$libdir" ] || fail "libflickernel.so.1 is not installed"
for library in libflickernel libflicfilter libflicwriter; do
  soname=$(objdump -p "$libdir/$library.so" | awk '/SONAME/ {print $2}')
  [ "$soname" = "$library.so.1" ] || fail "$library has SONAME '$soname'"
done
# The writer exports the functions its header declares and nothing else.
exported=$(nm -D --defined-only "$libdir/libflicwriter.so" | awk '$2 ~ /^[TDB]$/ {print $3}' | sort | xargs)
declared=$(grep -o 'AnimationWriter[A-Za-z]*(' "$prefix/include/flic/animation_writer.h" | tr -d '(' |
           sort -u | xargs)
[ -n "$declared" ] && [ "$exported" = "$declared" ] ||
  fail "libflicwriter exports '$exported', its header declares '$declared'"

# find_package(flic)
cmake -S "$source" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
module=$(cat "$work/cmake-build/module_path.txt")
case $module in "$prefix"/*) ;; *) fail "flic::filter lies outside the prefix: $module" ;; esac
output=$("$work/cmake-build/consumer" "$module" "$sample" "$work/cmake.flc")
[ "$output" = "$expected" ] || fail "find_package build printed '$output'"

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion flic)" = 1.0.0 ] || fail "pkg-config version"
module=$(pkg-config --variable=module flic)
# shellcheck disable=SC2046
cc -o "$work/consumer-pc" "$source/consumer.c" $(pkg-config --cflags --libs flic) -ldl \
   -Wl,-rpath,"$libdir"
output=$("$work/consumer-pc" "$module" "$sample" "$work/pc.flc")
[ "$output" = "$expected" ] || fail "pkg-config build printed '$output'"

# The installed tool finds the installed module.
output=$("$prefix/bin/flic" info "$sample")
case $output in *"FLC, 160 x 124, 200 frames"*) ;; *) fail "installed flic printed '$output'" ;; esac
echo "1 passed, 0 failed"
