#!/usr/bin/env bash
# Sets everything up, builds the release program and runs it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
build=${NB_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNB_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target nimbrel
exec "$build/libs/nbSvr/nimbrel" "$@"
