#!/usr/bin/env bash
# Sets everything up, builds every library and test, and runs all tests (unit tests and
# fuzz-corpus replays) with ctest.
#
#   scripts/test.sh [--release | --tsan] [ctest arguments]
#
# By default the build is under AddressSanitizer and UndefinedBehaviorSanitizer in build/test
# (NB_BUILD_DIR moves it); that is what CI runs. --release builds optimised without assertions
# in build/test-release, --tsan under ThreadSanitizer in build/test-tsan. Warnings are errors in
# every flavour. The last line counts the tests that were skipped, by what they needed (root, a
# tool, a display, something else of the system).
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
started=$(date +%s)
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure "$@" || status=$?

# What did not run, and why: every skip message starts with "needs <kind>" (plat/tests/Skip.h;
# the shell tests print the same), and ctest keeps every test's output in its log. ctest counts
# a program as skipped only when none of its tests ran.
log=$build/Testing/Temporary/LastTest.log
if [ -f "$log" ] && [ "$(stat -c %Y "$log")" -ge "$started" ]; then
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
    }' "$log"
fi
exit "$status"
