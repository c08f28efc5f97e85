#!/usr/bin/env bash
# What a user gets from "cmake --install" and from the Debian package:
# the three programs in bin/, their manual pages compressed in
# share/man/man1, the copyright file, the changelog and the README in
# share/doc/spoolbridge, the systemd units in lib/systemd/system, the
# services' environment file in /etc/default (PREFIX/etc/default for a
# prefix other than /usr, never this machine's /etc), nothing else; every
# directory rwxr-xr-x even when the package is built under a umask of 077;
# a package that lintian passes without an error or a warning, whose file
# in /etc is a conffile, that dpkg installs, and whose installed pushjobs
# runs. The build directory is left as it was: the package is made in a
# directory of its own.
# Usage: package_test.sh <build dir>
set -uo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/package-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
expected_files="etc/default/spoolbridge
usr/bin/doscmd
usr/bin/pulljobs
usr/bin/pushjobs
usr/lib/systemd/system/pulljobs.path
usr/lib/systemd/system/pulljobs.service
usr/lib/systemd/system/pulljobs.timer
usr/lib/systemd/system/pushjobs.path
usr/lib/systemd/system/pushjobs.service
usr/lib/systemd/system/pushjobs.timer
usr/share/doc/spoolbridge/README.md.gz
usr/share/doc/spoolbridge/changelog.gz
usr/share/doc/spoolbridge/copyright
usr/share/man/man1/doscmd.1.gz
usr/share/man/man1/pulljobs.1.gz
usr/share/man/man1/pushjobs.1.gz"

# Checks an installed tree: exactly the expected files, programs
# executable, manual pages, changelog and README as in the source tree,
# compressed without a name or a time stamp (gzip -n), and an environment
# file that sets nothing, which the services read only if it is there.
check_tree() {  # check_tree <what> <root>
  local what=$1 root=$2
  local found
  found=$(cd "$root" && find . -type f -not -path './var/lib/dpkg/*' | sed 's|^\./||' | LC_ALL=C sort)
  [ "$found" = "$expected_files" ] ||
    fail "$what holds:"$'\n'"$found"$'\n'"want:"$'\n'"$expected_files"
  local compressed
  for program in pushjobs pulljobs doscmd; do
    [ -x "$root/usr/bin/$program" ] || fail "$what: usr/bin/$program is not executable"
  done
  for compressed in man/pushjobs.1 man/pulljobs.1 man/doscmd.1 packaging/changelog README.md; do
    local installed=$root/usr/share/man/man1/$(basename "$compressed").gz
    case $compressed in
      packaging/changelog) installed=$root/usr/share/doc/spoolbridge/changelog.gz ;;
      README.md) installed=$root/usr/share/doc/spoolbridge/README.md.gz ;;
    esac
    cmp -s "$top/$compressed" <(gzip -dc "$installed" 2>/dev/null) ||
      fail "$what: $installed does not unpack to $compressed"
    # Bytes 4 to 7 of a gzip header are its time stamp, byte 3 its flags
    # (8: a file name follows).
    [ "$(od -An -tx1 -j3 -N5 "$installed" 2>/dev/null | tr -d ' ')" = 0000000000 ] ||
      fail "$what: $installed holds a name or a time stamp"
  done
  cmp -s "$top/packaging/copyright" "$root/usr/share/doc/spoolbridge/copyright" ||
    fail "$what: usr/share/doc/spoolbridge/copyright differs from packaging/copyright"
  check_environment_file "$what" "$root/etc/default/spoolbridge"
  # The services start the programs where this tree has them, and read
  # the environment file only if it is there (the "-"): a site that
  # removes it still has services that start.
  local service
  for program in pushjobs pulljobs; do
    service=$root/usr/lib/systemd/system/$program.service
    grep -q "^ExecStart=.* /usr/bin/$program\$" "$service" ||
      fail "$what: $program.service does not start /usr/bin/$program: $(grep ExecStart "$service")"
    grep -qx 'EnvironmentFile=-/etc/default/spoolbridge' "$service" ||
      fail "$what: $program.service does not read /etc/default/spoolbridge if it is there: $(grep EnvironmentFile "$service")"
  done
}

# The environment file as the source tree has it. Installing it must
# change nothing, so systemd (which passes over lines that begin with # or
# ;) finds no setting in it. Its examples, once a site takes the # away,
# set only variables the programs read.
check_environment_file() {  # check_environment_file <what> <file>
  local what=$1 file=$2
  cmp -s "$top/packaging/default-spoolbridge" "$file" ||
    fail "$what: $file differs from packaging/default-spoolbridge"
  local settings examples unknown
  settings=$(grep -v -e '^[#;]' -e '^[[:space:]]*$' "$file" 2>/dev/null)
  [ -z "$settings" ] || fail "$what: $file has lines that are no comment:"$'\n'"$settings"
  examples=$(sed -n 's/^#\([A-Za-z_][A-Za-z0-9_]*\)=.*/\1/p' "$file" 2>/dev/null)
  [ -n "$examples" ] || fail "$what: $file has no example setting"
  unknown=$(grep -v -x -e 'DOSDRIVE_[A-Z]' -e COMSPEC <<<"$examples")
  [ -z "$unknown" ] || fail "$what: $file sets variables the programs do not read: "$unknown
}

build_entries_before=$(ls -A "$build")

# 1. cmake --install, staged below DESTDIR.
if ! DESTDIR=$tmp/root cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
  fail "cmake --install failed:"$'\n'"$(cat "$tmp/install.log")"
else
  check_tree "cmake --install" "$tmp/root"
fi
# cmake --install and cpack both write the install manifest into the
# build directory, whatever the destination.
drop_manifest() {
  if ! grep -qx install_manifest.txt <<<"$build_entries_before"; then
    rm -f "$build/install_manifest.txt"
  fi
}
drop_manifest

# 2. cmake --install into a tree of its own, without DESTDIR: the same
# files below the prefix, the environment file in PREFIX/etc, and nothing
# written anywhere else (this machine's /etc least of all; the test runs as
# root, where nothing would stop it).
prefix=$tmp/prefix
if ! env -u DESTDIR cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  fail "cmake --install --prefix $prefix failed:"$'\n'"$(cat "$tmp/install.log")"
else
  found=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  want=$(sed 's|^usr/||' <<<"$expected_files" | LC_ALL=C sort)
  [ "$found" = "$want" ] ||
    fail "cmake --install --prefix $prefix holds:"$'\n'"$found"$'\n'"want:"$'\n'"$want"
  outside=$(grep -v -F "$prefix/" "$build/install_manifest.txt")
  [ -z "$outside" ] || fail "cmake --install --prefix $prefix wrote outside it:"$'\n'"$outside"
  check_environment_file "cmake --install --prefix $prefix" "$prefix/etc/default/spoolbridge"
fi
drop_manifest

# The manual pages send the reader to the documentation directory for the
# README's drop-ins: by a name the install puts there.
for page in pushjobs pulljobs; do
  named=$(tr '\n' ' ' <"$top/man/$page.1" |
    grep -o '\.B [^ ]* in \.BR\? /usr/share/doc/spoolbridge' | sed 's/^\.B \([^ ]*\) .*/\1/')
  [ -n "$named" ] || fail "man/$page.1 names no file in /usr/share/doc/spoolbridge"
  for name in $named; do
    grep -qx "usr/share/doc/spoolbridge/$name" <<<"$expected_files" ||
      fail "man/$page.1 names /usr/share/doc/spoolbridge/$name, which is not installed"
  done
done

# 3. The Debian package.
if ! command -v cpack >/dev/null || ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: the Debian package part needs cpack and dpkg-deb, which are not installed"
  [ "$failed" -eq 0 ] || exit 1
  echo "cmake --install ok"
  exit 77
fi

# A builder whose umask keeps everything private: the package's
# directories must still be rwxr-xr-x.
if ! (cd "$tmp" && umask 077 && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg") \
  >"$tmp/cpack.log" 2>&1; then
  fail "cpack -G DEB failed:"$'\n'"$(cat "$tmp/cpack.log")"
  drop_manifest
  exit 1
fi
drop_manifest
debs=("$tmp"/pkg/spoolbridge_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "want one spoolbridge_*.deb, cpack made: $(ls "$tmp/pkg")"
  exit 1
fi
deb=${debs[0]}

listing=$(dpkg-deb -c "$deb")
while read -r file; do
  grep -q " \./$file\$" <<<"$listing" || fail "dpkg-deb -c does not list $file"
done <<<"$expected_files"
private=$(grep '^d' <<<"$listing" | grep -v '^drwxr-xr-x ')
[ -z "$private" ] || fail "directories in the package that are not rwxr-xr-x:"$'\n'"$private"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = spoolbridge ] || fail "Package: $(field Package)"
[ -z "$version" ] || [ "$(field Version)" = "$version" ] ||
  fail "Version: $(field Version), want $version"
[ "$(field Section)" = mail ] || fail "Section: $(field Section)"
[ "$(field Maintainer)" = "spoolbridge developers <spoolbridge@example.org>" ] ||
  fail "Maintainer: $(field Maintainer)"
[ -n "$(field Description)" ] || fail "no Description"
# Every shared library the programs load must come from a package the
# package depends on.
depends=$(field Depends)
libraries=libc6
if command -v readelf >/dev/null &&
  readelf -d "$build/pushjobs" | grep -q 'NEEDED.*libstdc++'; then
  libraries="libc6 libstdc++6"
fi
for library in $libraries; do
  grep -q "$library" <<<"$depends" || fail "Depends ($depends) lacks $library"
done

# dpkg keeps a site's changes to a file in /etc across upgrades only if
# the package lists it as a conffile: every file it has there is one.
conffiles=$(dpkg-deb -I "$deb" conffiles 2>&1)
want_conffiles=$(grep '^etc/' <<<"$expected_files" | sed 's|^|/|')
[ "$conffiles" = "$want_conffiles" ] ||
  fail "the package's conffiles:"$'\n'"$conffiles"$'\n'"want:"$'\n'"$want_conffiles"

dpkg -x "$deb" "$tmp/unpacked" || fail "dpkg -x failed"
check_tree "the package" "$tmp/unpacked"
for program in pushjobs pulljobs; do
  out=$(cd "$tmp" && "$tmp/unpacked/usr/bin/$program" --version </dev/null)
  status=$?
  [ "$status" -eq 0 ] || fail "installed $program --version: exit status $status"
  [ -z "$version" ] || grep -qF "$version" <<<"$out" ||
    fail "installed $program --version shows '$out', want version $version"
done

# lintian, every tag from warning up, none allowed. It refuses to run as
# root unless told it may.
if command -v lintian >/dev/null; then
  tags=$(lintian --allow-root --tag-display-limit 0 --fail-on none \
    --display-level '>=warning' "$deb" 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "lintian could not check the package (status $status):"$'\n'"$tags"
  [ -z "$(grep -E '^[EW]: ' <<<"$tags")" ] || fail "lintian reports:"$'\n'"$tags"
else
  skipped="lintian is not installed"
fi

# dpkg installs it: into a root of its own, with a dpkg database of its
# own, so that the test does not install the package on this machine.
# (The root has no libc6, so the dependencies are not checked there.)
if command -v dpkg >/dev/null; then
  db=$tmp/dpkg-root/var/lib/dpkg
  mkdir -p "$db/info" "$db/updates" && touch "$db/status" "$db/available"
  if ! dpkg --root="$tmp/dpkg-root" --force-depends --force-script-chrootless \
    --force-not-root -i "$deb" >"$tmp/dpkg.log" 2>&1; then
    fail "dpkg -i failed:"$'\n'"$(cat "$tmp/dpkg.log")"
  fi
  [ "$(dpkg --root="$tmp/dpkg-root" -s spoolbridge 2>/dev/null | sed -n 's/^Status: //p')" = \
    "install ok installed" ] || fail "dpkg does not list spoolbridge as installed"
  dpkg --root="$tmp/dpkg-root" -s spoolbridge 2>/dev/null | sed -n '/^Conffiles:/,/^[^ ]/p' |
    grep -q '^ /etc/default/spoolbridge ' ||
    fail "dpkg does not hold /etc/default/spoolbridge as a conffile of spoolbridge"
  check_tree "the package installed by dpkg" "$tmp/dpkg-root"
fi

build_entries_after=$(ls -A "$build")
[ "$build_entries_after" = "$build_entries_before" ] ||
  fail "the build directory changed:"$'\n'"$(diff <(echo "$build_entries_before") <(echo "$build_entries_after"))"

if [ "$failed" -eq 0 ] && [ -n "${skipped:-}" ]; then
  echo "SKIP: $skipped; everything else ok"
  exit 77
fi
if [ "$failed" -eq 0 ]; then
  echo "install and package ok"
fi
exit "$failed"
