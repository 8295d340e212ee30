#!/usr/bin/env bash
# A technician who leaves while typing: whether the desktop goes on typing after the viewer's
# connection has ended. For each road (peer to peer, then the data relay) one whole session
# (scripts/demo.sh and bench/session_input_viewer.py), in a network namespace of its own with
# the loopback's MTU at 1500 (and a token-bucket rate limit on it with --rate): once its picture
# matches the screen, the viewer records the desktop's key events, sends --events Shift key
# events (pressed and released in turn) in one write and closes its connection at once, then
# records until 3 s pass without a key event (60 s at most).
#
#   bench/session_input_check.sh --nimbrel PATH [--rate 8mbit] [--events 20000] [--bound 64]
#                                [--road p2p|relay] [--runs 1] [--logs DIR]
#
# Prints per run the Shift presses the desktop saw, those after the close, the time from the
# close to the last press and whether Shift ended released; below it, which TCP connections
# still held bytes a tenth of a second after the close, and when (and why) the program closed
# the viewer's connection, with the presses after that. A run passes when at most --bound
# presses (those already on the way to the desktop) came after the close and Shift ended
# released; the exit status is 0 when every run passed. With --logs, each run's program logs are
# kept in DIR/<road>-<run>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

nimbrel=
rate=
events=20000
bound=64
runs=1
logs=
roads=(p2p relay)
args=("$@")
while [[ $# -gt 0 ]]; do
  case $1 in
  --nimbrel) nimbrel=$(realpath "$2"); shift ;;
  --rate) rate=$2; shift ;;
  --events) events=$2; shift ;;
  --bound) bound=$2; shift ;;
  --road) roads=("$2"); shift ;;
  --runs) runs=$2; shift ;;
  --logs) logs=$(realpath -m "$2"); shift ;;
  *)
    echo "usage: bench/session_input_check.sh --nimbrel PATH [--rate R] [--events N]" \
      "[--bound N] [--road p2p|relay] [--runs N] [--logs DIR]" >&2
    exit 2
    ;;
  esac
  shift
done
[[ -n $nimbrel ]] || { echo "session_input_check: --nimbrel PATH is needed" >&2; exit 2; }

# Into a network namespace of our own first.
source "$root/bench/shaped_loopback.sh"
shaped_loopback "$rate" "${args[@]}"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

status=0
for road in "${roads[@]}"; do
  for run in $(seq "$runs"); do
    name=$road-$run
    viewer="/usr/bin/python3 $root/bench/session_input_viewer.py --events $events"
    if [[ -n $logs ]]; then
      mkdir -p "$logs/$name"
      viewer+=" --logs $logs/$name"
    fi
    demo=(--nimbrel "$nimbrel" --out "$dir/$name.png" --viewer "$viewer")
    [[ $road == relay ]] && demo+=(--relay)
    mkdir "$dir/home-$name"
    if ! HOME=$dir/home-$name "$root/scripts/demo.sh" "${demo[@]}" >"$dir/$name.out" 2>&1; then
      echo "$name: FAILED: the session did not run"
      tail -n 40 "$dir/$name.out" | sed "s/^/  | /"
      status=1
      continue
    fi
    want="Connected peer to peer"
    [[ $road == relay ]] && want="Connected through the data relay"
    if ! grep -q "^demo: log: $want" "$dir/$name.out"; then
      echo "$name: FAILED: the session took another road"
      status=1
      continue
    fi
    # "viewer: OK input EVENTS PRESSES AFTER LAST_S RELEASED"
    read -r sent presses after last released < <(awk '/^viewer: OK input /{print $4, $5, $6, $7, $8}' \
      "$dir/$name.out") || true
    if [[ -z ${released:-} ]]; then
      echo "$name: FAILED: the viewer gave no figures"
      grep '^viewer: ' "$dir/$name.out" | sed "s/^/  /"
      status=1
      continue
    fi
    verdict=passed
    if ((after > bound)) || [[ $released != 1 ]]; then
      verdict=FAILED
      status=1
    fi
    echo "$name: $verdict: of $sent Shift events the desktop saw $presses presses," \
      "$after after the close (bound $bound), the last ${last} s after it;" \
      "Shift ended $([[ $released == 1 ]] && echo released || echo PRESSED)"
    grep "^viewer: OK input-\(detail\|queues\|end\) " "$dir/$name.out" |
      sed "s/^viewer: OK input-[a-z]*/ /"
    unset released
  done
done
exit $status
