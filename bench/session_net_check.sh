#!/usr/bin/env bash
# Whole sessions on a network that behaves as real ones do: in a network namespace of its own,
# with the loopback's MTU at 1500 and a token-bucket rate limit on it. For each road (peer to
# peer, then the data relay) one session (scripts/demo.sh and bench/session_net_viewer.py): the
# screen takes a new full-screen noise picture every second for the given minutes while the
# viewer takes every update, the viewer's picture must then match the screen, and a file moves
# up and down through the session, byte for byte. Any abort, close or difference fails the run.
# With --rewrite the viewer first downloads a 4 MiB file of the home folder that a helper here
# rewrites in place once the first MiB has arrived (truncated, then new bytes of the same size,
# as editors save, and its old modification time put back, as cp -p or touch -r leave it): that
# download must end with "File changed while it was sent", never taken as complete.
#
#   bench/session_net_check.sh --nimbrel PATH [--rate 8mbit] [--minutes 2] [--mib 100]
#                              [--road p2p|relay] [--rewrite]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

nimbrel=
rate=8mbit
minutes=2
mib=100
roads=(p2p relay)
rewrite=
args=("$@")
while [[ $# -gt 0 ]]; do
  case $1 in
  --nimbrel) nimbrel=$(realpath "$2"); shift ;;
  --rate) rate=$2; shift ;;
  --minutes) minutes=$2; shift ;;
  --mib) mib=$2; shift ;;
  --road) roads=("$2"); shift ;;
  --rewrite) rewrite=1 ;;
  *)
    echo "usage: bench/session_net_check.sh --nimbrel PATH [--rate R] [--minutes M] [--mib N]" \
      "[--road p2p|relay] [--rewrite]" >&2
    exit 2
    ;;
  esac
  shift
done
[[ -n $nimbrel ]] || { echo "session_net_check: --nimbrel PATH is needed" >&2; exit 2; }

# Into a network namespace of our own first.
source "$root/bench/shaped_loopback.sh"
shaped_loopback "$rate" "${args[@]}"

dir=$(mktemp -d)
rewriter=
cleanup() {
  [[ -n $rewriter ]] && kill "$rewriter" 2>/dev/null && wait "$rewriter" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
head -c $((mib << 20)) /dev/urandom >"$dir/file"

# The host's side of --rewrite: once the viewer has the first MiB of the file ($1) and says so
# with $2.go, the file is saved anew in place with its times kept, and $2.done lets the viewer go
# on; the road's end stops it where the viewer never asks. $2.old and $2.new keep both contents,
# for naming the parts of a file taken whole.
rewriteWhenAsked() {
  until [[ -e $2.go ]]; do sleep 0.1; done
  touch -r "$1" "$2.times"
  cat "$2.new" >"$1"
  touch -r "$2.times" "$1"
  touch "$2.done"
}

status=0
for road in "${roads[@]}"; do
  viewer="/usr/bin/python3 $root/bench/session_net_viewer.py --file $dir/file --minutes $minutes"
  demo=(--nimbrel "$nimbrel" --out "$dir/$road.png")
  [[ $road == relay ]] && demo+=(--relay)
  mkdir "$dir/home-$road"
  if [[ -n $rewrite ]]; then
    signal=$dir/rewrite-$road
    head -c $((4 << 20)) /dev/urandom >"$signal.old"
    head -c $((4 << 20)) /dev/urandom >"$signal.new"
    cp "$signal.old" "$dir/home-$road/rewritten.bin"
    viewer+=" --rewrite rewritten.bin --rewrite-signal $signal"
    rewriteWhenAsked "$dir/home-$road/rewritten.bin" "$signal" &
    rewriter=$!
  fi
  demo+=(--viewer "$viewer")
  start=$(date +%s)
  if HOME=$dir/home-$road "$root/scripts/demo.sh" "${demo[@]}" >"$dir/$road.out" 2>&1; then
    want="Connected peer to peer"
    [[ $road == relay ]] && want="Connected through the data relay"
    if grep -q "^demo: log: $want" "$dir/$road.out"; then
      echo "$road: passed in $(($(date +%s) - start)) s"
    else
      echo "$road: FAILED: the session took another road"
      status=1
    fi
  else
    echo "$road: FAILED after $(($(date +%s) - start)) s"
    tail -n 40 "$dir/$road.out" | sed "s/^/  | /"
    status=1
  fi
  grep '^viewer: \|^FAILED\|Assertion' "$dir/$road.out" | sed "s/^/  /" || true
  if [[ -n $rewriter ]]; then
    kill "$rewriter" 2>/dev/null || true
    wait "$rewriter" 2>/dev/null || true
    rewriter=
  fi
done
exit $status
