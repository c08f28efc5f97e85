#!/usr/bin/env bash
# The systemd units as installed: staged below a DESTDIR with the prefix
# /usr, as the package has them, they name the installed programs in
# ExecStart= and pass systemd-analyze verify in that tree (which checks,
# among the rest, that ExecStart='s program is there). Another prefix
# gives ExecStart= lines of its own. The installed environment file's
# example for drive C, its # taken away, runs the services on the README's
# tree. Then the README's set-up is run as written, with /etc moved into
# the tree and systemctl working offline on it, and the units with the
# README's drop-ins still verify.
# Usage: systemd_units_test.sh <build dir>
set -uo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v systemd-analyze >/dev/null || ! command -v systemctl >/dev/null; then
  echo "SKIP: systemd-analyze and systemctl are not installed (run-tests.sh installs systemd)"
  exit 77
fi
if ! command -v flock >/dev/null; then
  echo "SKIP: flock (util-linux), which the services run the programs under, is not installed"
  exit 77
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/systemd-units-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
services="pushjobs.service pulljobs.service"
units="$services pushjobs.path pulljobs.path pushjobs.timer pulljobs.timer"

install_into() {  # install_into <destdir> <prefix>
  if ! DESTDIR=$1 cmake --install "$build" --prefix "$2" >"$tmp/install.log" 2>&1; then
    fail "cmake --install --prefix $2 failed:"$'\n'"$(cat "$tmp/install.log")"
    exit 1
  fi
}
# The install writes its manifest into the build directory; it was not
# there before and must not stay.
manifest_before=$(ls "$build/install_manifest.txt" 2>/dev/null)
root=$tmp/root
install_into "$root" /usr
unit_dir=$root/usr/lib/systemd/system
for unit in $units; do
  [ -f "$unit_dir/$unit" ] || fail "$unit is not installed in /usr/lib/systemd/system"
done
# ExecStart= runs the program under flock(1), which is systemd-analyze's
# "command"; the program is its last word.
lock_command="/usr/bin/flock -w 600 -E 75 /run/lock/spoolbridge.lock"
for program in pushjobs pulljobs; do
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit_dir/$program.service")
  [ "$exec_start" = "$lock_command /usr/bin/$program" ] ||
    fail "$program.service: ExecStart=$exec_start, want $lock_command /usr/bin/$program"
  [ -x "$root/usr/bin/$program" ] || fail "$program.service: /usr/bin/$program is not installed"
  for line in Type=oneshot EnvironmentFile=-/etc/default/spoolbridge "SuccessExitStatus=2 75"; do
    grep -qx "$line" "$unit_dir/$program.service" || fail "$program.service lacks $line"
  done
  grep -qx "Unit=$program.service" "$unit_dir/$program.path" || fail "$program.path does not start $program.service"
  grep -qx "Unit=$program.service" "$unit_dir/$program.timer" || fail "$program.timer does not start $program.service"
done
grep -qx "PathChanged=/srv/dos/c/waffle/spool" "$unit_dir/pushjobs.path" ||
  fail "pushjobs.path does not watch the Waffle spool"
grep -qx "PathChanged=/srv/dos/c/ufgate/spool" "$unit_dir/pulljobs.path" ||
  fail "pulljobs.path does not watch the Ufgate spool"

# The units' dependencies (sysinit.target, paths.target, ...) are systemd's
# own: verify finds them in the tree's /lib/systemd/system, copied from this
# host, apart from the directory the install filled.
# flock is util-linux's, which every Debian system has: the tree gets the
# host's.
mkdir -p "$root/lib/systemd/system"
cp /usr/lib/systemd/system/*.target /usr/lib/systemd/system/*.slice "$root/lib/systemd/system/" 2>/dev/null
cp "$(command -v flock)" "$root/usr/bin/flock"
verify() {  # verify <what>
  local out
  out=$(cd "$root" && systemd-analyze verify --root="$root" --man=no $units 2>&1)
  local status=$?
  [ "$status" -eq 0 ] && [ -z "$out" ] ||
    fail "systemd-analyze verify ($1): exit status $status:"$'\n'"$out"
}
verify "as installed"

other=$tmp/other
install_into "$other" /opt/spoolbridge
for program in pushjobs pulljobs; do
  exec_start=$(sed -n 's/^ExecStart=//p' "$other/opt/spoolbridge/lib/systemd/system/$program.service")
  [ "$exec_start" = "$lock_command /opt/spoolbridge/bin/$program" ] ||
    fail "installed with --prefix /opt/spoolbridge, $program.service has ExecStart=$exec_start"
done
[ -n "$manifest_before" ] || rm -f "$build/install_manifest.txt"

# readme_block <marker>: the indented lines between "<!-- marker" and the
# next "<!-- end -->" in the README, without their indentation.
readme_block() {
  sed -n "/^<!-- $1/,/^<!-- end -->/p" "$top/README.md" | sed -n 's/^    //p'
}
# Runs README lines as written, but with /etc inside the tree, sudo doing
# nothing more than run, and systemctl on the tree offline (there is no
# running systemd to reload or start). The lines run as a script of their
# own, so that the first one that fails stops them.
mkdir -p "$root/etc/default" "$root/etc/systemd/system"
run_readme() {  # run_readme <marker>
  local block
  block=$(readme_block "$1")
  [ -n "$block" ] || { fail "the README has no '$1' lines"; return; }
  cat >"$tmp/readme.sh" <<EOF
sudo() { "\$@"; }
systemctl() {
  case \$1 in
    daemon-reload | restart) ;;
    enable)
      shift
      [ "\$1" != --now ] || shift
      command systemctl --root="$root" enable "\$@" 2>/dev/null
      ;;
    *) echo "unexpected: systemctl \$*" >&2; return 1 ;;
  esac
}
$(sed "s|/etc/|$root/etc/|g" <<<"$block")
EOF
  bash -e "$tmp/readme.sh" >"$tmp/readme.log" 2>&1 ||
    fail "the README's '$1' lines failed:"$'\n'"$(cat "$tmp/readme.log")"
}

# What systemd would run after the README's lines: each service's last
# WorkingDirectory=, EnvironmentFile=, ExecStart= and StandardOutput= over
# the unit and its drop-ins, on a copy of the bundled example at the drive
# C those lines name. There is no systemd here and no user bbs: the
# command runs as this user, in that directory, with that environment and
# nothing else, as the service would. As systemd does, the environment
# file's lines that begin with # or ; and its empty lines are passed over,
# and a file named with a "-" before it is read only if it is there.
setting() {  # setting <service> <key>: its last value
  cat "$unit_dir/$1" "$root/etc/systemd/system/$1.d/"*.conf 2>/dev/null |
    sed -n "s/^$2=//p" | tail -1
}
run_services() {  # run_services <drive C as the README names it> <what>
  local drive=$1 what=$2 service
  relocate() {
    sed -e "s|$drive|$tmp/c|g" -e "s|/run/lock/|$tmp/|g" -e "s|/var/log/|$tmp/|g" \
      -e "s# /usr/bin/\(pushjobs\|pulljobs\)\$# $root/usr/bin/\1#"
  }
  rm -rf "$tmp/c" "$tmp/spoolbridge.log" && cp -r "$top/examples/drive_c" "$tmp/c"
  for service in $services; do
    local dir env_setting env_file command log status
    dir=$(setting "$service" WorkingDirectory | relocate)
    env_setting=$(setting "$service" EnvironmentFile)
    env_file=$root${env_setting#-}
    [ -f "$env_file" ] || [ "$env_setting" != "${env_setting#-}" ] ||
      fail "$service ($what): EnvironmentFile=$env_setting is missing, and systemd would not start it"
    command=$(setting "$service" ExecStart | relocate)
    log=$(setting "$service" StandardOutput | relocate)
    [ "${log#append:}" != "$log" ] || fail "$service ($what): StandardOutput=$log, want append:FILE"
    # shellcheck disable=SC2046,SC2086 # the file's lines and the command's words
    (cd "$dir" && env -i $(grep -v -e '^[#;]' -e '^[[:space:]]*$' "$env_file" 2>/dev/null | relocate) $command) </dev/null \
      >>"${log#append:}" 2>"$tmp/stderr"
    status=$?
    [ "$status" -eq 0 ] ||
      fail "$service ($what): exit status $status:"$'\n'"$(cat "$tmp/stderr")"$'\n'"$(tr -d '\r' <"${log#append:}" | tail -5)"
  done
  [ -f "$tmp/c/ufgate/spool/10100.X" ] && [ -f "$tmp/c/waffle/spool/C_HUB_EX.N42" ] ||
    fail "the services ($what) did not move the example's jobs: $(cd "$tmp/c" && find . -type f | sort | tr '\n' ' ')"
  grep -q '^Get c:\\ufgate\\spool\\N0042.C' <(tr -d '\r' <"$tmp/spoolbridge.log" 2>/dev/null) ||
    fail "the services' log ($what) does not show pulljobs' run"
}

# The installed environment file, with the # taken off its example for
# drive C and nothing else, is all the units need for the README's tree:
# what stays in it is comments.
env_file=$root/etc/default/spoolbridge
if [ -f "$env_file" ]; then
  sed 's|^#DOSDRIVE_C=/srv/dos/c$|DOSDRIVE_C=/srv/dos/c|' "$env_file" >"$tmp/default" &&
    cp "$tmp/default" "$env_file"
  grep -qx DOSDRIVE_C=/srv/dos/c "$env_file" ||
    fail "the installed /etc/default/spoolbridge has no example #DOSDRIVE_C=/srv/dos/c"
  run_services /srv/dos/c "the installed environment file's example"
else
  fail "the install with the prefix /usr put no /etc/default/spoolbridge in the tree"
fi

run_readme "systemd set-up"
[ "$(cat "$root/etc/default/spoolbridge" 2>/dev/null)" = DOSDRIVE_C=/srv/dos/c ] ||
  fail "/etc/default/spoolbridge does not set DOSDRIVE_C"
for service in $services; do
  grep -qx "User=bbs" "$root/etc/systemd/system/$service.d/site.conf" 2>/dev/null ||
    fail "no drop-in names the user for $service"
done
for program in pushjobs pulljobs; do
  [ -L "$root/etc/systemd/system/paths.target.wants/$program.path" ] ||
    fail "$program.path was not enabled"
  [ -L "$root/etc/systemd/system/timers.target.wants/$program.timer" ] ||
    fail "$program.timer was not enabled"
done
verify "with the README's set-up"
run_services /srv/dos/c "the README's set-up"

# The lines for another tree stand on their own: a fresh /etc for them.
rm -rf "$root/etc" && mkdir -p "$root/etc/default" "$root/etc/systemd/system"
run_readme "systemd other tree"
for program in pushjobs pulljobs; do
  grep -qx "PathChanged=" "$root/etc/systemd/system/$program.path.d/site.conf" 2>/dev/null ||
    fail "$program.path's drop-in does not drop the unit's own path first"
done
grep -qx "WorkingDirectory=/home/bbs/dosc/waffle" "$root/etc/systemd/system/pushjobs.service.d/site.conf" ||
  fail "the drop-in for another tree does not set WorkingDirectory="
verify "with the README's drop-ins for another tree"
run_services /home/bbs/dosc "the README's drop-ins for another tree"

if [ "$failed" -eq 0 ]; then
  echo "systemd units ok"
fi
exit "$failed"
