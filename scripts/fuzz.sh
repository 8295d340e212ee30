#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and fuzzes one of them:
#   scripts/fuzz.sh <name> [libFuzzer options]   e.g. scripts/fuzz.sh utf8 -max_total_time=60
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -ge 1 ]] || { ls fuzz/*.cxx | sed 's|fuzz/||; s|_fuzz.cxx||' | grep -v replay_main; exit 0; }
name=$1; shift

scripts/deps.sh
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNB_TESTS=OFF -DNB_FUZZ=ON >/dev/null
cmake --build "$build" -j "${NB_JOBS:-$(nproc)}" --target "fuzz_$name"
mkdir -p "$build/corpus/$name"
exec "$build/fuzz/fuzz_$name" "$build/corpus/$name" "fuzz/corpus/$name" "$@"
