#!/usr/bin/env bash
# Long playback with a seek every 5 s, printing RSS, threads and descriptors
# every minute (not part of the test command). Usage:
#   bench/soak.sh [minutes, default 60] [extra soak_driver flags...]
# e.g. bench/soak.sh 10 --lifecycles 30
# Goal: RSS growth under 5 MB and no thread or descriptor growth after warm-up.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}
shift || true
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 4 --target soak_driver >/dev/null
export ORVEX_LOG_LEVEL="${ORVEX_LOG_LEVEL:-error}"
exec build/bench/soak_driver --minutes "$minutes" "$@"
