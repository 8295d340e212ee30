#!/usr/bin/env bash
# Builds the benchmarks in a Release tree and runs them (or the ones named, by binary name).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNB_TESTS=OFF -DNB_BENCH=ON >/dev/null
cmake --build "$build" -j "${NB_JOBS:-$(nproc)}"
for b in "$build"/bench/*_bench; do
  [[ $# -eq 0 || " $* " == *" $(basename "$b") "* ]] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
