#!/usr/bin/env bash
# Builds the benchmarks in a Release tree and runs them (or the ones named, by binary name).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh bench
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNB_TESTS=OFF -DNB_BENCH=ON >/dev/null
cmake --build "$build" -j "${NB_JOBS:-$(nproc)}"
for b in "$build"/bench/*_bench; do
  [[ $# -eq 0 || " $* " == *" $(basename "$b") "* ]] || continue
  echo "== $(basename "$b")"
  if [[ $(basename "$b") == rle_encoders_bench ]]; then
    scenes=$build/scenes
    mkdir -p "$scenes"
    NB_WRITE_SCENES=$scenes "$b" --benchmark_min_time=0.2
    # The JPEG encoder's reference: libjpeg-turbo's own benchmark on the same pictures, fast
    # DCT, quality 50, 4:2:0 as the encoder uses; "Comp Perf" is in Mpixel/s.
    for s in desktop text photo; do
      echo "tjbench $s:"
      tjbench "$scenes/$s.ppm" 50 -fastdct -subsamp 420 -rgbx -componly -nowrite -quiet \
        -benchtime 1 -warmup 0.2 | tail -n 2
    done
  elif [[ $(basename "$b") == rfb_peers_bench ]]; then
    # Nimbrel's test server beside x11vnc and x0vncserver; the server is built first so that
    # no start waits for a build.
    scripts/rfb-test-server.sh --build
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
    "$b"
  else
    "$b" --benchmark_min_time=0.2
  fi
done
