#!/usr/bin/env bash
# Installs a build (default: build) into a scratch DESTDIR and runs what got
# installed: the programs, the personality links, the manual pages (which must
# render without a warning) and the example defaults file; then packages it
# with cpack and inspects the .deb (lintian, when installed, must find no error).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/trov-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

dest=$scratch/dest
prefix=/usr/local
DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || fail "$(cat "$scratch/install.log")"
bin=$dest$prefix/bin
man1=$dest$prefix/share/man/man1
[ ! -e "$dest/etc" ] || fail "the installation wrote below /etc"

"$bin/trov" -help >"$scratch/help" 2>&1 || fail "installed 'trov -help' failed"
grep -q "^Usage:	$bin/trov cmd" "$scratch/help" || fail "installed 'trov -help' said: $(head -2 "$scratch/help")"
version=$("$bin/trov" -version 2>&1 | sed -n 's/^.*: trov \([^ ]*\) (.*$/\1/p')
[ -n "$version" ] || fail "installed 'trov -version' names no version"
# vexamin has no version option: every check starts with its version line.
"$bin/vexamin" -version >/dev/null 2>&1 && fail "vexamin accepted -version"
mkdir "$scratch/tree" && echo data >"$scratch/tree/f"
"$bin/trov" -c H=ustar C="$scratch/tree" f 2>/dev/null | "$bin/vexamin" >"$scratch/vex" 2>&1 \
  || fail "installed vexamin rejected a ustar archive: $(cat "$scratch/vex")"
grep -q '^vexamin [0-9.]* (.*-.*-.*)$' "$scratch/vex" || fail "installed vexamin printed no version line"

# Each link starts the program under its own name and speaks that command
# line: an archive made through one is read through another.
for link in suntar gtar tcpio tpax; do
  [ "$(readlink "$bin/$link")" = trov ] || fail "$link is not a link to trov"
  [ "$(readlink "$man1/$link.1.gz")" = trov.1.gz ] || fail "$link.1.gz is not a link to trov.1.gz"
done
for triple in "suntar:suntar:--" "gtar:gnutar:--" "tcpio:tcpio:-" "tpax:tpax:-"; do
  link=${triple%%:*} rest=${triple#*:}
  name=${rest%%:*} dashes=${rest#*:}
  "$bin/$link" ${dashes}version 2>/dev/null | grep -q "^$name: trov $version (" \
    || fail "installed '$link ${dashes}version' does not name $name"
done
listed=$("$bin/gtar" -czf - -C "$scratch/tree" f 2>/dev/null | TROV_DEFAULTS_FILE=/nonexistent "$bin/suntar" -t -z -f - 2>/dev/null) || true
[ "$listed" = f ] || fail "'gtar -czf - f | suntar -t -z -f -' listed: $listed"
listed=$(cd "$scratch/tree" && echo f | "$bin/tcpio" -o 2>/dev/null | "$bin/tpax" 2>/dev/null) || true
[ "$listed" = f ] || fail "'echo f | tcpio -o | tpax' listed: $listed"

for page in trov vexamin; do
  file=$man1/$page.1.gz
  [ -f "$file" ] || fail "$page.1.gz is not installed"
  warnings=$(MANWIDTH=80 man -l "$file" 2>&1 >/dev/null) || fail "man -l $page.1.gz failed: $warnings"
  [ -z "$warnings" ] || fail "man -l $page.1.gz: $warnings"
  warnings=$(zcat "$file" | groff -ww -man -Tutf8 -z 2>&1)
  [ -z "$warnings" ] || fail "groff -ww $page.1: $warnings"
  if command -v mandoc >/dev/null; then
    warnings=$(zcat "$file" | mandoc -Tlint 2>&1) || fail "mandoc -Tlint $page.1: $warnings"
  fi
  MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "^SYNOPSIS" || fail "$page.1 renders no synopsis"
done

# The example defaults file drives a run once its archive entry points here.
example=$dest$prefix/share/doc/trov/examples/trov.default
sed "s|^archive3=[^ ]*|archive3=$scratch/drive3.trov|" "$example" >"$scratch/defaults"
TROV_DEFAULTS_FILE=$scratch/defaults "$bin/trov" -c -3 C="$scratch/tree" f 2>/dev/null || fail "trov -c -3 with the example defaults failed"
[ "$(TROV_DEFAULTS_FILE=$scratch/defaults "$bin/trov" -t -3 2>/dev/null)" = f ] || fail "trov -t -3 with the example defaults lists no 'f'"

( cd "$build" && cpack -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 ) || fail "cpack: $(tail -5 "$scratch/cpack.log")"
deb=$(echo "$scratch"/pkg/*.deb)
[ -f "$deb" ] || fail "cpack made no .deb"
dpkg-deb -I "$deb" >"$scratch/info"
field() { sed -n "s/^ $1: //p" "$scratch/info"; }
[ "$(field Package)" = trov ] || fail "package name: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version $(field Version), program version $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture: $(field Architecture)"
for dep in libacl1 libc6; do
  field Depends | grep -q "\b$dep (>= " || fail "Depends lacks $dep: $(field Depends)"
done
# Both programs carry their C++ runtime.
field Depends | grep -q 'libstdc++' && fail "Depends names the C++ runtime: $(field Depends)"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "no maintainer or description"
dpkg-deb -c "$deb" | awk '{print $6 $7 $8}' >"$scratch/contents"
for path in ./usr/bin/trov ./usr/bin/vexamin ./usr/bin/gtar-\>trov ./usr/bin/tpax-\>trov \
            ./usr/share/man/man1/trov.1.gz ./usr/share/man/man1/vexamin.1.gz \
            ./usr/share/doc/trov/copyright ./usr/share/doc/trov/examples/trov.default; do
  grep -qxF "$path" "$scratch/contents" || fail "the package lacks $path"
done
grep -q '^\./etc/' "$scratch/contents" && fail "the package ships files below /etc"
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$scratch/lintian" 2>&1 || fail "lintian: $(cat "$scratch/lintian")"
else
  echo "lintian is not installed: package lint skipped"
fi
echo "install: DESTDIR install, programs, links, manual pages, defaults example and .deb checked"
