#!/usr/bin/env bash
# The README's crontab lines, run the way cron runs an entry: /bin/sh -c
# with the command part, in the user's home directory, with only HOME,
# LOGNAME, SHELL=/bin/sh and the crontab's own variable lines in the
# environment. The programs are installed below a DESTDIR with the prefix
# /usr/local, as "cmake --install" puts them; the README's paths are moved
# into the test's tree (drive C, that prefix, the lock file) and nothing
# else is changed. For each case: the entry's exit status, and whether it
# wrote to standard error, which cron mails.
# Usage: cron_recipe_test.sh <build dir>
set -uo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cron-recipe-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

manifest_before=$(ls "$build/install_manifest.txt" 2>/dev/null)
if ! DESTDIR=$tmp/root cmake --install "$build" --prefix /usr/local >"$tmp/install.log" 2>&1; then
  fail "cmake --install failed:"$'\n'"$(cat "$tmp/install.log")"
  exit 1
fi
[ -n "$manifest_before" ] || rm -f "$build/install_manifest.txt"

as_written=$(sed -n '/^<!-- cron recipe/,/^<!-- end -->/p' "$top/README.md" | sed -n 's/^    //p')
# The manual pages show the same entry.
for page in pushjobs pulljobs; do
  [ "$(grep -A2 '^PATH=' "$top/man/$page.1" | sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g")" = "$as_written" ] ||
    fail "$page.1 shows another crontab than the README's"
done
lines=$(sed -e "s|/srv/dos/c|$tmp/c|g" -e "s|/usr/local/|$tmp/root/usr/local/|g" \
  -e "s|/run/lock/|$tmp/|g" <<<"$as_written")
variables=$(grep -E '^[A-Z_]+=' <<<"$lines")
entry=$(grep -vE '^[A-Z_]+=' <<<"$lines" | grep -v '^$')
[ "$(wc -l <<<"$entry")" -eq 1 ] || fail "want one crontab entry in the README, found:"$'\n'"$entry"
grep -q '^PATH=' <<<"$variables" || fail "the README's crontab sets no PATH (cron's own lacks /usr/local/bin)"
# The five time fields go; the rest is the command cron hands to sh.
command=$(sed -E 's/^([^ ]+ +){5}//' <<<"$entry")

home=$tmp/home
mkdir -p "$home"
run_entry() {  # run_entry: the entry as cron runs it; stderr to $tmp/stderr
  local -a environment=(HOME="$home" LOGNAME=spool SHELL=/bin/sh PATH=/usr/bin:/bin)
  local variable
  while read -r variable; do
    [ -n "$variable" ] && environment+=("$variable")
  done <<<"$variables"
  (cd "$home" && env -i "${environment[@]}" /bin/sh -c "$command") </dev/null \
    >"$tmp/stdout" 2>"$tmp/stderr"
}

# Each case sets up drive C from the bundled example and may spoil it.
fresh_tree() { rm -rf "$tmp/c" "$home/spoolbridge.log" && cp -r "$top/examples/drive_c" "$tmp/c"; }
ok() { :; }
# A directory where pushjobs must write its listing file X: pushjobs ends
# on a failure (1), pulljobs still moves its jobs (0).
pushjobs_fails() { mkdir "$tmp/c/waffle/X"; }
# Another file already holds a job's Ufgate name: the job is kept (2).
job_kept() { echo "an earlier job" >"$tmp/c/ufgate/spool/10100.X"; }
# pushjobs keeps a job (2), then pulljobs cannot write its listing file C
# and ends on a failure (1).
kept_then_pulljobs_fails() { job_kept && mkdir "$tmp/c/waffle/C"; }
# No drive C at the README's path: the cd fails.
no_tree() { rm -rf "$tmp/c"; }
# Another run holds the lock: nothing runs, quietly. This shell holds it,
# on descriptor 9, until the entry has run.
lock_taken() { exec 9>"$tmp/spoolbridge.lock" && flock -n 9 && holder=yes; }

# name | set-up | exit status (or "not 0") | stderr (quiet: nothing, mail: a
# report) | statuses the report names | pulljobs' jobs in the log (yes/no)
cases="
all moved              | ok                       | 0     | quiet |                 | yes
pushjobs fails         | pushjobs_fails           | 1     | mail  | 1, pulljobs 0   | yes
a job kept             | job_kept                 | 2     | mail  |                 | yes
kept, pulljobs fails   | kept_then_pulljobs_fails | 2     | mail  | 2, pulljobs 1   | no
no such tree           | no_tree                  | not 0 | mail  |                 | no
another run holds lock | lock_taken               | 75    | quiet |                 | no
"
trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }
while IFS='|' read -r name setup want_status want_stderr want_statuses want_pulled; do
  name=$(trim "$name")
  [ -n "$name" ] || continue
  setup=$(trim "$setup") want_status=$(trim "$want_status") want_stderr=$(trim "$want_stderr")
  want_statuses=$(trim "$want_statuses") want_pulled=$(trim "$want_pulled")
  fresh_tree
  holder=
  "$setup"
  run_entry
  status=$?
  [ -z "$holder" ] || exec 9>&-
  case $want_status in
    'not 0') [ "$status" -ne 0 ] || fail "$name: exit status 0, want a failure" ;;
    *) [ "$status" -eq "$want_status" ] || fail "$name: exit status $status, want $want_status" ;;
  esac
  case $want_stderr in
    quiet) [ ! -s "$tmp/stderr" ] || fail "$name: cron would mail: $(cat "$tmp/stderr")" ;;
    mail) [ -s "$tmp/stderr" ] || fail "$name: nothing on standard error, so cron mails nothing" ;;
  esac
  if [ -n "$want_statuses" ]; then
    grep -qx "spoolbridge: pushjobs exit status $want_statuses" "$tmp/stderr" ||
      fail "$name: the mail does not give both exit statuses ($want_statuses): $(cat "$tmp/stderr")"
  fi
  [ ! -s "$tmp/stdout" ] || fail "$name: output outside the log: $(head -c 300 "$tmp/stdout")"
  log=$(tr -d '\r' 2>/dev/null <"$home/spoolbridge.log")
  pulled=no
  grep -q '^Get c:\\ufgate\\spool\\N0042.C' <<<"$log" && pulled=yes
  [ "$pulled" = "$want_pulled" ] ||
    fail "$name: pulljobs' jobs in the log: $pulled, want $want_pulled:"$'\n'"$log"
done <<<"$cases"

if [ "$failed" -eq 0 ]; then
  echo "cron recipe ok"
fi
exit "$failed"
