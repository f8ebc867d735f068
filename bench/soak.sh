#!/usr/bin/env bash
# Long playback with a seek every 5 s and a channel change every 30 s,
# printing RSS, threads and descriptors every minute (not part of the test
# command). Usage:
#   bench/soak.sh [minutes, default 60] [extra soak_driver flags...]
# e.g. bench/soak.sh 10 --lifecycles 30, or --change-every 0 for no changes.
# Goal: RSS growth under 5 MB and no thread or descriptor growth after warm-up.
# Exits non-zero when a channel change failed.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}
shift || true
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 4 --target soak_driver >/dev/null
export ORVEX_LOG_LEVEL="${ORVEX_LOG_LEVEL:-error}"
# Later flags win, so the caller's override these defaults.
exec build/bench/soak_driver --minutes "$minutes" --seek-every 5 --change-every 30 "$@"
