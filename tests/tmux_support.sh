# Sourced by the tests that run a program on a real terminal: a private
# tmux server, a work directory removed at the end, failure counting and a
# bounded wait. Sets $work; tm runs tmux on the private server.

export LC_ALL=C.UTF-8
work=$(mktemp -d)
socket=spoolbridge-$(basename "$0" .sh)-$$
tm() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
  tm kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# wait_for CONDITION...: polls for at most 10 seconds.
wait_for() {
  local tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || return 1
    sleep 0.1
  done
}
