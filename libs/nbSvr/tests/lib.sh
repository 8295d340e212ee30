# Shared by the shell tests that run the real program: a private data folder, registry and
# runtime folder with English texts, counted failures, waiting for a log line, an X display of
# the test's own, a copy of the program with a cloud configuration beside it, and copies of the
# program that another account can run. A test sources it after taking the program's path, and
# its exit trap calls cleanup with the processes it started, which fails the test on a crash or
# a sanitizer report of any process the test started, however far down.
dir=$(mktemp -d)
xvfb=
mkdir -m 700 "$dir/run"

# Every program notes the crashes of the children it reaps here (NB_CHILD_CRASH_LOG), and the
# sanitizers write their reports here rather than to a standard error nobody reads. Processes of
# other accounts write here too, but none can list the folder.
watch=$(mktemp -d) && chmod 1733 "$watch" && : >"$watch/crashes" && chmod 622 "$watch/crashes"
export NB_CHILD_CRASH_LOG="$watch/crashes"
for var in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
  eval "export $var=\"\${$var:+\$$var:}log_path=$watch/sanitizer:log_exe_name=1\""
done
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

# Starts openbox on the display and sets $wm; returns once it frames the windows mapped from
# then on. Its announcement on the root window comes before it handles requests, and a window
# mapped in between can stay unmapped for good: a probe window is mapped, anew every 0.5 s,
# until it is framed (WM_STATE).
startWindowManager() {
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  i=0
  while :; do
    xmessage -title nb-wm-probe probe >/dev/null 2>&1 &
    probe=$!
    j=0
    while [ $j -lt 5 ]; do
      if xprop -name nb-wm-probe WM_STATE 2>/dev/null | grep -q 'window state'; then
        kill "$probe" 2>/dev/null
        wait "$probe" 2>/dev/null
        return 0
      fi
      j=$((j + 1))
      sleep 0.1
    done
    kill "$probe" 2>/dev/null
    wait "$probe" 2>/dev/null
    i=$((i + 1))
    [ $i -gt 120 ] && { echo "FAIL: openbox frames no window"; exit 1; }
  done
}

# Copies the program $1, with what the build puts beside it (the proxy worker, the agent's
# input-blocking library), into the folder $2 ($dir/bin by default) and sets $program to the
# copy; beside it goes the cloud configuration that the cloud stand-in (../shared/cloud,
# NB_CLOUD_STANDIN moves it) writes for a cloud on a port where nothing listens. Without the
# stand-in the test is skipped (77).
installProgram() {
  bin=${2:-$dir/bin}
  root=$(cd "$(dirname "$0")/../../.." && pwd)
  cloud=${NB_CLOUD_STANDIN:-$root/../shared/cloud}
  if [ ! -f "$cloud/standin.py" ]; then
    echo "needs tool: the cloud stand-in in $cloud"
    exit 77
  fi
  mkdir -p "$bin"
  for f in "$1" "$(dirname "$1")/nimbrel-pac" "$(dirname "$1")/libwm_hooks.so"; do
    [ -e "$f" ] && cp "$f" "$bin/"
  done
  program="$bin/$(basename "$1")"
  /usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import pki; pki.ensure_pki(sys.argv[2])' \
    "$cloud" "$dir/pki" || { echo "FAIL: no test certificates"; exit 1; }
  /usr/bin/python3 "$cloud/standin.py" make-package --out "$bin/CloudConfig.pkg" \
    --ca "$dir/pki/ca.pem" --base-url https://127.0.0.1:9 >/dev/null ||
    { echo "FAIL: no cloud configuration"; exit 1; }
}

# Copies the program $1 into a folder that every account can enter, as $copied, for running it
# as another account: the build tree (and $dir) may lie where only we can pass. The program
# links our libraries statically, so it needs nothing else beside it.
# The sanitizers' suppression files go there too, for that account to read.
reachable=
copied=
reachableCopy() {
  if [ -z "$reachable" ]; then
    reachable=$(mktemp -d) && chmod 755 "$reachable" || return 1
    for var in TSAN_OPTIONS LSAN_OPTIONS; do
      eval "options=\${$var:-}"
      supp=$(printf '%s\n' "$options" | sed -nE 's/(^|.*:)suppressions=([^:]*).*/\2/p')
      [ -n "$supp" ] || continue
      cp "$supp" "$reachable/$var.supp" && chmod 644 "$reachable/$var.supp" || return 1
      options=$(printf '%s\n' "$options" |
        sed -E "s#(^|:)suppressions=[^:]*#\\1suppressions=$reachable/$var.supp#")
      export "$var=$options"
    done
  fi
  copied="$reachable/${1##*/}"
  cp "$1" "$copied" && chmod 755 "$copied"
}

# Whether the exit code $1 of a process is an end by a signal that dumps a core (SIGQUIT, SIGILL,
# SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS, SIGXCPU, SIGXFSZ).
crashCode() {
  case $1 in 131 | 132 | 133 | 134 | 135 | 136 | 139 | 152 | 153 | 159) return 0 ;; esac
  return 1
}

# Ends the processes named (empty names skipped) and Xvfb, then removes the folders. Called from
# the exit trap: a crash of one of them, a crash a program noted of its children, or a sanitizer
# report fails the test. A trap that ran other commands first passes the exit status in
# exitStatus.
cleanup() {
  status=${exitStatus:-$?}
  crashed=0
  for pid in "$@"; do
    [ -n "$pid" ] || continue
    name=$(ps -o comm= -p "$pid" 2>/dev/null)
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    code=$?
    crashCode "$code" && { echo "FAIL: $name (pid $pid) crashed: exit code $code"; crashed=1; }
  done
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  while read -r note; do
    echo "FAIL: a child process crashed: $note"
    crashed=1
  done <"$watch/crashes"
  for report in "$watch"/sanitizer.*; do
    [ -e "$report" ] || continue
    echo "FAIL: a sanitizer report of ${report#"$watch/sanitizer."}:"
    cat "$report"
    crashed=1
  done
  rm -rf "$dir" "$watch" ${reachable:+"$reachable"}
  if [ "$crashed" = 1 ] && { [ "$status" = 0 ] || [ "$status" = 77 ]; }; then exit 1; fi
}

finish() {
  [ "$failures" = 0 ] && echo "all passed"
  exit "$failures"
}
