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
# A whole support session on this machine (scripts/demo.sh, in a network namespace of its own
# when root): from the code's entry in the start dialog to the first complete picture at the
# viewer, peer to peer and through the data relay, three runs each.
if [[ $# -eq 0 || " $* " == *" session_bench "* ]]; then
  echo "== session_bench"
  for road in p2p relay; do
    for run in 1 2 3; do
      args=(--nimbrel "$build/libs/nbSvr/nimbrel" --out "$build/session_$road.png")
      [[ $road == relay ]] && args+=(--relay)
      if [[ $(id -u) == 0 ]]; then
        unshare -n sh -c 'ip link set lo up && exec bash "$@"' sh scripts/demo.sh "${args[@]}"
      else
        scripts/demo.sh "${args[@]}"
      fi | sed -n "s/^demo: from the code's entry to the viewer's first complete picture: /$road run $run: /p"
    done
  done
fi

# A file of 100 MiB up and down through a whole joined session, peer to peer and through the
# data relay, beside scp over loopback (bench/session_ft_bench.sh), three rounds each.
if [[ $# -eq 0 || " $* " == *" session_ft_bench "* ]]; then
  echo "== session_ft_bench"
  if [[ $(id -u) == 0 ]]; then
    unshare -n sh -c 'ip link set lo up && exec bash "$@"' sh bench/session_ft_bench.sh \
      --nimbrel "$build/libs/nbSvr/nimbrel"
  else
    bench/session_ft_bench.sh --nimbrel "$build/libs/nbSvr/nimbrel"
  fi
fi

# Whole sessions on a shaped network (bench/session_net_check.sh): loopback MTU 1500 and a rate
# limit in a network namespace of its own, minutes of a changing screen and 100 MiB up and down
# on both roads. Not a figure but a check that takes a quarter of an hour: only when named.
if [[ " $* " == *" session_net_check "* ]]; then
  echo "== session_net_check"
  bench/session_net_check.sh --nimbrel "$build/libs/nbSvr/nimbrel" --rate 30mbit --minutes 3
fi

# A technician who leaves while typing (bench/session_input_check.sh): 20,000 Shift key events
# in one write, then the viewer's close, on both roads; how many presses reach the desktop after
# the close and whether Shift ends released. Only when named.
if [[ " $* " == *" session_input_check "* ]]; then
  echo "== session_input_check"
  bench/session_input_check.sh --nimbrel "$build/libs/nbSvr/nimbrel" --runs 2
fi
