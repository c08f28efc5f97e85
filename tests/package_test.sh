#!/usr/bin/env bash
# What a user gets from "cmake --install" and from the Debian package:
# the three programs in bin/ and their manual pages in share/man/man1,
# nothing else, and a package whose installed pushjobs runs. The build
# directory is left as it was: the package is made in a directory of its
# own.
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
expected_files="usr/bin/doscmd
usr/bin/pulljobs
usr/bin/pushjobs
usr/share/man/man1/doscmd.1
usr/share/man/man1/pulljobs.1
usr/share/man/man1/pushjobs.1"

# Checks an installed tree: exactly the expected files, programs
# executable, manual pages as in the source tree.
check_tree() {  # check_tree <what> <root>
  local what=$1 root=$2
  local found
  found=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  [ "$found" = "$expected_files" ] ||
    fail "$what holds:"$'\n'"$found"$'\n'"want:"$'\n'"$expected_files"
  for program in pushjobs pulljobs doscmd; do
    [ -x "$root/usr/bin/$program" ] || fail "$what: usr/bin/$program is not executable"
    cmp -s "$top/man/$program.1" "$root/usr/share/man/man1/$program.1" ||
      fail "$what: usr/share/man/man1/$program.1 differs from man/$program.1"
  done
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

# 2. The Debian package.
if ! command -v cpack >/dev/null || ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: the Debian package part needs cpack and dpkg-deb, which are not installed"
  [ "$failed" -eq 0 ] && echo "cmake --install ok"
  exit "$failed"
fi

if ! (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg") \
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

dpkg -x "$deb" "$tmp/unpacked" || fail "dpkg -x failed"
check_tree "the package" "$tmp/unpacked"
for program in pushjobs pulljobs; do
  out=$(cd "$tmp" && "$tmp/unpacked/usr/bin/$program" --version </dev/null)
  status=$?
  [ "$status" -eq 0 ] || fail "installed $program --version: exit status $status"
  [ -z "$version" ] || grep -qF "$version" <<<"$out" ||
    fail "installed $program --version shows '$out', want version $version"
done

build_entries_after=$(ls -A "$build")
[ "$build_entries_after" = "$build_entries_before" ] ||
  fail "the build directory changed:"$'\n'"$(diff <(echo "$build_entries_before") <(echo "$build_entries_after"))"

if [ "$failed" -eq 0 ]; then
  echo "install and package ok"
fi
exit "$failed"
