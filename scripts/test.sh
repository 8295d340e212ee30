#!/usr/bin/env bash
# Sets everything up, builds every library and test under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs all tests (unit tests and fuzz-corpus replays) with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
jobs=${NB_JOBS:-$(nproc)}
build=${NB_BUILD_DIR:-build/test}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DNB_SANITIZE=ON -DNB_WERROR=ON -DNB_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure "$@"
