#!/bin/sh
# A whole support session on one machine, in a network namespace of its own (only loopback):
# scripts/demo.sh with the program under test, peer to peer or (with --relay) through the data
# relay. The demo itself checks every step: the code typed through the automation channel, the
# join, the confirmation, the viewer's picture equal to the screen pixel for pixel, the road the
# log names, and a stand-in that saw no violation. Root only (the namespace).
#
#   session_demo_test.sh <nimbrel> [--relay]
set -u
[ "$(id -u)" = 0 ] || { echo "needs root: for a network namespace"; exit 77; }
root=$(cd "$(dirname "$0")/../../.." && pwd)
nimbrel=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The programs note the crashes of the children they reap here (see tests/lib.sh).
export NB_CHILD_CRASH_LOG="$dir/crashes"
unshare -n sh -c 'ip link set lo up && exec bash "$@"' sh "$root/scripts/demo.sh" \
  --nimbrel "$nimbrel" --out "$dir/seen.png" "$@"
code=$?
if [ -s "$dir/crashes" ]; then
  sed 's/^/FAIL: a child process crashed: /' "$dir/crashes"
  [ "$code" = 0 ] && code=1
fi
exit "$code"
