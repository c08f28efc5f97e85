#!/usr/bin/env bash
# ./run-example.sh as a new user runs it, in a copy of the clone: it builds
# in a directory of its own (never in build/, where the test command's
# build lives), prints each program's exit status, runs again on a fresh
# copy of the example, and leaves nothing outside the clone, nor changes a
# committed file.
# Usage: example_test.sh <build dir>   (the example builds its own; the
# copy of the clone lies below the build dir's obj/ and is removed
# afterwards)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
outer=$(cd "${1:?usage: $0 <build dir>}" && pwd)
mkdir -p "$outer/obj"
tmp=$(mktemp -d "$outer/obj/example-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The clone's files as a fresh clone has them: no build directories.
clone=$tmp/clone
mkdir -p "$clone" "$tmp/tmpdir"
if git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$top" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 cp --parents -t "$clone" 2>/dev/null)
else
  (cd "$top" && tar --exclude='./build*' -cf - .) | (cd "$clone" && tar -xf -)
fi
files_before=$(cd "$clone" && find . -type f -exec sha256sum {} + | LC_ALL=C sort -k2)

for run in 1 2; do
  (cd "$clone" && TMPDIR=$tmp/tmpdir ./run-example.sh) >"$tmp/out$run" 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "run $run: exit status $status:"$'\n'"$(tail -20 "$tmp/out$run")"
  for program in pushjobs pulljobs; do
    grep -qx "=== $program exit status: 0" "$tmp/out$run" ||
      fail "run $run: no '=== $program exit status: 0' line"
  done
  where=$(sed -n 's/^Example tree .*: //p' "$tmp/out$run")
  case $where in
    "$clone"/*) [ -d "$where/waffle" ] || fail "run $run: the named copy $where is not there" ;;
    *) fail "run $run: the copy is not inside the clone: '$where'" ;;
  esac
done
# The second run started from the example as committed, not from what the
# first run left.
[ -n "$(find "$where/ufgate/spool" -name 10100.X)" ] ||
  fail "the second run did not move the example's jobs again"

[ ! -e "$clone/build" ] || fail "run-example.sh made build/, the test command's build directory"
[ -z "$(ls -A "$tmp/tmpdir")" ] || fail "run-example.sh left files in TMPDIR: $(ls -A "$tmp/tmpdir")"
files_after=$(cd "$clone" && find . -path ./build-example -prune -o -type f -exec sha256sum {} + |
  LC_ALL=C sort -k2)
[ "$files_after" = "$files_before" ] ||
  fail "run-example.sh changed the clone outside build-example/:"$'\n'"$(diff <(echo "$files_before") <(echo "$files_after") | head -20)"

if [ "$failed" -eq 0 ]; then
  echo "example ok"
fi
exit "$failed"
