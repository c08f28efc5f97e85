#!/usr/bin/env bash
# pushjobs and pulljobs on a real 80 x 25 terminal (tmux): the start-up
# report drawn on the cleared screen, the fatal error report with its key
# prompt, no prompt when standard input is redirected, and the line on
# standard error that names the file and its host path, below the prompt.
set -euo pipefail

build=$(cd "${1:?usage: program_screen_test.sh BUILD_DIR}" && pwd)
if ! command -v tmux >/dev/null; then
  echo "SKIP: tmux is not installed, the programs' screens are not checked"
  exit 77
fi

# shellcheck source=tests/tmux_support.sh
source "$(dirname "$0")/tmux_support.sh"

# start NAME DIR COMMAND: runs COMMAND in DIR in a fresh 80 x 25 pane; the
# exit status lands in $work/NAME.rc.
start() {
  local name=$1 dir=$2 command=$3
  tm new-session -d -s "$name" -x 80 -y 25 \
    "cd $dir && export DOSDRIVE_C=$work; $command; echo \$? >$work/$name.rc; sleep 30"
}

screen() { tm capture-pane -p -t "$1"; }

# expect_rows NAME ROW TEXT...: rows from ROW on must read TEXT (trailing
# blanks of a row do not count).
expect_rows() {
  local name=$1 row=$2
  shift 2
  local got
  for want in "$@"; do
    got=$(screen "$name" | sed -n "${row}p" | sed 's/ *$//')
    [ "$got" = "$want" ] || fail "$name row $row: got '$got', want '$want'"
    row=$((row + 1))
  done
}

mkdir -p "$work/empty" "$work/tree/work" "$work/tree/waffle" "$work/tree/ufgate"
printf 'spool Waffle c:\\tree\\waffle\\\r\nspool Ufgate c:\\tree\\ufgate\\\r\nWaffle UUCPHost abcdef.org\r\nUfgate UUCPHost gatexyz\r\n' \
  >"$work/tree/work/convert.ctl"

# 1. No convert.ctl, both streams on the terminal: the report below an
# empty row 1, the prompt on row 4, and a wait for a key.
start missing "$work/empty" "$build/pushjobs"
wait_for sh -c "tmux -L $socket capture-pane -p -t missing | grep -q 'Hit any key'" ||
  fail "missing: no key prompt"
sleep 1  # past the pause in which typed-ahead keys are dropped
[ ! -e "$work/missing.rc" ] || fail "missing: ended without waiting for a key"
expect_rows missing 1 "" \
  "$(screen missing | sed -n 2p | grep -o '^File not found in module PUSHJOBS at address [0-9A-F]\{4\}:[0-9A-F]\{4\}$' || echo '<no report line>')" \
  "" "Hit any key to return to system"
screen missing | sed -n 2p | grep -q '^File not found in module PUSHJOBS at address [0-9A-F]\{4\}:[0-9A-F]\{4\}' ||
  fail "missing: row 2 is not the report line"
tm send-keys -t missing x
wait_for test -s "$work/missing.rc" || fail "missing: did not end after a key"
[ "$(cat "$work/missing.rc" 2>/dev/null)" = 1 ] || fail "missing: exit status not 1"
# Standard error is the screen's terminal too: the line that names the
# file and its host path follows once the key is pressed, never before.
wait_for sh -c "tmux -L $socket capture-pane -p -J -t missing | grep -qxF 'pushjobs: convert.ctl ($work/empty/CONVERT.CTL): File not found'" ||
  fail "missing: no line on standard error after the key:
$(screen missing)"
[ "$(screen missing | grep -n '^pushjobs:' | cut -d: -f1)" -gt "$(screen missing | grep -n 'Hit any key' | cut -d: -f1)" ] ||
  fail "missing: the standard error line is not below the key prompt"

# 1a. Run from a directory on no DOS drive: after the key, standard error
# names the working directory and the DOSDRIVE_ variable that would map it.
mkdir -p "$work/elsewhere"
# As the host reports them: links on the way resolved.
elsewhere=$(cd "$work/elsewhere" && pwd -P)
drive_c=$(cd "$work/tree" && pwd -P)
tm new-session -d -s unmapped -x 80 -y 25 \
  "cd $work/elsewhere && export DOSDRIVE_C=$work/tree; $build/pushjobs; echo \$? >$work/unmapped.rc; sleep 30"
wait_for sh -c "tmux -L $socket capture-pane -p -t unmapped | grep -q 'Hit any key'" ||
  fail "unmapped: no key prompt"
screen unmapped | grep -q '^Device unavailable in module PUSHJOBS' || fail "unmapped: no report"
screen unmapped | grep -q '^pushjobs:' && fail "unmapped: standard error told before the key"
sleep 1
tm send-keys -t unmapped x
wait_for test -s "$work/unmapped.rc" || fail "unmapped: did not end after a key"
tm capture-pane -p -J -t unmapped | grep -qxF "pushjobs: convert.ctl (no host path: the working directory $elsewhere is on no DOS drive, DOSDRIVE_C=$drive_c being mapped: run from a directory below a mapped drive, or set DOSDRIVE_C to $elsewhere or to a directory above it): Device unavailable" ||
  fail "unmapped: no line naming DOSDRIVE_C on the terminal:
$(tm capture-pane -p -J -t unmapped)"

# 2. The same with standard input redirected: the report, no prompt, no
# wait.
start noprompt "$work/empty" "$build/pulljobs </dev/null"
wait_for test -s "$work/noprompt.rc" || fail "noprompt: waited although input is redirected"
screen noprompt | sed -n 2p | grep -q '^File not found in module PULLJOBS at address ' ||
  fail "noprompt: row 2 is not the report line"
screen noprompt | grep -q 'Hit any key' && fail "noprompt: key prompt shown"

# 2a. Standard error elsewhere (a file), or standard output to a log and
# standard error on the terminal: one line naming the file and the error.
start errfile "$work/empty" "$build/pulljobs </dev/null 2>$work/errfile.txt"
start logged "$work/empty" "$build/pushjobs </dev/null >$work/logged.log"
wait_for test -s "$work/errfile.rc" || fail "errfile: did not end"
wait_for test -s "$work/logged.rc" || fail "logged: did not end"
[ "$(cat "$work/errfile.txt" 2>/dev/null)" = "pulljobs: convert.ctl ($work/empty/CONVERT.CTL): File not found" ] ||
  fail "errfile: standard error holds '$(cat "$work/errfile.txt" 2>/dev/null)'"
tm capture-pane -p -J -t logged | grep -qxF "pushjobs: convert.ctl ($work/empty/CONVERT.CTL): File not found" ||
  fail "logged: no line on the terminal:
$(screen logged)"
grep -q 'File not found in module PUSHJOBS' "$work/logged.log" || fail "logged: no report in the log"

# 3. A normal run: the start-up report on the cleared screen, status 0, the
# last row untouched.
start report "$work/tree/work" "$build/pushjobs"
wait_for test -s "$work/report.rc" || fail "report: did not end"
expect_rows report 1 \
  "Waffle v1.61 to Ufgate v1.03 - spoolbridge for Linux" \
  "Moves UUCP mail and news jobs between the two spools." \
  "" \
  'w c:\tree\waffle\ for abcdef_org' \
  'u c:\tree\ufgate\ for gatexyzS' \
  "" ""
[ "$(cat "$work/report.rc")" = 0 ] || fail "report: exit status not 0"

# 4. Enough jobs to scroll the view many times: the screen the built-in
# interpreter leaves is the screen a child interpreter (COMSPEC) leaves.
for mode in jb jc; do
  mkdir -p "$work/$mode/work" "$work/$mode/waffle" "$work/$mode/ufgate"
  printf 'spool Waffle c:\\%s\\waffle\\\r\nspool Ufgate c:\\%s\\ufgate\\\r\nWaffle UUCPHost abcdef.org\r\n' \
    $mode $mode >"$work/$mode/work/convert.ctl"
  for n in 101 102 103 104 105 106; do
    printf 'U user bbs\nF d_abcdef.%s\nC rmail someone\n' $n >"$work/$mode/waffle/x_abcdef.$n"
    printf 'mail %s\n' $n >"$work/$mode/waffle/d_abcdef.$n"
  done
done
start jb "$work/jb/work" "$build/pushjobs"
start jc "$work/jc/work" "COMSPEC=$build/doscmd $build/pushjobs"
wait_for test -s "$work/jb.rc" || fail "built-in interpreter run: did not end"
wait_for test -s "$work/jc.rc" || fail "COMSPEC run: did not end"
[ "$(cat "$work/jb.rc" "$work/jc.rc" 2>/dev/null)" = "0
0" ] || fail "the job runs did not end with status 0"
screen jb | grep -q 'Get c:\\jb\\waffle\\X_ABCDEF.106' || fail "built-in interpreter run: last job not on the screen"
[ "$(screen jb | sed 's/jb/jX/g')" = "$(screen jc | sed 's/jc/jX/g')" ] ||
  fail "the built-in interpreter and COMSPEC=doscmd leave different screens:
$(diff <(screen jb) <(screen jc))"
[ -z "$(screen jb | sed -n 25p | tr -d ' ')" ] || fail "built-in interpreter run: the last row was written"

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "program screens ok"
