#!/usr/bin/env bash
# Sets everything up, builds the release program (NB_JOBS jobs at once, default all cores) and
# runs it. Arguments go to the program, which needs an X display (DISPLAY) unless it only shows
# its help or version. NB_NIMBREL names a program built elsewhere to run as it stands, with
# nothing installed or built (the test of the README's session runs its own build so).
set -euo pipefail
cd "$(dirname "$0")/.."

# The program shares an X desktop: without one only its help and version can be shown.
case "${1:-}" in
-help | --help | -h | /? | -version) ;;
*)
  if [[ -z "${DISPLAY:-}" ]]; then
    echo "run.sh: nimbrel needs an X display to share, and DISPLAY is not set." >&2
    echo "Run it in a desktop session, or on a virtual display, for example:" >&2
    echo "  Xvfb :1 -screen 0 1280x800x24 & DISPLAY=:1 scripts/run.sh" >&2
    exit 2
  fi
  ;;
esac

if [[ -n ${NB_NIMBREL:-} ]]; then
  exec "$NB_NIMBREL" "$@"
fi

scripts/deps.sh
build=${NB_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNB_TESTS=OFF >/dev/null
cmake --build "$build" -j "${NB_JOBS:-$(nproc)}" --target nimbrel
exec "$build/libs/nbSvr/nimbrel" "$@"
