#!/usr/bin/env bash
# Sets everything up, builds every library and test, and runs all tests (unit tests and
# fuzz-corpus replays) with ctest.
#
#   scripts/test.sh [--release | --tsan] [ctest arguments]
#
# By default the build is under AddressSanitizer and UndefinedBehaviorSanitizer in build/test
# (NB_BUILD_DIR moves it); that is what CI runs. --release builds optimised without assertions
# in build/test-release, --tsan under ThreadSanitizer in build/test-tsan. Warnings are errors in
# every flavour.
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=asan
case "${1:-}" in
--release) flavour=release; shift ;;
--tsan) flavour=tsan; shift ;;
esac

scripts/deps.sh
jobs=${NB_JOBS:-$(nproc)}

case $flavour in
asan)
  build=${NB_BUILD_DIR:-build/test}
  config=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
          -DNB_SANITIZE=ON) ;;
release)
  build=${NB_BUILD_DIR:-build/test-release}
  config=(-DCMAKE_BUILD_TYPE=Release -DNB_SANITIZE=OFF) ;;
tsan)
  build=${NB_BUILD_DIR:-build/test-tsan}
  config=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
          -DNB_SANITIZE=OFF -DNB_TSAN=ON) ;;
esac

cmake -S . -B "$build" -G Ninja "${config[@]}" -DNB_WERROR=ON -DNB_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure "$@"
