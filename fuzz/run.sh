#!/usr/bin/env bash
# Builds the fuzz targets (clang 16, libFuzzer, AddressSanitizer +
# UndefinedBehaviorSanitizer) in their own build folder and runs each one
# for a while, a few at a time. The corpus of each target grows in the
# build folder from run to run, seeded from fuzz/seeds and the real
# fixtures under tests/. A crash, leak, hang or failed invariant stops that
# target, keeps the input under <build>/fuzz-run/<target>/artifacts and
# makes this script fail.
#
# usage: fuzz/run.sh [-n] [-t SECONDS] [-j PARALLEL] [-b BUILD_DIR] [TARGET...]
#   -n  build the targets only
#   -t  seconds per target (default 60)
#   -j  targets at a time (default: the number of processors)
#   -b  build folder (default build-fuzz)
# Replay one input: <build>/fuzz/<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=60
parallel=$(nproc)
build=build-fuzz
build_only=0
while getopts "nt:j:b:" opt; do
  case $opt in
    n) build_only=1 ;;
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    b) build=$OPTARG ;;
    *) sed -n '2,15p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

# clang 16 is the first Debian clang that compiles libstdc++ 12's <expected>;
# its libFuzzer and sanitizer runtimes come in libclang-rt-16-dev.
need=()
for p in clang-16 libclang-rt-16-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "== installing ${need[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
    install -y --no-install-recommends "${need[@]}" >/dev/null
fi
PATHVIGIL_SETUP_BUILD_ONLY=1 bash scripts/setup

echo "== building the fuzz targets in $build"
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPATHVIGIL_FUZZ=ON -DPATHVIGIL_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets >/dev/null
[ "$build_only" -eq 0 ] || exit 0

if [ $# -eq 0 ]; then
  set -- $(cd "$build/fuzz" && ls -- *_fuzz)
fi

# Seeds beyond fuzz/seeds/<target>: the real files the program reads.
fixture_seeds() {
  case $1 in
    buttrc_fuzz) ls tests/fixtures/buttrc-* ;;
    nowplaying_fuzz) ls tests/fixtures/nowplaying-*.json ;;
    utf8_fuzz | html_escape_fuzz | csv_field_fuzz) ls tests/fixtures/nowplaying-station.json ;;
  esac
}
dict_for() {
  case $1 in
    duration_fuzz) echo fuzz/duration.dict ;;
    cmdline_fuzz) echo fuzz/cmdline.dict ;;
    nowplaying_fuzz | upload_answer_fuzz | upload_request_fuzz | bound_call_fuzz) echo fuzz/json.dict ;;
  esac
}

run_one() {
  local t=$1 work=$build/fuzz-run/$1
  mkdir -p "$work/corpus" "$work/artifacts"
  local f
  for f in fuzz/seeds/"$t"/* $(fixture_seeds "$t"); do
    [ -f "$f" ] && cp -n "$f" "$work/corpus/seed-$(basename "$f")"
  done
  local dict=() d
  d=$(dict_for "$t")
  [ -n "$d" ] && dict=("-dict=$root/$d")
  # -timeout: one input may take at most 25 s; -rss_limit_mb: 2.5 GB.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${dict[@]}" \
      "$work/corpus" >"$work/log" 2>&1
}

start=$(date +%s)
echo "== running ${#} targets for ${seconds} s each, ${parallel} at a time"
declare -A pids=()
failed=()
finish() {
  local t=$1 rc=$2 work=$build/fuzz-run/$1
  local execs speed cov
  # A target that fails at once has no figures yet: none is not an error.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1) || true
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -1) || true
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2) || true
  printf '%-20s %s  executions=%s  exec/s=%s  cov=%s  corpus=%s\n' "$t" \
    "$([ "$rc" -eq 0 ] && echo ok || echo FAILED)" "${execs:-?}" "${speed:-?}" "${cov:-?}" \
    "$(ls "$work/corpus" | wc -l)"
  if [ "$rc" -ne 0 ]; then
    failed+=("$t")
    grep -E 'ERROR|invariant failed|runtime error|SUMMARY|Test unit written' "$work/log" | head -20 | sed 's/^/    /'
    echo "    log: $work/log"
  fi
}
for t in "$@"; do
  if [ ! -x "$build/fuzz/$t" ]; then
    echo "no such fuzz target: $t" >&2
    exit 2
  fi
  while [ ${#pids[@]} -ge "$parallel" ]; do
    rc=0
    wait -n -p done_pid "${!pids[@]}" || rc=$?
    finish "${pids[$done_pid]}" "$rc"
    unset "pids[$done_pid]"
  done
  run_one "$t" &
  pids[$!]=$t
done
while [ ${#pids[@]} -gt 0 ]; do
  rc=0
  wait -n -p done_pid "${!pids[@]}" || rc=$?
  finish "${pids[$done_pid]}" "$rc"
  unset "pids[$done_pid]"
done
echo "== fuzzing took $(( $(date +%s) - start )) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]}" >&2
  exit 1
fi
