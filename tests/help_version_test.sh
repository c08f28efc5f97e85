#!/usr/bin/env bash
# --help and --version answer on standard output with status 0 and touch
# nothing: started in a working directory that holds convert.ctl, next to
# spools with jobs queued in both directions, they must not read the
# settings, list a spool (no listing file x or c) or move a job.
# Usage: help_version_test.sh <build dir>
set -uo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/help-version-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt"

# Drive C with a Waffle and a Ufgate spool, each holding one job; a fresh
# one for every run, so that one run's mess does not blame the next.
make_drive() {
  drive=$tmp/c$1
  mkdir -p "$drive/waffle/spool" "$drive/ufgate/spool"
  printf '; test settings\r\nspool Waffle c:\\waffle\\spool\\\r\nspool Ufgate c:\\ufgate\\spool\\\r\nWaffle UUCPHost hub.example.net\r\nUfgate UUCPHost bbsnode\r\n' \
    >"$drive/waffle/convert.ctl"
  printf 'U news hub\nF d_hub_ex.101\nC rnews\n' >"$drive/waffle/spool/x_hub_ex.101"
  printf 'article\n' >"$drive/waffle/spool/d_hub_ex.101"
  printf 'S D.bbsnodeB0042 D.bbsnodeB0042 news - D.bbsnodeB0042 0666\n' \
    >"$drive/ufgate/spool/N0042.C"
  printf 'article\n' >"$drive/ufgate/spool/N0042.dat"
  printf 'C rnews\n' >"$drive/ufgate/spool/N0042.xqt"
}

# Every file and directory with its size, mode, modification time and
# checksum: a file read and written back unchanged shows up too.
snapshot() {
  (cd "$drive" &&
    find . -printf '%y %p %s %m %T@\n' | LC_ALL=C sort &&
    find . -type f -exec sha256sum {} + | LC_ALL=C sort -k2)
}
run=0
for program in pushjobs pulljobs doscmd; do
  binary=$build/$program
  if [ ! -x "$binary" ]; then
    fail "$binary was not built"
    continue
  fi
  for option in --help --version; do
    what="$program $option"
    run=$((run + 1))
    make_drive "$run"
    before=$(snapshot)
    out=$tmp/out
    err=$tmp/err
    (cd "$drive/waffle" &&
      env DOSDRIVE_C="$drive" "$binary" "$option" </dev/null >"$out" 2>"$err")
    status=$?
    [ "$status" -eq 0 ] || fail "$what: exit status $status, want 0"
    [ -s "$out" ] || fail "$what: nothing on standard output"
    [ ! -s "$err" ] || fail "$what: wrote to standard error: $(head -c 200 "$err")"
    case $option in
      --help)
        grep -q "Usage: $program" "$out" || fail "$what: no 'Usage: $program' line"
        ;;
      --version)
        grep -q "$program" "$out" || fail "$what: does not name $program"
        [ -z "$version" ] || grep -qF "$version" "$out" ||
          fail "$what: does not show the project version $version"
        ;;
    esac
    for listing in x c X C; do
      [ ! -e "$drive/waffle/$listing" ] ||
        fail "$what: wrote the listing file $listing"
    done
    after=$(snapshot)
    if [ "$after" != "$before" ]; then
      fail "$what: changed the tree:"
      diff <(echo "$before") <(echo "$after") | head -20
    fi
  done
done

# The same tree is live: a run with an argument that is not one of the two
# (and so ignored) moves the job. Without this, "nothing moved" above
# would prove nothing.
control() {  # control <program> <file that goes> <file that comes>
  local program=$1 gone=$2 come=$3
  run=$((run + 1))
  make_drive "$run"
  (cd "$drive/waffle" &&
    env DOSDRIVE_C="$drive" "$build/$program" --ignored </dev/null >"$tmp/out" 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "$program --ignored: exit status $status, want 0:"$'\n'"$(tr -d '\r' <"$tmp/out" | head -30)"
  [ -z "$(find "$drive" -ipath "*/$gone")" ] || fail "$program --ignored: $gone was not moved"
  [ -n "$(find "$drive" -ipath "*/$come")" ] || fail "$program --ignored: no $come"
}
if [ -x "$build/pushjobs" ] && [ -x "$build/pulljobs" ]; then
  control pushjobs waffle/spool/x_hub_ex.101 ufgate/spool/10100.x
  control pulljobs ufgate/spool/n0042.c waffle/spool/c_hub_ex.n42
fi

if [ "$failed" -eq 0 ]; then
  echo "--help and --version ok"
fi
exit "$failed"
