#!/usr/bin/env bash
# Times pushjobs and pulljobs against the reference on fresh spool trees, on
# tmpfs and on the disk's file system, and checks every run's result before
# it reports a figure.
#
#   bench/run.sh [--quick] [--runs K] [--sizes "N1 N2 ..."] [--fs tmpfs|disk|both]
#                [--programs "pushjobs pulljobs"] [--reference-only]
#                [--build DIR] [--disk-dir DIR] [--results FILE] [--no-drive]
#                [--guarded]
#
# Full run: N = 1,000, 10,000 and 20,000 jobs, 9 runs of each program and of
# the reference (alternating which goes first), both file systems.
# --quick: N = 200, 3 runs, tmpfs only (the CI smoke check; no time is
# judged). --no-drive: the spool values in convert.ctl are written without
# their drive letter ("spool Waffle \waffle\"). --guarded: the reference
# also makes, by direct calls, the checks that keep a live spool safe (the
# spools watched and their reports read, each spool's path confirmed once a
# job, each source looked at and leased, the log written before each job's
# first change): the ratio is then the programs' own cost. Where strace is
# installed, one more run of each program and of the reference at the
# smallest size counts their fsyncs, to report whether the program flushes
# files and directories as often as the reference. Exit status: 0 when every run left
# the expected tree, 1 when one did not (the tree is kept and named), 2 on a
# usage or set-up problem.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
runs=9
sizes="1000 10000 20000"
filesystems="tmpfs disk"
programs="pushjobs pulljobs"
reference_only=0
build=""
disk_dir=""
results=""
no_drive=0
guarded=0

usage() {
  awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --quick) runs=3; sizes=200; filesystems=tmpfs ;;
    --runs) runs=$2; shift ;;
    --sizes) sizes=$2; shift ;;
    --fs) case $2 in both) filesystems="tmpfs disk" ;; tmpfs|disk) filesystems=$2 ;; *) usage ;; esac; shift ;;
    --programs) programs=$2; shift ;;
    --reference-only) reference_only=1 ;;
    --build) build=$2; shift ;;
    --disk-dir) disk_dir=$2; shift ;;
    --results) results=$2; shift ;;
    --no-drive) no_drive=1 ;;
    --guarded) guarded=1 ;;
    *) usage ;;
  esac
  shift
done

if [ -z "$build" ]; then
  build=$top/build
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
fi
build=$(cd "$build" && pwd)
for tool in make_tree reference time_run; do
  [ -x "$build/bench/$tool" ] || { echo "run.sh: $build/bench/$tool is not built" >&2; exit 2; }
done
if [ "$reference_only" = 0 ]; then
  for p in $programs; do
    [ -x "$build/$p" ] || { echo "run.sh: $build/$p is not built (--reference-only times the reference alone)" >&2; exit 2; }
  done
fi
[ -n "$results" ] || results=$build/bench-results.txt
: >"$results"

# Where the trees go: tmpfs, and a directory on the disk's file system.
fs_root() {
  case $1 in
    tmpfs) echo /dev/shm ;;
    disk)
      if [ -n "$disk_dir" ]; then echo "$disk_dir"
      elif [ -n "${TMPDIR:-}" ] && [ "$(stat -f -c %T "$TMPDIR")" != tmpfs ]; then echo "$TMPDIR"
      else echo /var/tmp
      fi ;;
  esac
}

say() { echo "$*" | tee -a "$results"; }

cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //' || true)
say "machine: ${cpu:-unknown CPU}, $(nproc) CPUs, $(awk '/MemTotal/ {printf "%.0f GB", $2/1048576}' /proc/meminfo) RAM, Linux $(uname -r)"
reference_mode=""
[ "$guarded" = 1 ] && reference_mode=--guarded
say "runs: $runs per program and size; sizes: $sizes; spool values $([ "$no_drive" = 1 ] && echo "without" || echo "with") a drive letter; the reference $([ "$guarded" = 1 ] && echo "with" || echo "without") the live-spool checks"

# One timed run on a fresh tree: prints "wall_s maxrss_kb" or fails.
# $1 tree root, $2 program (pushjobs, pulljobs, reference-push, ...), $3 N, $4 seed
timed_run() {
  local root=$1 who=$2 n=$3 seed=$4 kind cmd line status
  case $who in
    pushjobs|reference-push) kind=push ;;
    pulljobs|reference-pull) kind=pull ;;
  esac
  case $who in
    reference-*) cmd=("$build/bench/reference" "$kind" ${reference_mode}) ;;
    *) cmd=("$build/$who") ;;
  esac
  local tree=$root/tree
  rm -rf "$tree"
  "$build/bench/make_tree" --seed "$seed" --jobs "$n" --program "$kind" "$tree" >/dev/null
  if [ "$no_drive" = 1 ]; then
    sed -i 's/^\(spool [A-Za-z]*\) [A-Za-z]:/\1 /' "$tree/work/convert.ctl"
  fi
  line=$("$build/bench/time_run" --cwd "$tree/work" --out "$root/stdout.txt" \
    --env "DOSDRIVE_C=$tree" -- "${cmd[@]}")
  status=${line##*status=}
  if [ "$status" != 0 ] ||
     ! "$build/bench/make_tree" --check --seed "$seed" --jobs "$n" --program "$kind" "$tree" >/dev/null 2>"$root/check.txt"; then
    {
      echo "run.sh: $who, N=$n, seed $seed: exit status $status; the result is wrong:"
      cat "$root/check.txt"
      echo "tree kept in $tree, standard output in $root/stdout.txt"
    } >&2
    exit 1
  fi
  rm -rf "$tree"
  local wall=${line#wall_s=}; wall=${wall%% *}
  local rss=${line#*maxrss_kb=}; rss=${rss%% *}
  echo "$wall $rss"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -1; }

for fs in $filesystems; do
  base=$(fs_root "$fs")
  root=$(mktemp -d "$base/spoolbridge-bench.XXXXXX")
  say ""
  fstype=$(findmnt -no FSTYPE -T "$root" 2>/dev/null | head -1)
  [ -n "$fstype" ] || fstype=$(stat -f -c %T "$root")
  say "== $fs: $root ($fstype on $(df -P "$root" | awk 'NR == 2 { print $1 }'))"
  for p in $programs; do
    kind=${p%jobs}
    ref=reference-$kind
    whos="$p $ref"
    [ "$reference_only" = 1 ] && whos=$ref
    declare -A med=() rss=()
    for n in $sizes; do
      for who in $whos; do : >"$root/$who.$n"; done
      for r in $(seq 1 "$runs"); do
        order=$whos
        # Alternate which goes first, so neither always runs on a cooler cache.
        if [ $((r % 2)) = 0 ] && [ "$reference_only" = 0 ]; then order="$ref $p"; fi
        for who in $order; do
          timed_run "$root" "$who" "$n" "$((n * 100 + r))" >>"$root/$who.$n"
        done
      done
      for who in $whos; do
        med[$who.$n]=$(cut -d' ' -f1 "$root/$who.$n" | median)
        rss[$who.$n]=$(cut -d' ' -f2 "$root/$who.$n" | maximum)
        say "raw $fs $who N=$n wall_s: $(cut -d' ' -f1 "$root/$who.$n" | tr '\n' ' ')"
      done
    done
    say ""
    say "$p on $fs (median of $runs runs; peak RSS is the highest of the runs)"
    say "$(printf '%8s %-16s %10s %12s %8s %10s' N who 'median ms' 'us per job' ratio 'peak KB')"
    for n in $sizes; do
      for who in $whos; do
        t=${med[$who.$n]}
        ratio=$(awk -v a="$t" -v b="${med[$ref.$n]}" 'BEGIN { printf "%.2f", a / b }')
        say "$(printf '%8s %-16s %10.1f %12.1f %8s %10s' "$n" "$who" \
          "$(awk -v t="$t" 'BEGIN { print t * 1000 }')" \
          "$(awk -v t="$t" -v n="$n" 'BEGIN { print t * 1e6 / n }')" "$ratio" "${rss[$who.$n]}")"
      done
    done
    # Scaling: time at the largest size over time at the one before it.
    set -- $sizes
    if [ $# -ge 2 ]; then
      big=${!#}; prev=$(echo "$sizes" | awk '{ print $(NF - 1) }')
      for who in $whos; do
        say "$(printf 'scaling %s time(%s)/time(%s) = %s' "$who" "$big" "$prev" \
          "$(awk -v a="${med[$who.$big]}" -v b="${med[$who.$prev]}" 'BEGIN { printf "%.2f", a / b }')")"
      done
    fi
    # The targets, reported and never asserted: within 1.5 times the
    # reference at 10,000 jobs and more, scaling no worse than the
    # reference's own + 0.2, and peak memory under 16 MB and not growing.
    if [ "$reference_only" = 0 ]; then
      set -- $sizes
      first=$1; last=${!#}
      for n in $sizes; do
        [ "$n" -ge 10000 ] || continue
        say "target $p N=$n time <= 1.5 x reference: $(awk -v a="${med[$p.$n]}" -v b="${med[$ref.$n]}" 'BEGIN { print (a <= 1.5 * b ? "met" : "MISSED") }')"
      done
      if [ $# -ge 2 ]; then
        say "target $p scaling <= reference + 0.2: $(awk -v a="${med[$p.$big]}" -v b="${med[$p.$prev]}" -v c="${med[$ref.$big]}" -v d="${med[$ref.$prev]}" 'BEGIN { print (a / b <= c / d + 0.2 ? "met" : "MISSED") }')"
      fi
      say "target $p peak RSS < 16 MB and not growing with N: $(awk -v a="${rss[$p.$first]}" -v b="${rss[$p.$last]}" 'BEGIN { print (b < 16384 && b <= a * 1.1 + 256 ? "met" : "MISSED") }') (${rss[$p.$first]} KB at N=$first, ${rss[$p.$last]} KB at N=$last)"
    fi
    unset med rss
  done
  rm -rf "$root"
done

# The flushes: fsync calls per job, and how many of them were of a spool
# directory, for each program and its reference on one checked tree. The
# content check cannot see a missing flush; this count can.
flush_count() {
  local root=$1 who=$2 n=$3 kind=${2%jobs} cmd tree=$1/tree
  case $who in
    reference-*) kind=${who#reference-}; cmd=("$build/bench/reference" "$kind" ${reference_mode}) ;;
    *) cmd=("$build/$who") ;;
  esac
  rm -rf "$tree"
  "$build/bench/make_tree" --seed 1 --jobs "$n" --program "$kind" "$tree" >/dev/null
  (cd "$tree/work" && env -i PATH=/usr/bin:/bin DOSDRIVE_C="$tree" \
    strace -f -qq -y -o "$root/flush.txt" -e trace=fsync,fdatasync,syncfs,sync_file_range \
    "${cmd[@]}" </dev/null >"$root/stdout.txt") || true
  "$build/bench/make_tree" --check --seed 1 --jobs "$n" --program "$kind" "$tree" >/dev/null ||
    { echo "run.sh: $who under strace left a wrong tree ($tree)" >&2; exit 1; }
  local all dirs
  all=$(grep -c -E '^[0-9]+ +(fsync|fdatasync|syncfs|sync_file_range)\(' "$root/flush.txt" || true)
  dirs=$(grep -c -E "\(<?[0-9]+<$tree/(waffle|ufgate)/?>" "$root/flush.txt" || true)
  rm -rf "$tree"
  awk -v a="$all" -v d="$dirs" -v n="$n" 'BEGIN { printf "%.2f %.2f", a / n, d / n }'
}
if [ "$reference_only" = 0 ] && command -v strace >/dev/null; then
  set -- $sizes
  n=$1
  root=$(mktemp -d "$(fs_root "${filesystems%% *}")/spoolbridge-flush.XXXXXX")
  say ""
  say "flushes per job at N=$n (fsync calls, of them of a spool directory):"
  for p in $programs; do
    read -r pa pd <<<"$(flush_count "$root" "$p" "$n")"
    read -r ra rd <<<"$(flush_count "$root" "reference-${p%jobs}" "$n")"
    verdict=same
    [ "$pa" = "$ra" ] && [ "$pd" = "$rd" ] || verdict=DIFFERENT
    say "  $p $pa ($pd of directories), reference $ra ($rd of directories): $verdict"
  done
  rm -rf "$root"
fi
say ""
say "all runs left the expected trees; figures in $results"
