#!/usr/bin/env bash
# The programs beside a running DOSBox, as a sysop runs them: drive C of
# the emulator is a host directory, DOS commands inside the emulator queue
# a Waffle job and a Ufgate job (DOS echo lines, CR LF), pushjobs and
# pulljobs run on the host while the emulator keeps running, and DOS
# commands inside see what arrived: the Waffle spool's new command file and
# companions in a DOS dir, the Ufgate job read back byte for byte.
#
# DOSBox keeps its own picture of a mounted directory: a file made on the
# host is not seen inside until RESCAN runs with that drive current (a
# file removed on the host is gone from its view at once). The DOS side
# here does what the README tells a sysop to do: RESCAN before it looks.
#
# The emulator runs headless (SDL's dummy video and audio drivers) with a
# HOME of its own, where it writes its configuration; it ignores SIGTERM,
# so timeout ends it with SIGKILL if it ever hangs.
# Usage: dosbox_test.sh <build dir>
set -uo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
if ! command -v dosbox >/dev/null; then
  echo "SKIP: dosbox is not installed (run-tests.sh installs Debian's dosbox)"
  exit 77
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/dosbox-XXXXXX")
emulator=
cleanup() {
  [ -z "$emulator" ] || kill -KILL "$emulator" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

c=$tmp/c
mkdir -p "$c/waffle/spool" "$c/ufgate/spool" "$c/sync" "$tmp/home"
printf 'spool Waffle c:\\waffle\\spool\\\r\nspool Ufgate c:\\ufgate\\spool\\\r\nWaffle UUCPHost hub.example.net\r\nUfgate UUCPHost bbsnode\r\n' \
  >"$c/waffle/convert.ctl"

# What DOS does, in order. The host answers each step by removing the
# file DOS waits on: a removal is what DOSBox notices without a RESCAN,
# so the hand-over itself does not depend on what is under test.
#  1. queue a Waffle job (x_ and d_ files) and a Ufgate job (.C, .dat,
#     .xqt) with echo, then wait for sync\run.txt to go;
#  2. (the host runs pushjobs and pulljobs)
#  3. list the Waffle spool once as it is, then RESCAN, list both spools
#     and copy the pushed job's files out for the host to compare.
# Redirections are written without a blank before ">", which echo would
# keep at the end of the line.
{
  printf '%s\r\n' \
    'echo U sysop bbs> c:\waffle\spool\x_hub_ex.201' \
    'echo F d_hub_ex.201>> c:\waffle\spool\x_hub_ex.201' \
    'echo I d_hub_ex.201>> c:\waffle\spool\x_hub_ex.201' \
    'echo C rmail alice@example.org>> c:\waffle\spool\x_hub_ex.201' \
    'echo From sysop@bbs.example.net Tue Dec 22 09:14:00 2026> c:\waffle\spool\d_hub_ex.201' \
    'echo Subject: queued inside the emulator>> c:\waffle\spool\d_hub_ex.201' \
    'echo.>> c:\waffle\spool\d_hub_ex.201' \
    'echo Mail from DOS.>> c:\waffle\spool\d_hub_ex.201' \
    'echo S D.hubB0042 D.hubB0042 uucp - D.hubB0042 0666> c:\ufgate\spool\N0042.C' \
    'echo S D.hubX0042 X.hubX0042 uucp - D.hubX0042 0666>> c:\ufgate\spool\N0042.C' \
    'echo Subject: for the BBS> c:\ufgate\spool\N0042.dat' \
    'echo U uucp hub> c:\ufgate\spool\N0042.xqt' \
    'echo F D.hubB0042>> c:\ufgate\spool\N0042.xqt' \
    'echo C rmail carol>> c:\ufgate\spool\N0042.xqt' \
    'echo waiting> c:\sync\run.txt' \
    ':wait' \
    'if exist c:\sync\run.txt goto wait' \
    'dir c:\waffle\spool> c:\sync\before.txt' \
    'rescan' \
    'dir c:\waffle\spool> c:\sync\waffle.txt' \
    'dir c:\ufgate\spool> c:\sync\ufgate.txt' \
    'copy c:\ufgate\spool\20100.X c:\sync\back.x' \
    'copy c:\ufgate\spool\20100.D c:\sync\back.d' \
    'type c:\waffle\spool\C_HUB_EX.N42> c:\sync\command.txt' \
    'echo done> c:\sync\done.txt'
} >"$c/queue.bat"

# Host-side view of a DOS name: DOSBox creates files in upper case.
host_file() { find "$c" -ipath "$c/$1" -type f | head -1; }
# wait_for <what> <DOS name>: up to 60 s for the emulator to make the file.
wait_for() {
  local what=$1 name=$2
  local i
  for i in $(seq 600); do
    [ -n "$(host_file "$name")" ] && return 0
    kill -0 "$emulator" 2>/dev/null || break
    sleep 0.1
  done
  fail "the emulator never $what"
  echo "--- DOSBox's output:"
  tail -20 "$tmp/dosbox.log"
  exit 1
}

SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=$tmp/home \
  timeout -k 5 120 dosbox -c "mount c $c" -c "c:" -c "call queue.bat" -c "exit" \
  </dev/null >"$tmp/dosbox.log" 2>&1 &
emulator=$!

wait_for "queued its jobs" sync/run.txt
waffle_execute=$(host_file waffle/spool/x_hub_ex.201)
waffle_data=$(host_file waffle/spool/d_hub_ex.201)
ufgate_command=$(host_file ufgate/spool/n0042.c)
[ -n "$waffle_execute" ] && [ -n "$waffle_data" ] && [ -n "$ufgate_command" ] ||
  fail "DOS did not queue the jobs: $(cd "$c" && find . -type f)"
cp "$waffle_data" "$tmp/queued.d"
cp "$waffle_execute" "$tmp/queued.x"
cp "$ufgate_command" "$tmp/queued.c"

for program in pushjobs pulljobs; do
  (cd "$c/waffle" && DOSDRIVE_C=$c "$build/$program" </dev/null >"$tmp/$program.log" 2>&1)
  status=$?
  [ "$status" -eq 0 ] ||
    fail "$program: exit status $status:"$'\n'"$(tr -d '\r' <"$tmp/$program.log")"
done
rm -f "$(host_file sync/run.txt)"
wait_for "looked at the spools again" sync/done.txt
wait "$emulator"
emulator=

# The Waffle job reached the Ufgate spool: data byte for byte, the execute
# file's F and I lines naming the data file by its Ufgate name, its other
# lines (CR LF from DOS echo) as they were.
ufgate_data=$c/ufgate/spool/20100.D
ufgate_execute=$c/ufgate/spool/20100.X
cmp -s "$tmp/queued.d" "$ufgate_data" || fail "20100.D differs from the queued d_hub_ex.201"
expected_execute=$(printf 'U sysop bbs\r\nF D.bbsnode20100\nI D.bbsnode20100\nC rmail alice@example.org\r\n')
[ "$(cat "$ufgate_execute" 2>/dev/null)" = "$expected_execute" ] ||
  fail "20100.X holds:"$'\n'"$(cat -A "$ufgate_execute" 2>&1)"
[ -z "$(host_file waffle/spool/x_hub_ex.201)$(host_file waffle/spool/d_hub_ex.201)" ] ||
  fail "the Waffle job is still in the Waffle spool"

# ... and inside the emulator Ufgate's spool shows it and reads it back.
listing=$(tr -d '\r' <"$(host_file sync/ufgate.txt)")
for name in "20100 *X" "20100 *D"; do
  grep -q "^$name " <<<"$listing" || fail "DOS dir of the Ufgate spool lacks $name:"$'\n'"$listing"
done
cmp -s "$tmp/queued.d" "$(host_file sync/back.d)" ||
  fail "DOS read 20100.D back differently"
cmp -s "$ufgate_execute" "$(host_file sync/back.x)" ||
  fail "DOS read 20100.X back differently"

# The Ufgate job reached the Waffle spool, and a DOS dir there shows the
# command file and both companions under the names the programs print.
listing=$(tr -d '\r' <"$(host_file sync/waffle.txt)")
for name in "C_HUB_EX *N42" "N0042 *DAT" "N0042 *XQT"; do
  grep -q "^$name " <<<"$listing" || fail "DOS dir of the Waffle spool lacks $name:"$'\n'"$listing"
done
cmp -s "$tmp/queued.c" "$(host_file sync/command.txt)" ||
  fail "DOS typed C_HUB_EX.N42 differently from the queued N0042.C"

# Not a check of ours, a note for whoever reads the log: what a DOS dir
# showed before RESCAN.
if grep -q "^C_HUB_EX" <(tr -d '\r' <"$(host_file sync/before.txt)"); then
  echo "note: this DOSBox showed the delivered files without RESCAN"
else
  echo "note: without RESCAN this DOSBox's dir did not show the delivered files"
fi

if [ "$failed" -eq 0 ]; then
  echo "emulator round trip ok"
fi
exit "$failed"
