#!/usr/bin/env bash
# The screen route on a real terminal: tmux runs console_demo in an 80 x 25
# pane, the pane's rows are compared exactly, and the key wait must end on a
# key, on Ctrl-C and on SIGTERM with the terminal's settings as they were.
set -euo pipefail

build=${1:?usage: console_screen_test.sh BUILD_DIR}
demo=$build/console_demo
if ! command -v tmux >/dev/null; then
  echo "SKIP: tmux is not installed, the screen route is not checked"
  exit 77
fi
[ -x "$demo" ] || { echo "FAIL: $demo not built"; exit 1; }

# shellcheck source=tests/tmux_support.sh
source "$(dirname "$0")/tmux_support.sh"

# The pane's shell records the settings around the demo. It traps Ctrl-C
# so that it lives on to record them when the demo is ended by it.
cat >"$work/pane.sh" <<'EOF'
trap : INT
dir=$1
shift
stty -g >"$dir/before"
"$@"
echo $? >"$dir/rc"
stty -g >"$dir/after"
EOF


# run_demo NAME MODE: starts the demo and returns once it waits for a key
# in raw mode, the drawing done.
run_demo() {
  local name=$1 mode=$2
  mkdir -p "$work/$name"
  tm new-session -d -s "$name" -x 80 -y 25 \
    "exec bash $work/pane.sh $work/$name $demo $mode $work/$name/marker"
  if ! wait_for test -s "$work/$name/marker"; then
    fail "$name: the demo never reached the key wait"
    return 1
  fi
  local tty
  tty=$(tm display -p -t "$name" '#{pane_tty}')
  # The wait's settings differ from the shell's: no echo, not canonical.
  if ! wait_for eval '[ "$(stty -F "$tty" -g)" != "$(cat "$work/$name/before")" ]'; then
    fail "$name: the terminal never went into the key wait's mode"
    return 1
  fi
}

# finish_demo NAME WANT_RC: the demo has ended with WANT_RC and the
# terminal's settings are those from before it.
finish_demo() {
  local name=$1 want_rc=$2
  if ! wait_for test -s "$work/$name/after"; then
    fail "$name: the demo did not end"
    return
  fi
  local rc
  rc=$(cat "$work/$name/rc")
  [ "$rc" = "$want_rc" ] || fail "$name: exit status $rc, want $want_rc"
  cmp -s "$work/$name/before" "$work/$name/after" ||
    fail "$name: terminal settings changed: $(cat "$work/$name/before") -> $(cat "$work/$name/after")"
}

# check_screen NAME EXPECTED_FILE: the pane's 25 rows exactly. With -N the
# blanks the program wrote stay, while cells never written end the row.
check_screen() {
  local name=$1 want=$2
  tm capture-pane -p -N -t "$name" >"$work/$name/screen"
  if ! diff -u "$want" "$work/$name/screen" >"$work/$name/diff"; then
    fail "$name: screen differs"
    cat "$work/$name/diff"
  fi
}

# 1. The item rule, wraps and the scrolled view; the last row stays empty.
expected=$work/view.txt
{
  echo "Get "
  printf 'A%.0s' {1..77}; echo
  printf 'Get '; printf 'B%.0s' {1..76}; echo
  for _ in 1 2 3 4 5 6 7 8; do printf 0123456789; done; echo
  echo 01234567890123456789
  printf 'D%.0s' {1..80}; echo
  echo "╔═╗ box ☺       TAB"
  for i in $(seq 10 25); do echo "line $i"; done
  echo
  echo
} >"$expected"
if run_demo view view; then
  check_screen view "$expected"
  tm send-keys -t view x
  finish_demo view 0
fi

# 2. Teletype output over the whole screen, the last row included; then a
#    child's cursor on the last row brings printing back into the view.
expected=$work/teletype.txt
{
  for i in $(seq 4 25); do echo "tty $i"; done
  echo after
  echo
  echo "tty 26"
} >"$expected"
if run_demo teletype teletype; then
  check_screen teletype "$expected"
  tm send-keys -t teletype Enter
  finish_demo teletype 0
fi

# 3. Ctrl-C and SIGTERM during the key wait: the program ends by the signal
#    and the terminal is as it was.
if run_demo interrupt wait; then
  tm send-keys -t interrupt C-c
  finish_demo interrupt 130
fi
if run_demo terminate wait; then
  kill -TERM "$(cat "$work/terminate/marker")"
  finish_demo terminate 143
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "console screen checks passed"
