#!/usr/bin/env bash
# Sets everything up, builds every library and test, and runs all tests (unit tests and
# fuzz-corpus replays) with ctest.
#
#   scripts/test.sh [--asan | --release | --tsan] [--busy[=N]] [ctest arguments]
#
# Without a flavour it builds and runs the suite twice, as CI does: under AddressSanitizer and
# UndefinedBehaviorSanitizer, built with clang, in build/test (NB_BUILD_DIR moves it), then
# optimised as shipped (GCC, Release, no assertions) in build/test-release
# (<NB_BUILD_DIR>-release). A flavour runs only
# that one: --asan, --release (build/test-release, or NB_BUILD_DIR), --tsan under
# ThreadSanitizer (build/test-tsan, or NB_BUILD_DIR). Warnings are errors in every flavour. Each
# run ends with a line counting the tests that were skipped, by what they needed (root, a tool, a
# display, something else of the system); a failing flavour does not stop the next one, and the
# command fails when any did.
#
# --busy checks the suite against a busy machine: while ctest runs, twice as many busy loops as
# the machine has cores run beside it, and every test program runs N times (3 by default) or
# until it fails. A test that passes only on a quiet machine fails here; run it before a new
# test lands.
set -euo pipefail
cd "$(dirname "$0")/.."

flavours=(asan release)
busy=0
while [ $# -gt 0 ]; do
  case $1 in
  --asan) flavours=(asan) ;;
  --release) flavours=(release) ;;
  --tsan) flavours=(tsan) ;;
  --busy) busy=3 ;;
  --busy=*)
    busy=${1#--busy=}
    if ! [[ $busy =~ ^[1-9][0-9]*$ ]]; then
      echo "scripts/test.sh: --busy takes a number of runs, not '$busy'" >&2
      exit 2
    fi ;;
  *) break ;;
  esac
  shift
done

scripts/deps.sh
jobs=${NB_JOBS:-$(nproc)}

# Prints the skipped tests of the ctest log $1 by what they needed: every skip message starts
# with "needs <kind>" (plat/tests/Skip.h; the shell tests print the same), and ctest keeps every
# test's output in its log. ctest counts a program as skipped only when none of its tests ran.
count_skips() {
  awk '
    /^[0-9]+\/[0-9]+ Testing: / { program = $3 }
    /^needs (root|tool|display|system)(:|$)/ {
      kind = $2
      sub(/:$/, "", kind)
      count[kind]++
      total++
      if (!(program in programs)) { programs[program] = 1; nprograms++ }
    }
    END {
      if (!total) { print "Skipped: no tests"; exit }
      text = ""
      split("root tool display system", kinds, " ")
      for (i = 1; i <= 4; i++)
        if (count[kinds[i]]) text = text (text ? ", " : "") kinds[i] " " count[kinds[i]]
      printf "Skipped: %d test%s in %d program%s (%s)\n", total, total == 1 ? "" : "s", nprograms,
        nprograms == 1 ? "" : "s", text
    }' "$1"
}

# The busy loops of --busy, stopped when the tests end or the script does.
busy_pids=()
start_busy() {
  local i
  for ((i = 0; i < 2 * $(nproc); i++)); do
    (trap - EXIT; while :; do :; done) &
    busy_pids+=($!)
  done
}
stop_busy() {
  if [ ${#busy_pids[@]} -gt 0 ]; then
    kill "${busy_pids[@]}" 2>/dev/null || true
    wait "${busy_pids[@]}" 2>/dev/null || true
  fi
  busy_pids=()
}
trap stop_busy EXIT

# Configures, builds and tests one flavour in the folder $2; the ctest arguments follow.
run_flavour() {
  local flavour=$1 build=$2 config
  shift 2
  case $flavour in
  asan)
    # clang compiles the sanitizer build in about two thirds of GCC's time (the test programs,
    # most of it, in half with their precompiled header); GCC builds the Release that ships.
    config=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
            -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DNB_SANITIZE=ON) ;;
  release)
    config=(-DCMAKE_BUILD_TYPE=Release -DNB_SANITIZE=OFF) ;;
  tsan)
    config=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
            -DNB_SANITIZE=OFF -DNB_TSAN=ON) ;;
  esac
  echo "== $flavour: $build"
  cmake -S . -B "$build" -G Ninja "${config[@]}" -DNB_WERROR=ON -DNB_TESTS=ON >/dev/null || return
  cmake --build "$build" -j "$jobs" || return
  local started status=0
  started=$(date +%s)
  local repeat=()
  if [ "$busy" -gt 0 ]; then
    echo "== $flavour: every test up to $busy times beside $((2 * $(nproc))) busy loops"
    repeat=(--repeat "until-fail:$busy")
    start_busy
  fi
  ctest --test-dir "$build" -j "$jobs" --output-on-failure "${repeat[@]}" "$@" || status=$?
  stop_busy
  local log=$build/Testing/Temporary/LastTest.log
  if [ -f "$log" ] && [ "$(stat -c %Y "$log")" -ge "$started" ]; then
    count_skips "$log"
  fi
  return "$status"
}

status=0
summary=()
for flavour in "${flavours[@]}"; do
  case $flavour in
  asan) build=${NB_BUILD_DIR:-build/test} ;;
  release)
    if [ ${#flavours[@]} -gt 1 ]; then build=${NB_BUILD_DIR:-build/test}-release
    else build=${NB_BUILD_DIR:-build/test-release}; fi ;;
  tsan) build=${NB_BUILD_DIR:-build/test-tsan} ;;
  esac
  if run_flavour "$flavour" "$build" "$@"; then
    summary+=("$flavour passed")
  else
    summary+=("$flavour FAILED")
    status=1
  fi
done
if [ ${#flavours[@]} -gt 1 ]; then (IFS=,; echo "== ${summary[*]}"); fi
exit "$status"
