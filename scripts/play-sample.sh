#!/usr/bin/env bash
# Builds the command-line player and plays the bundled sample stream.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target orvex-play
exec build/tools/orvex-play "$@"
