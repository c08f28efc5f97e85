#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what the tests need,
# runs the example command first (in its own build directory, as a user
# might before the tests), builds the programs with the tests turned on,
# runs every test, then builds and runs the suite a second time under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs the fuzzers.
# Whatever a build directory was configured with before, the tests are
# built, and ctest fails rather than pass on no tests.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v tmux >/dev/null || need+=(tmux)
command -v groff >/dev/null || need+=(groff)
command -v man >/dev/null || need+=(man-db)
command -v clang++ >/dev/null || need+=(clang)
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
  need+=(libclang-rt-14-dev)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
# For the emulator round trip, the package and the systemd units. A test
# whose tool cannot be had reports itself as skipped, so a failed install
# here is a warning, not the end of the run.
extra=()
command -v dosbox >/dev/null || extra+=(dosbox)
command -v lintian >/dev/null || extra+=(lintian)
command -v systemd-analyze >/dev/null || extra+=(systemd)
command -v dpkg-shlibdeps >/dev/null || extra+=(dpkg-dev)
command -v git >/dev/null || extra+=(git)
# For the runs on a case-insensitive disk (an exFAT image through FUSE) and
# on a FUSE mount without nameless files.
command -v mkfs.exfat >/dev/null || extra+=(exfatprogs)
command -v mount.exfat-fuse >/dev/null || extra+=(exfat-fuse)
command -v bindfs >/dev/null || extra+=(bindfs)
command -v losetup >/dev/null || extra+=(mount)
# As root, or through sudo where there is one.
as_root() {
  if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then
    sudo "$@"
  else
    "$@"
  fi
}
if [ ${#need[@]} -gt 0 ] || [ ${#extra[@]} -gt 0 ]; then
  as_root apt-get update -qq || echo "warning: apt-get update failed"
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
if [ ${#extra[@]} -gt 0 ]; then
  echo "installing: ${extra[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${extra[@]}" ||
    echo "warning: could not install ${extra[*]}; the tests that need them will be skipped"
fi

# The example command, as the README has it, before the tests in the same
# clone: it must leave nothing that keeps the tests below from running.
echo "=== ./run-example.sh"
./run-example.sh

build() {  # build <dir> <cmake options...>
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# ctest counts a test that exits 77 as skipped, not passed; the names of
# the skipped tests are gathered for the last line.
skipped=()
run_ctest() {  # run_ctest <build dir> [environment...]
  local dir=$1
  shift
  (cd "$dir" && env "$@" ctest --output-on-failure --no-tests=error -j "$jobs") |
    tee "$dir/ctest.log"
  local name
  while read -r name; do
    skipped+=("$name ($dir)")
  done < <(sed -n 's/^.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Skipped.*$/\1/p' "$dir/ctest.log")
}

build build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
run_ctest build

# The benchmark's tree maker is built here too: the race of two runs on
# 2,000 jobs needs it, under the sanitizers as well.
build build-asan -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DSPOOLBRIDGE_SANITIZE=ON
run_ctest build-asan ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

# The fuzz targets, briefly: clang, ASan and UBSan, each target on a copy
# of its seed corpus.
tests/fuzz/run_fuzzers.sh 30

if [ ${#skipped[@]} -gt 0 ]; then
  echo "all tests passed but ${#skipped[@]} skipped (a tool they need is missing): ${skipped[*]}"
else
  echo "all tests passed"
fi
