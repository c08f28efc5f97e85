#!/usr/bin/env bash
# Two BBS nodes, each its own Waffle spool and convert.ctl, push into one
# Ufgate spool at once, on a FUSE mount (bindfs) that has no nameless
# files, so that every copy is written under a temporary's name. Both
# nodes queue jobs under the same numbers. Afterwards every job is whole in
# exactly one place: in the Ufgate spool as one node's execute file with
# that same node's data file (never one node's execute file beside the
# other's data), or untouched in its node's Waffle spool; no temporary is
# left. Needs root, /dev/fuse and bindfs; skipped without them.
# Usage: two_nodes_one_gateway_test.sh <build dir>
set -uo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
if ! command -v bindfs >/dev/null; then
  echo "SKIP: bindfs is not installed (run-tests.sh installs it)"
  exit 77
fi
if [ "$(id -u)" -ne 0 ] || [ ! -c /dev/fuse ]; then
  echo "SKIP: a FUSE mount needs root and /dev/fuse"
  exit 77
fi
[ -x "$build/bench/make_tree" ] || { echo "SKIP: $build/bench/make_tree was not built"; exit 77; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/two-nodes-XXXXXX")
mounted=
cleanup() {
  [ -z "$mounted" ] || fusermount -u "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
jobs=150

mkdir -p "$tmp/real" "$tmp/gateway"
if ! bindfs "$tmp/real" "$tmp/gateway" >"$tmp/bindfs.out" 2>&1; then
  echo "SKIP: bindfs cannot mount here: $(cat "$tmp/bindfs.out")"
  exit 77
fi
mounted=$tmp/gateway
mkdir "$mounted/spool"
if python3 -c "import os,sys; os.open(sys.argv[1], os.O_TMPFILE | os.O_WRONLY, 0o600)" \
  "$mounted/spool" 2>/dev/null; then
  echo "SKIP: this FUSE mount has nameless files; the named temporaries are not reached"
  exit 77
fi

# The two nodes (seeds 1 and 2: the same job numbers, other bytes), each
# alone on tmpfs first: what each delivers by itself.
hash_of() { sha256sum <"$1" | cut -c1-16; }
declare -A reference
for node in a b; do
  seed=1
  [ "$node" = a ] || seed=2
  "$build/bench/make_tree" --seed "$seed" --jobs "$jobs" --program push "$tmp/$node" >/dev/null
  cp -r "$tmp/$node" "$tmp/$node.alone"
  (cd "$tmp/$node.alone/work" && DOSDRIVE_C=$tmp/$node.alone "$build/pushjobs" </dev/null >/dev/null 2>&1) ||
    fail "node $node alone: status $?"
  for f in "$tmp/$node.alone/ufgate"/*; do
    reference[$node/$(basename "$f")]=$(hash_of "$f")
  done
  cp -r "$tmp/$node/waffle" "$tmp/$node.sources"
  rmdir "$tmp/$node/ufgate"
  ln -s "$mounted/spool" "$tmp/$node/ufgate"
done
# A source changed within the last two seconds, on a file system without
# leases, counts as still being written: the trees age first.
sleep 2.2

for node in a b; do
  (cd "$tmp/$node/work" && DOSDRIVE_C=$tmp/$node exec "$build/pushjobs" </dev/null \
    >"$tmp/$node.out" 2>"$tmp/$node.err") &
  eval "pid_$node=$!"
done
wait "$pid_a"
status_a=$?
wait "$pid_b"
status_b=$?
for s in "$status_a" "$status_b"; do
  [ "$s" -eq 0 ] || [ "$s" -eq 2 ] || fail "a node's run ended with $s: $(cat "$tmp/a.err" "$tmp/b.err")"
done

# Each job number: delivered whole by one node, the other node's job of
# that number untouched in its Waffle spool.
leftovers=$(find "$tmp/real/spool" -name '*.$$$' -o -name '.*' | head -5)
[ -z "$leftovers" ] || fail "temporaries left: $leftovers"
delivered=0
for x in "${!reference[@]}"; do
  case $x in a/*.X) ;; *) continue ;; esac
  number=${x#a/}
  number=${number%.X}
  got_x=$tmp/real/spool/$number.X
  got_d=$tmp/real/spool/$number.D
  by=
  if [ -f "$got_x" ] || [ -f "$got_d" ]; then
    for node in a b; do
      if [ -f "$got_x" ] && [ -f "$got_d" ] &&
        [ "$(hash_of "$got_x")" = "${reference[$node/$number.X]}" ] &&
        [ "$(hash_of "$got_d")" = "${reference[$node/$number.D]}" ]; then
        by=$node
      fi
    done
    [ -n "$by" ] || { fail "job $number: not one node's whole pair in the Ufgate spool"; continue; }
    delivered=$((delivered + 1))
  fi
  # The sources: gone from the node that delivered the job, whole in the
  # other's spool (by the execute file's extension and its data file).
  ext=${number%00}
  for node in a b; do
    src_x=$(cd "$tmp/$node.sources" && ls | grep -ix "x_abcdef.$ext")
    data=$(sed -n 's/^F //p' "$tmp/$node.sources/$src_x")
    src_d=$(cd "$tmp/$node.sources" && ls | grep -ix "$data")
    for f in "$src_x" "$src_d"; do
      if [ "$node" = "$by" ]; then
        [ ! -e "$tmp/$node/waffle/$f" ] || fail "job $number of node $node: delivered, yet $f is still in its spool"
      else
        cmp -s "$tmp/$node.sources/$f" "$tmp/$node/waffle/$f" ||
          fail "job $number of node $node: not delivered, and $f is not whole in its spool"
      fi
    done
  done
done
[ "$delivered" -gt 0 ] || fail "no job was delivered at all"
extra=$(find "$tmp/real/spool" -type f | wc -l)
[ "$extra" -eq $((2 * delivered)) ] || fail "the Ufgate spool holds $extra files for $delivered jobs"

[ "$failed" -eq 0 ] && echo "PASS: $delivered of $jobs job numbers delivered, each whole by one node"
exit "$failed"
