#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks the shell completion it
# installs and runs the README's pkg-config line as written, then runs the
# uninstall target: nothing of the install may be left, and a MIME database
# that held other packages is kept up to date rather than removed.
# usage: uninstall_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# An install, and an uninstall that leaves nothing.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null 2>&1
bash_completion=$prefix/share/bash-completion/completions/flic
zsh_completion=$prefix/share/zsh/site-functions/_flic
[ -f "$bash_completion" ] || fail "no bash completion"
[ -f "$zsh_completion" ] || fail "no zsh completion"
[ -f "$prefix/share/thumbnailers/flic.thumbnailer" ] || fail "no thumbnailer entry"

# The completions know every command the tool lists.
commands=$("$prefix/bin/flic" --help | sed -n '/^commands:/,/^$/s/^  \([a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "flic --help lists no commands"
for command in $commands; do
  grep -qw -- "$command" "$bash_completion" || fail "bash completion lacks $command"
  grep -q -- "'$command:" "$zsh_completion" || fail "zsh completion lacks $command"
done
completed=$(bash -c 'source "$1"; COMP_WORDS=(flic to-g); COMP_CWORD=1; _flic; echo "${COMPREPLY[*]}"
                     COMP_WORDS=(flic to-gif --loop); COMP_CWORD=2; _flic; echo "${COMPREPLY[*]}"' \
            _ "$bash_completion")
[ "$completed" = $'to-gif\n--loopcount' ] || fail "bash completes '$completed'"
if command -v zsh >/dev/null; then
  zsh -n "$zsh_completion" || fail "the zsh completion does not parse"
else
  echo "zsh not found: the zsh completion is not parsed"
fi

# The README's pkg-config example, as written there.
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name flic.pc | head -n 1)")
line=$(grep -m1 '^cc myhost.c ' "$source/README.md" | sed 's/ *#.*//')
[ -n "$line" ] || fail "the README has no pkg-config example"
cp "$source/tests/cli/package/consumer.c" "$work/myhost.c"
(cd "$work" && eval "$line -o myhost") || fail "the README's line does not build: $line"
"$work/myhost" "$(pkg-config --variable=module flic)" "$source/tests/data/samples/sdl_sample.flc" \
  "$work/out.flc" >/dev/null || fail "the README's program does not run: $line"

# Something imported from the installed Python package leaves compiled files.
python=$(find "$prefix" -path '*/flic/__init__.py' | head -n 1)
if [ -n "$python" ]; then
  PYTHONPATH=$(dirname "$(dirname "$python")") /usr/bin/python3 -c 'import flic, flic.errors'
fi

cmake --build "$build" --target uninstall >/dev/null
left=$(find "$prefix" -mindepth 1 2>/dev/null || true)
[ -z "$left" ] || fail "left after uninstalling: $left"

# A MIME database of other packages too: flic's type goes, the others stay.
prefix=$work/shared
mkdir -p "$prefix/share/mime/packages"
cat > "$prefix/share/mime/packages/other.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-other-test"><glob pattern="*.othertest"/></mime-type>
</mime-info>
XML
cmake --install "$build" --prefix "$prefix" >/dev/null 2>&1
grep -q video/x-flic "$prefix/share/mime/types" || fail "the file type is not registered"
cmake --build "$build" --target uninstall >/dev/null
grep -q video/x-flic "$prefix/share/mime/types" && fail "the file type is still registered"
grep -q application/x-other-test "$prefix/share/mime/types" || fail "the other type went too"
left=$(cd "$prefix" && find . -type f ! -path './share/mime/*' | sort)
[ -z "$left" ] || fail "left after uninstalling: $left"
echo "1 passed, 0 failed"
