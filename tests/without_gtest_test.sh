#!/usr/bin/env bash
# The README's build on a machine without GoogleTest: one configure with
# GoogleTest hidden, and the build still makes the three programs (the
# tests are left out, with a note). A compiler and CMake are all a user
# who only wants the programs needs.
# Usage: without_gtest_test.sh <build dir>   (the check builds on its own,
# in a directory below the build dir's obj/, removed afterwards)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
outer=$(cd "${1:?usage: $0 <build dir>}" && pwd)
mkdir -p "$outer/obj"
tmp=$(mktemp -d "$outer/obj/without-gtest-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

build=$tmp/build
if ! cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$tmp/configure.log" 2>&1; then
  fail "configure without GoogleTest failed:"$'\n'"$(tail -20 "$tmp/configure.log")"
  exit 1
fi
grep -q "GoogleTest not found" "$tmp/configure.log" ||
  fail "configure did not say that the tests are left out:"$'\n'"$(cat "$tmp/configure.log")"
if ! cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >"$tmp/build.log" 2>&1; then
  fail "build without GoogleTest failed:"$'\n'"$(tail -30 "$tmp/build.log")"
  exit 1
fi
for program in pushjobs pulljobs doscmd; do
  [ -x "$build/$program" ] || fail "$program was not built"
  "$build/$program" --version </dev/null >/dev/null 2>&1 || fail "$program --version failed"
done
[ ! -e "$build/unit_tests" ] || fail "unit_tests was built without GoogleTest"

if [ "$failed" -eq 0 ]; then
  echo "build without GoogleTest ok"
fi
exit "$failed"
