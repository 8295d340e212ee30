#!/bin/sh
# The server mode of the real program on its own X display: it starts and launches its desktop
# agent, a second start hands over to it with "fg" and ends with exit code 0, a lost agent is
# launched again, and SIGTERM ends the server in order. Usage: server_test.sh <nimbrel>
set -u
nimbrel=$1
dir=$(mktemp -d)
server=
xvfb=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -m 700 "$dir/run"
export XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" KANDREL_REGISTRY_ROOT="$dir/registry"
export LANG=C.UTF-8 LC_ALL= LC_MESSAGES= LANGUAGE=
log="$dir/data/NimbrelByFarrowby/NimbrelByFarrowby.log"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Waits up to 60 s for a line matching $1 in the log.
await() {
  i=0
  while ! grep -q "$1" "$log" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 600 ] && return 1
    sleep 0.1
  done
}

exec 3>"$dir/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
i=0
while [ ! -s "$dir/display" ]; do
  i=$((i + 1))
  [ $i -gt 600 ] && { echo "FAIL: no Xvfb"; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(cat "$dir/display")"

"$nimbrel" >"$dir/out" 2>&1 &
server=$!
await 'SModuleCtrlCommsListen: listening on' || fail "the server does not listen"
await 'SDesktopAgent: agent connected' || fail "the agent did not connect"
grep -q 'Server started' "$log" || fail "no 'Server started'"

# A second start of the same user hands over and ends at once.
"$nimbrel" >"$dir/second" 2>&1
code=$?
[ "$code" = 0 ] || fail "second start: exit code $code ($(cat "$dir/second"))"
await 'Another start: bringing the user interface to the front' || fail "no hand-over"
kill -0 "$server" 2>/dev/null || fail "the first server ended"

# The agent is a child of the server; a killed agent is launched again.
agent=$(pgrep -P "$server" -f -- ' -agent ')
if [ -n "$agent" ]; then
  kill -9 "$agent"
  i=0
  while :; do
    again=$(pgrep -P "$server" -f -- ' -agent ')
    [ -n "$again" ] && [ "$again" != "$agent" ] &&
      [ "$(grep -c 'SDesktopAgent: agent connected' "$log")" -ge 2 ] && break
    i=$((i + 1))
    [ $i -gt 600 ] && { fail "the agent was not launched again"; break; }
    sleep 0.1
  done
else
  fail "no agent process"
fi

kill -TERM "$server"
wait "$server"
server=
await 'Server stopped' || fail "no 'Server stopped'"

[ "$failures" = 0 ] && echo "all passed"
exit "$failures"
