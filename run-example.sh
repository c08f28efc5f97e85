#!/usr/bin/env bash
# The main job on the bundled example: builds the programs in
# build-example/ (a build directory of its own, without the tests, so that
# the test command's build is never touched), copies examples/drive_c to
# build-example/drive_c (the committed files are never touched, and
# nothing is left outside the clone), runs pushjobs and pulljobs there with
# drive C mapped to the copy, and shows what moved and each program's exit
# status.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
build=$top/build-example
if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null; then
  root=()
  [ "$(id -u)" -eq 0 ] || ! command -v sudo >/dev/null || root=(sudo)
  "${root[@]}" apt-get update -qq
  "${root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq cmake g++
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DSPOOLBRIDGE_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# A fresh copy on every run: the previous run's moved jobs are gone.
rm -rf "$build/drive_c"
cp -r examples/drive_c "$build/"
export DOSDRIVE_C=$build/drive_c
show() {
  echo "--- Waffle spool (C:\\WAFFLE\\SPOOL):"; ls -l "$DOSDRIVE_C/waffle/spool"
  echo "--- Ufgate spool (C:\\UFGATE\\SPOOL):"; ls -l "$DOSDRIVE_C/ufgate/spool"
}
echo "Example tree (a copy of examples/drive_c, made anew on every run): $DOSDRIVE_C"
show
cd "$DOSDRIVE_C/waffle"
statuses=()
for program in pushjobs pulljobs; do
  echo "=== $program"
  status=0
  "$build/$program" </dev/null | tr -d '\r' || status=$?
  echo "=== $program exit status: $status"
  statuses+=("$status")
done
show
# The first program that did not end with 0 gives the status.
for status in "${statuses[@]}"; do
  [ "$status" -eq 0 ] || exit "$status"
done
exit 0
