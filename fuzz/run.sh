#!/usr/bin/env bash
# Long fuzzing runs. Usage: fuzz/run.sh [seconds per target, default 3600] [target...]
# (targets: the names in build-fuzz/fuzzers.txt; all when none is given).
# Each target grows its own working corpus in build-fuzz/corpus/<name>/,
# seeded from fuzz/corpus/<name>/; crashes land in build-fuzz/crash-<name>-*.
# Keep a found input as a regression seed by copying it into fuzz/corpus/<name>/.
# FUZZ_JOBS (default 1) runs that many processes per target in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
shift || true
dir=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DORVEX_BUILD_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j 4 >/dev/null

export G_SLICE=always-malloc
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
jobs=${FUZZ_JOBS:-1}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <"$dir/fuzzers.txt"
status=0
for name in "${targets[@]}"; do
  [ -n "$name" ] || continue
  mkdir -p "$dir/corpus/$name"
  echo "== fuzz $name for ${seconds}s ($jobs job(s))"
  "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -jobs="$jobs" -workers="$jobs" -artifact_prefix="$dir/crash-$name-" \
    "$dir/corpus/$name" "fuzz/corpus/$name" || status=1
done
exit $status
