#!/usr/bin/env bash
# Serves an X display over RFB on a loopback port with the test security type "None", through
# the real server and the agent process it launches (nimbrel -agent), whose display captures the
# screen, until SIGTERM:
#
#   scripts/rfb-test-server.sh --display :N --port P [Name=value ...]
#
# Settings (Name=value) go to the server and the agent. Builds the programs (optimised, in
# build/test-server; NB_BUILD_DIR moves it) when needed; with --build alone it only builds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${NB_BUILD_DIR:-$root/build/test-server}
jobs=${NB_JOBS:-$(nproc)}

if [[ ! -f "$build/build.ninja" ]]; then
  "$root/scripts/deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNB_SANITIZE=OFF \
    -DNB_TESTS=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target svr_rfb_test_server >/dev/null
[[ "$*" == --build ]] && exit 0
exec "$build/kdcore/libs/svr/svr_rfb_test_server" "$@"
