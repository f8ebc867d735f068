#!/usr/bin/env bash
# Installs the dependencies, then builds and runs every test: the full suite
# (unit + integration) in build/ and again under
# AddressSanitizer+UndefinedBehaviorSanitizer (build-asan/), the unit tests
# and the API stress suite under ThreadSanitizer (build-tsan/), and a few
# seconds of every fuzz target. Fails on any failure or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
build() {  # dir, extra cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build
build build-asan -DORVEX_SANITIZE=address -DORVEX_BUILD_BENCH=OFF
# TSan on real decoders is only as good as its suppressions of their
# internals: the tree runs the unit suites, the API stress suite and the
# live engine suite (refreshes racing seeks).
build build-tsan -DORVEX_SANITIZE=thread -DORVEX_BUILD_BENCH=OFF "-DORVEX_INTEGRATION_SUITES=stress;engine_live"
# Lock rules the compiler checks: the player library and the components it
# links, compiled by clang with its thread-safety analysis (nothing is run).
cmake -S . -B build-tsa -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror=thread-safety" >/dev/null
cmake --build build-tsa -j "$jobs" --target dashorvex_kanvi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
# GLib 2.74 hands GstBuffers out of its own slice allocator, which the
# sanitizers cannot see: a buffer freed on one thread and its memory reused
# on another reads as a race (TSan) or hides a use after free (ASan).
export G_SLICE=always-malloc
export ORVEX_LOG_LEVEL="${ORVEX_LOG_LEVEL:-warning}"

status=0
echo "== unit tests"
(cd build && ctest --output-on-failure -j "$jobs" -L unit) || status=1
echo "== integration tests"
(cd build && ctest --output-on-failure -j "$jobs" -L integration) || status=1
echo "== consumer test (installed prefix, find_package and pkg-config)"
bash scripts/consumer-test.sh build || status=1
echo "== unit and integration tests under ASan+UBSan"
(cd build-asan && ctest --output-on-failure -j "$jobs") || status=1
echo "== unit tests and the API stress suite under TSan"
(cd build-tsan && ctest --output-on-failure -j "$jobs") || status=1
echo "== fuzz smoke runs"
bash scripts/fuzz-smoke.sh 5 || status=1
exit $status
