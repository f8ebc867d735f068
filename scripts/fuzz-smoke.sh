#!/usr/bin/env bash
# Builds the fuzz targets (clang tree build-fuzz/) and runs each for a few
# seconds from its committed seed corpus. Fails on any crash, leak, sanitizer
# report or timeout. Usage: scripts/fuzz-smoke.sh [seconds per target, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
dir=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DORVEX_BUILD_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)"

export G_SLICE=always-malloc
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
status=0
while read -r name; do
  [ -n "$name" ] || continue
  # New inputs go to a scratch folder: the committed corpus stays as it is.
  scratch=$(mktemp -d)
  log="$dir/fuzz_$name.log"
  echo "== fuzz $name (${seconds}s)"
  if ! timeout $((seconds + 60)) "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$dir/crash-$name-" \
      "$scratch" "fuzz/corpus/$name" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz $name FAILED (input kept under $dir/crash-$name-*)"
    status=1
  else
    grep -E "^Done|#[0-9]+.*DONE" "$log" | tail -n 1 || true
  fi
  rm -rf "$scratch"
done <"$dir/fuzzers.txt"
exit $status
