#!/usr/bin/env bash
# Both programs on a case-insensitive disk: the bundled example on an exFAT
# image mounted through FUSE (each spelling of a name answers with the one
# file, under an inode number of its own; no hard links, no no-replace
# rename, no nameless files). Each run must end with status 0 and leave
# the spools exactly as the same runs leave them on tmpfs.
# Needs root (a loop device and a FUSE mount), mkfs.exfat and
# mount.exfat-fuse; skipped without them.
# Usage: case_insensitive_disk_test.sh <build dir>
set -uo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
for tool in mkfs.exfat mount.exfat-fuse losetup; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (run-tests.sh installs exfatprogs and exfat-fuse)"
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ] || [ ! -c /dev/fuse ]; then
  echo "SKIP: a loop device and a FUSE mount need root and /dev/fuse"
  exit 77
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/exfat-XXXXXX")
loop=
mounted=
cleanup() {
  [ -z "$mounted" ] || umount "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null
  [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

truncate -s 32M "$tmp/disk.img"
mkfs.exfat "$tmp/disk.img" >/dev/null || { echo "FAIL: mkfs.exfat"; exit 1; }
if ! loop=$(losetup -f --show "$tmp/disk.img" 2>"$tmp/losetup.err"); then
  loop=
  echo "SKIP: no loop device to be had: $(cat "$tmp/losetup.err")"
  exit 77
fi
mkdir "$tmp/exfat"
if ! mount.exfat-fuse "$loop" "$tmp/exfat" >"$tmp/mount.out" 2>&1; then
  echo "SKIP: the exFAT image cannot be mounted here: $(cat "$tmp/mount.out")"
  exit 77
fi
mounted=$tmp/exfat
touch "$mounted/Probe"
[ -e "$mounted/PROBE" ] || fail "the mount is not case-insensitive"
rm -f "$mounted/Probe"

# Files, names folded, with their bytes: what a run left.
contents() {
  (cd "$1" && find . -type f ! -name x ! -name c -printf '%p\n' | while read -r f; do
    printf '%s %s\n' "$(printf '%s' "$f" | tr '[:lower:]' '[:upper:]')" "$(sha256sum <"$f" | cut -c1-16)"
  done | LC_ALL=C sort)
}
run_both() {  # run_both <drive>
  local drive=$1 program status
  for program in pushjobs pulljobs; do
    (cd "$drive/waffle" && DOSDRIVE_C=$drive "$build/$program" </dev/null \
      >"$tmp/$program.out" 2>"$tmp/$program.err")
    status=$?
    echo "$program $status"
    [ "$status" -eq 0 ] || {
      tr -d '\r' <"$tmp/$program.out" | tail -8
      cat "$tmp/$program.err"
    }
  done
}

cp -r "$top/examples/drive_c" "$tmp/plain"
cp -r "$top/examples/drive_c" "$mounted/drive_c"
# A source changed within the last two seconds, on a file system without
# leases, counts as still being written: the copies age first.
sleep 2.2
plain=$(run_both "$tmp/plain")
exfat=$(run_both "$mounted/drive_c")
[ "$plain" = $'pushjobs 0\npulljobs 0' ] || fail "on tmpfs: $plain"
[ "$exfat" = $'pushjobs 0\npulljobs 0' ] || fail "on exFAT: $exfat"
want=$(contents "$tmp/plain")
got=$(contents "$mounted/drive_c")
[ "$got" = "$want" ] || fail "the spools on exFAT differ from tmpfs:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
# Nothing is left under a temporary's name.
leftovers=$(find "$mounted/drive_c" -name '.*' -o -name '*.$$$')
[ -z "$leftovers" ] || fail "temporaries left: $leftovers"

[ "$failed" -eq 0 ] && echo "PASS"
exit "$failed"
