#!/usr/bin/env bash
# Configures scratch builds the way a packager might: libacl missing stops the
# configuration with a message naming the package, -DTROV_ACL=OFF builds a
# trov that refuses -acl, the feature summary says which is which, and
# nothing but the tests needs the test stack.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/trov-options.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_build_options: $*" >&2; exit 1; }

configure() {  # DIR ARGS...: configures, output in DIR.log, status returned
    local dir=$1
    shift
    cmake -S . -B "$scratch/$dir" "$@" >"$scratch/$dir.log" 2>&1
}

# The programs alone need neither GoogleTest nor Python: tests are opt-in.
no_test_stack=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON)
configure acl-default "${no_test_stack[@]}" || fail "default configuration failed: $(cat "$scratch/acl-default.log")"
if configure tests-on -DBUILD_TESTING=ON "${no_test_stack[@]}"; then fail "tests configured without GoogleTest"; fi
grep -q '^-- trov build features (.*): ACL=on ' "$scratch/acl-default.log" || fail "no 'ACL=on' in the summary"

# Hide the directories libacl is installed in, as on a machine without it.
hidden="/usr/include;/usr/lib/x86_64-linux-gnu;/lib/x86_64-linux-gnu;/usr/lib;/lib"
if configure acl-missing -DCMAKE_IGNORE_PATH="$hidden"; then fail "configured without libacl"; fi
grep -q 'libacl1-dev' "$scratch/acl-missing.log" || fail "the error does not name libacl1-dev"
grep -q 'TROV_ACL=OFF' "$scratch/acl-missing.log" || fail "the error does not name -DTROV_ACL=OFF"

# Unoptimised: only the refusal is looked at, and this build must stay quick.
configure acl-off -DTROV_ACL=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  || fail "configuration with TROV_ACL=OFF failed: $(cat "$scratch/acl-off.log")"
grep -q '^-- trov build features (Debug): ACL=off ' "$scratch/acl-off.log" || fail "no 'ACL=off' in the summary"
cmake --build "$scratch/acl-off" -j "$jobs" --target trov >"$scratch/build.log" 2>&1 || fail "$(tail -20 "$scratch/build.log")"

trov=$scratch/acl-off/trov
mkdir "$scratch/src" && echo data >"$scratch/src/f"
for args in "-c H=exustar f=$scratch/a.tar C=$scratch/src f" "-t f=$scratch/a.tar" "-x f=$scratch/a.tar"; do
  set +e
  # shellcheck disable=SC2086 # the arguments are words
  out=$("$trov" -acl $args 2>&1)
  rc=$?
  set -e
  [ $rc -eq 255 ] || fail "'trov -acl $args' exited $rc, not 255: $out"
  [ "$out" = "$trov: Access control lists are not available in this build." ] \
    || fail "'trov -acl $args' said: $out"
done
# Without -acl the build archives as usual.
"$trov" -c f="$scratch/a.tar" C="$scratch/src" f 2>/dev/null
[ "$("$trov" -t f="$scratch/a.tar" 2>/dev/null)" = f ] || fail "the TROV_ACL=OFF build does not archive"
echo "build options: ACL summary, missing libacl, TROV_ACL=OFF refusal checked"
