# Shared by the shell tests that run the real program: a private data folder, registry and
# runtime folder with English texts, counted failures, waiting for a log line, an X display of
# the test's own, a copy of the program with a cloud configuration beside it, and copies of the
# program that another account can run. A test sources it after taking the program's path, and
# its exit trap calls cleanup with the processes it started.
dir=$(mktemp -d)
xvfb=
mkdir -m 700 "$dir/run"
export XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" KANDREL_REGISTRY_ROOT="$dir/registry"
export LANG=C.UTF-8 LC_ALL= LC_MESSAGES= LANGUAGE=
log="$dir/data/NimbrelByFarrowby/NimbrelByFarrowby.log"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Waits up to 60 s for a line matching $2 in the file $1.
awaitLine() {
  i=0
  while ! grep -q "$2" "$1" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 600 ] && return 1
    sleep 0.1
  done
}

# Starts Xvfb on a display of its choice and exports DISPLAY; without one the test ends. Its
# screen is mapped into $dir/Xvfb_screen0, for a viewer to compare its picture with.
startXvfb() {
  exec 3>"$dir/display"
  Xvfb -displayfd 3 -screen 0 640x480x24 -fbdir "$dir" -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  exec 3>&-
  i=0
  while [ ! -s "$dir/display" ]; do
    i=$((i + 1))
    [ $i -gt 600 ] && { echo "FAIL: no Xvfb"; exit 1; }
    sleep 0.1
  done
  export DISPLAY=":$(cat "$dir/display")"
}

# Copies the program $1, with what the build puts beside it (the proxy worker, the agent's
# input-blocking library), into $dir/bin and sets $program to the copy; beside it goes the cloud
# configuration that the cloud stand-in (../shared/cloud, NB_CLOUD_STANDIN moves it) writes for
# a cloud on a port where nothing listens. Without the stand-in the test is skipped (77).
installProgram() {
  root=$(cd "$(dirname "$0")/../../.." && pwd)
  cloud=${NB_CLOUD_STANDIN:-$root/../shared/cloud}
  if [ ! -f "$cloud/standin.py" ]; then
    echo "no cloud stand-in in $cloud"
    exit 77
  fi
  mkdir -p "$dir/bin"
  for f in "$1" "$(dirname "$1")/nimbrel-pac" "$(dirname "$1")/libwm_hooks.so"; do
    [ -e "$f" ] && cp "$f" "$dir/bin/"
  done
  program="$dir/bin/$(basename "$1")"
  /usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import pki; pki.ensure_pki(sys.argv[2])' \
    "$cloud" "$dir/pki" || { echo "FAIL: no test certificates"; exit 1; }
  /usr/bin/python3 "$cloud/standin.py" make-package --out "$dir/bin/CloudConfig.pkg" \
    --ca "$dir/pki/ca.pem" --base-url https://127.0.0.1:9 >/dev/null ||
    { echo "FAIL: no cloud configuration"; exit 1; }
}

# Copies the program $1 into a folder that every account can enter, as $copied, for running it
# as another account: the build tree (and $dir) may lie where only we can pass. The program
# links our libraries statically, so it needs nothing else beside it.
reachable=
copied=
reachableCopy() {
  if [ -z "$reachable" ]; then
    reachable=$(mktemp -d) && chmod 755 "$reachable" || return 1
  fi
  copied="$reachable/${1##*/}"
  cp "$1" "$copied" && chmod 755 "$copied"
}

# Ends the processes named (empty names skipped) and Xvfb, then removes the folders.
cleanup() {
  for pid in "$@" "$xvfb"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$dir" ${reachable:+"$reachable"}
}

finish() {
  [ "$failures" = 0 ] && echo "all passed"
  exit "$failures"
}
