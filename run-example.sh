#!/usr/bin/env bash
# The main job on the bundled example: builds the programs, copies
# examples/drive_c to a fresh directory (the committed files are never
# touched), runs pushjobs and pulljobs there with drive C mapped to the
# copy, and shows what moved.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq cmake g++
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSPOOLBRIDGE_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/spoolbridge-example-XXXXXX")
cp -r examples/drive_c "$work/"
export DOSDRIVE_C=$work/drive_c
show() {
  echo "--- Waffle spool (C:\\WAFFLE\\SPOOL):"; ls -l "$DOSDRIVE_C/waffle/spool"
  echo "--- Ufgate spool (C:\\UFGATE\\SPOOL):"; ls -l "$DOSDRIVE_C/ufgate/spool"
}
echo "Example tree: $work/drive_c"
show
cd "$DOSDRIVE_C/waffle"
status=0
echo "=== pushjobs"
"$top/build/pushjobs" </dev/null | tr -d '\r' || status=$?
echo "=== pulljobs"
"$top/build/pulljobs" </dev/null | tr -d '\r' || status=$?
show
exit "$status"
