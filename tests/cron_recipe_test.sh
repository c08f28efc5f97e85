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

lines=$(sed -n '/^<!-- cron recipe/,/^<!-- end -->/p' "$top/README.md" | sed -n 's/^    //p' |
  sed -e "s|/srv/dos/c|$tmp/c|g" -e "s|/usr/local/|$tmp/root/usr/local/|g" \
    -e "s|/run/lock/|$tmp/|g")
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
# A directory where pushjobs must write its first execute file: pushjobs
# ends on a failure (1), pulljobs still moves its jobs (0).
pushjobs_fails() { mkdir "$tmp/c/ufgate/spool/10100.\$\$\$"; }
# Another file already holds a job's Ufgate name: the job is kept (2).
job_kept() { echo "an earlier job" >"$tmp/c/ufgate/spool/10100.X"; }
# No drive C at the README's path: the cd fails.
no_tree() { rm -rf "$tmp/c"; }

# name | set-up | exit status (or "not 0") | stderr (quiet: nothing, mail: a report)
cases="
all moved      | ok             | 0 | quiet
pushjobs fails | pushjobs_fails | 1 | mail
a job kept     | job_kept       | 2 | quiet
no such tree   | no_tree        | not 0 | mail
"
trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }
while IFS='|' read -r name setup want_status want_stderr; do
  name=$(trim "$name")
  [ -n "$name" ] || continue
  setup=$(trim "$setup") want_status=$(trim "$want_status") want_stderr=$(trim "$want_stderr")
  fresh_tree
  "$setup"
  run_entry
  status=$?
  case $want_status in
    'not 0') [ "$status" -ne 0 ] || fail "$name: exit status 0, want a failure" ;;
    *) [ "$status" -eq "$want_status" ] || fail "$name: exit status $status, want $want_status" ;;
  esac
  case $want_stderr in
    quiet) [ ! -s "$tmp/stderr" ] || fail "$name: cron would mail: $(cat "$tmp/stderr")" ;;
    mail) [ -s "$tmp/stderr" ] || fail "$name: nothing on standard error, so cron mails nothing" ;;
  esac
  [ ! -s "$tmp/stdout" ] || fail "$name: output outside the log: $(head -c 300 "$tmp/stdout")"
  if [ "$setup" != no_tree ]; then
    log=$(tr -d '\r' 2>/dev/null <"$home/spoolbridge.log")
    grep -q '^Get c:\\ufgate\\spool\\N0042.C' <<<"$log" ||
      fail "$name: the log does not show pulljobs' run:"$'\n'"$log"
  fi
  if [ "$setup" = pushjobs_fails ]; then
    grep -q 'pushjobs exit status 1, pulljobs 0' "$tmp/stderr" ||
      fail "$name: the mail does not give both exit statuses: $(cat "$tmp/stderr")"
  fi
done <<<"$cases"

if [ "$failed" -eq 0 ]; then
  echo "cron recipe ok"
fi
exit "$failed"
