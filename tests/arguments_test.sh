#!/usr/bin/env bash
# The programs' arguments. --help (-h) and --version answer on standard
# output with status 0; an argument the programs do not take gets the usage
# on standard error and status 64; --dry-run (-n) shows what a run would do
# and gives the status the run would give. None of them touches anything:
# started in a working directory that holds convert.ctl, next to spools
# with jobs queued in both directions, they write no listing file and move
# no job. A run without arguments on the same tree does move the jobs.
# Usage: arguments_test.sh <build dir>
set -uo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/arguments-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt"

# Drive C with a Waffle and a Ufgate spool, each holding one job; a fresh
# one for every run, so that one run's mess does not blame the next. With
# "taken", the names both jobs would get are held by other files.
make_drive() {  # make_drive <n> [taken]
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
  if [ "${2:-}" = taken ]; then
    printf 'an earlier job\n' >"$drive/ufgate/spool/10100.X"
    printf 'an earlier job\n' >"$drive/waffle/spool/c_hub_ex.N42"
  fi
}

# Every file and directory with its size, mode, modification time and
# checksum: a file read and written back unchanged shows up too.
snapshot() {
  (cd "$drive" &&
    find . -printf '%y %p %s %m %T@\n' | LC_ALL=C sort &&
    find . -type f -exec sha256sum {} + | LC_ALL=C sort -k2)
}

run=0
# check <program> <want status> <want on stdout: grep -F text, "" none,
#       "usage"> <want on stderr: same> [taken] -- <arguments...>
check() {
  local program=$1 want_status=$2 want_out=$3 want_err=$4 taken=$5
  shift 6
  local what="$program $*${taken:+ (names taken)}"
  run=$((run + 1))
  make_drive "$run" "$taken"
  local before after status
  before=$(snapshot)
  (cd "$drive/waffle" &&
    env DOSDRIVE_C="$drive" COMSPEC=/nonexistent/command.com "$build/$program" "$@" \
      </dev/null >"$tmp/out" 2>"$tmp/err")
  status=$?
  [ "$status" -eq "$want_status" ] || fail "$what: exit status $status, want $want_status"
  for stream in out err; do
    local want file=$tmp/$stream
    [ "$stream" = out ] && want=$want_out || want=$want_err
    case $want in
      "") [ ! -s "$file" ] || fail "$what: wrote to std$stream: $(head -c 200 "$file")" ;;
      usage) grep -q "^Usage: $program" "$file" || fail "$what: no usage on std$stream" ;;
      *) tr -d '\r' <"$file" | grep -qF -- "$want" ||
           fail "$what: std$stream lacks '$want':"$'\n'"$(tr -d '\r' <"$file" | head -30)" ;;
    esac
  done
  for listing in x c X C; do
    [ ! -e "$drive/waffle/$listing" ] || fail "$what: wrote the listing file $listing"
  done
  after=$(snapshot)
  if [ "$after" != "$before" ]; then
    fail "$what: changed the tree:"
    diff <(echo "$before") <(echo "$after") | head -20
  fi
}

for program in pushjobs pulljobs; do
  check $program 0 usage "" "" -- --help
  # Every exit status the program can end with is listed.
  check $program 0 "75 another $program is working on the same spool." "" "" -- --help
  check $program 0 usage "" "" -- -h
  check $program 0 "$version" "" "" -- --version
  check $program 64 "" usage "" -- --ignored
  check $program 64 "" usage "" -- -x
  check $program 64 "" usage "" -- --dry-run extra
  check $program 64 "" usage "" -- --help --bogus
done
check doscmd 0 usage "" "" -- --help
check doscmd 0 "$version" "" "" -- --version

# A dry run shows each job and what would become of it, with the built-in
# interpreter (the COMSPEC given cannot run), and exits as the run would.
push_job='Get c:\waffle\spool\X_HUB_EX.101
New c:\ufgate\spool\10100.X'
pull_job='Get c:\ufgate\spool\N0042.C  
New c:\waffle\spool\c_hub_ex.N42'
for option in --dry-run -n; do
  check pushjobs 0 "$push_job" "" "" -- $option
  check pulljobs 0 "$pull_job" "" "" -- $option
done
check pushjobs 2 'Kept c:\waffle\spool\X_HUB_EX.101
queue c:\ufgate\spool\10100.X: another file of that name is in the Ufgate spool' \
  'job kept: queue c:\ufgate\spool\10100.X: another file of that name is in the Ufgate spool' taken -- -n
check pulljobs 2 'Kept c:\ufgate\spool\N0042.C  
queue c:\waffle\spool\c_hub_ex.N42: another file of that name is in the Waffle spool' \
  'job kept: queue c:\waffle\spool\c_hub_ex.N42: another file of that name is in the Waffle spool' taken -- -n
# What a dry run shows of a job is what the run shows of it.
run=$((run + 1))
make_drive "$run"
(cd "$drive/waffle" && env DOSDRIVE_C="$drive" "$build/pushjobs" </dev/null | tr -d '\r' >"$tmp/real")
grep -qF -- "$push_job" "$tmp/real" || fail "pushjobs: the run's lines differ from the dry run's:"$'\n'"$(head -30 "$tmp/real")"

# The same tree is live: a run without arguments moves the jobs. Without
# this, "nothing moved" above would prove nothing.
control() {  # control <program> <file that goes> <file that comes>
  local program=$1 gone=$2 come=$3
  run=$((run + 1))
  make_drive "$run"
  (cd "$drive/waffle" &&
    env DOSDRIVE_C="$drive" "$build/$program" </dev/null >"$tmp/out" 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "$program: exit status $status, want 0:"$'\n'"$(tr -d '\r' <"$tmp/out" | head -30)"
  [ -z "$(find "$drive" -ipath "*/$gone")" ] || fail "$program: $gone was not moved"
  [ -n "$(find "$drive" -ipath "*/$come")" ] || fail "$program: no $come"
}
control pushjobs waffle/spool/x_hub_ex.101 ufgate/spool/10100.x
control pulljobs ufgate/spool/n0042.c waffle/spool/c_hub_ex.n42

if [ "$failed" -eq 0 ]; then
  echo "arguments ok"
fi
exit "$failed"
