#!/usr/bin/env bash
# One run per program and source spool at a time. While the source spool's
# directory is locked (flock, as a run holds it), a second pushjobs or
# pulljobs, dry or not, touches nothing, says so on standard error and
# exits 75; the other program, on the other spool, runs. Two pushjobs
# started together on 2,000 jobs: one does the work, the other exits 75,
# and every job arrives once, whole, with no temporary left.
# Usage: one_run_at_a_time_test.sh <build dir>
set -uo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/one-run-XXXXXX")
holder=
# The holder of a lock: flock and the sleep it waits for, both ended.
end_holder() {
  [ -n "$holder" ] || return 0
  pkill -P "$holder" 2>/dev/null
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  holder=
}
trap 'end_holder; rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
snapshot() {
  (cd "$1" && find . -printf '%y %p %s %T@\n' | LC_ALL=C sort)
}

# The bundled example, its Waffle spool locked by another process.
drive=$tmp/drive_c
cp -r "$top/examples/drive_c" "$drive"
flock -w 30 "$drive/waffle/spool" sleep 60 </dev/null >/dev/null 2>&1 &
holder=$!
# The holder may be slow to start on a loaded machine: up to 30 s. (It
# waits for the lock: the look below takes it for a moment too.)
held=0
for _ in $(seq 600); do
  flock -n "$drive/waffle/spool" true 2>/dev/null || { held=1; break; }
  sleep 0.05
done
[ "$held" -eq 1 ] || fail "the holder never took the lock"
before=$(snapshot "$drive")
for args in "" "-n"; do
  (cd "$drive/waffle" && DOSDRIVE_C=$drive "$build/pushjobs" $args </dev/null \
    >"$tmp/out" 2>"$tmp/err")
  status=$?
  [ "$status" -eq 75 ] || fail "pushjobs $args beside a held lock: status $status, want 75"
  grep -qF "pushjobs: another pushjobs is working on c:\\waffle\\spool\\ ($drive/waffle/spool)" "$tmp/err" ||
    fail "pushjobs $args: standard error lacks the lock line: $(cat "$tmp/err")"
  [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "pushjobs $args: more than one line on standard error"
done
[ "$(snapshot "$drive")" = "$before" ] || fail "a run beside a held lock changed the tree"
# pulljobs works the other spool meanwhile.
(cd "$drive/waffle" && DOSDRIVE_C=$drive "$build/pulljobs" </dev/null >"$tmp/out" 2>"$tmp/err")
status=$?
[ "$status" -eq 0 ] || fail "pulljobs beside pushjobs' lock: status $status, want 0: $(tr -d '\r' <"$tmp/out" | tail -5)"
[ ! -s "$tmp/err" ] || fail "pulljobs wrote to standard error: $(cat "$tmp/err")"
end_holder

# Two runs at once on a large spool.
if [ ! -x "$build/bench/make_tree" ]; then
  echo "SKIP: $build/bench/make_tree was not built"
  [ "$failed" -eq 0 ] && exit 77
  exit 1
fi
for attempt in 1 2 3; do
  tree=$tmp/tree$attempt
  "$build/bench/make_tree" --seed 7 --jobs 2000 --program push "$tree" >/dev/null
  (cd "$tree/work" && DOSDRIVE_C=$tree exec "$build/pushjobs" </dev/null >"$tmp/first" 2>"$tmp/first.err") &
  first=$!
  while ! grep -q "Get " "$tmp/first" 2>/dev/null && kill -0 "$first" 2>/dev/null; do
    sleep 0.005
  done
  overlapped=0
  kill -0 "$first" 2>/dev/null && overlapped=1
  (cd "$tree/work" && DOSDRIVE_C=$tree "$build/pushjobs" </dev/null >"$tmp/second" 2>"$tmp/second.err")
  second=$?
  wait "$first"
  first_status=$?
  [ "$overlapped" -eq 1 ] || continue  # the first ended too soon: again
  [ "$first_status" -eq 0 ] || fail "the first run: status $first_status, want 0"
  [ "$second" -eq 75 ] || fail "the second run: status $second, want 75"
  "$build/bench/make_tree" --check --seed 7 --jobs 2000 --program push "$tree" >/dev/null 2>"$tmp/check" ||
    fail "after two runs at once the tree is wrong: $(head -5 "$tmp/check")"
  [ -z "$(find "$tree" -name '*.$$$' -o -name '.copy-*')" ] || fail "a temporary was left"
  break
done
[ "${overlapped:-0}" -eq 1 ] || fail "no attempt had the two runs overlap"

if [ "$failed" -eq 0 ]; then
  echo "one run at a time ok"
fi
exit "$failed"
