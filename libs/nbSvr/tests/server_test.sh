#!/bin/sh
# The server mode of the real program on its own X display: it starts and launches its desktop
# agent, a second start hands over to it with "fg" and ends with exit code 0, a lost agent is
# launched again, and SIGTERM ends the server in order, with exit code 0.
# Usage: server_test.sh <nimbrel>
set -u
nimbrel=$1
server=
. "$(dirname "$0")/lib.sh"
trap 'cleanup "$server"' EXIT
installProgram "$nimbrel"
startXvfb

"$program" >"$dir/out" 2>&1 &
server=$!
awaitLine "$log" 'SModuleCtrlCommsListen: listening on' || fail "the server does not listen"
awaitLine "$log" 'SDesktopAgent: agent connected' || fail "the agent did not connect"
grep -q 'Server started' "$log" || fail "no 'Server started'"

# A second start of the same user hands over and ends at once.
"$program" >"$dir/second" 2>&1
code=$?
[ "$code" = 0 ] || fail "second start: exit code $code ($(cat "$dir/second"))"
awaitLine "$log" 'Another start: bringing the user interface to the front' || fail "no hand-over"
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
code=$?
server=
[ "$code" = 0 ] || fail "SIGTERM: exit code $code"
awaitLine "$log" 'Server stopped' || fail "no 'Server stopped'"

finish
