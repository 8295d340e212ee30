#!/usr/bin/env bash
# Sets everything up, builds every library and test, and runs all tests (unit tests and
# fuzz-corpus replays) with ctest.
#
#   scripts/test.sh [--asan | --release | --tsan] [ctest arguments]
#
# Without a flavour it builds and runs the suite twice, as CI does: under AddressSanitizer and
# UndefinedBehaviorSanitizer in build/test (NB_BUILD_DIR moves it), then optimised as shipped
# (Release, no assertions) in build/test-release (<NB_BUILD_DIR>-release). A flavour runs only
# that one: --asan, --release (build/test-release, or NB_BUILD_DIR), --tsan under
# ThreadSanitizer (build/test-tsan, or NB_BUILD_DIR). Warnings are errors in every flavour. Each
# run ends with a line counting the tests that were skipped, by what they needed (root, a tool, a
# display, something else of the system); a failing flavour does not stop the next one, and the
# command fails when any did.
set -euo pipefail
cd "$(dirname "$0")/.."

flavours=(asan release)
case "${1:-}" in
--asan) flavours=(asan); shift ;;
--release) flavours=(release); shift ;;
--tsan) flavours=(tsan); shift ;;
esac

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

# Configures, builds and tests one flavour in the folder $2; the ctest arguments follow.
run_flavour() {
  local flavour=$1 build=$2 config
  shift 2
  case $flavour in
  asan)
    config=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
            -DNB_SANITIZE=ON) ;;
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
  ctest --test-dir "$build" -j "$jobs" --output-on-failure "$@" || status=$?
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
