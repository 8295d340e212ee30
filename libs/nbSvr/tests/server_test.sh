#!/bin/sh
# The server mode of the real program on its own X display: it starts and launches its desktop
# agent, a second start hands over to it with "fg" and ends with exit code 0, a lost agent is
# launched again, SIGTERM ends the server in order with exit code 0, and a FIFO in place of a
# saved state neither holds up a start nor keeps SIGTERM from ending it.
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

# Waits for the background process $1 to end, at most 60 s (then it is killed); its exit code.
# The watchdog's sleep ends with it and holds no output open: ctest waits for every process
# that has the test's output, and a forgotten sleep kept it waiting a minute.
awaitExit() {
  (
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep 60 </dev/null >/dev/null 2>&1 &
    sleeper=$!
    wait "$sleeper" && kill -KILL "$1" 2>/dev/null
  ) &
  watchdog=$!
  wait "$1"
  code=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  return "$code"
}

# A FIFO in place of a saved state holds up nothing: a start that restores the saved states goes
# on, and SIGTERM ends the server, just after its start and once it runs.
store=$(sed -n 's/.*Starting with an empty store //p' "$log" | head -n 1)
[ -n "$store" ] || fail "no state store in the log"
mkdir -p "$store" && mkfifo "$store/SModuleNbSvr" || fail "no FIFO in the store"
"$program" _resume=1 >"$dir/out" 2>&1 &
server=$!
kill -TERM "$server"
awaitExit "$server"
[ $? != 137 ] || fail "SIGTERM at the start did not end the server"
server=
"$program" _resume=1 >"$dir/out" 2>&1 &
server=$!
# Each start writes its log afresh: its own lines carry its process id. The agent connects once
# the start is over and the loop runs.
awaitLine "$log" "\\[$server\\]: SDesktopAgent: agent connected" ||
  fail "a FIFO as the saved state held up the start"
kill -TERM "$server"
awaitExit "$server"
[ $? != 137 ] || fail "the server with a FIFO as its saved state did not end on SIGTERM"
grep -q "\\[$server\\]: ServerManager: Server stopped" "$log" || fail "no 'Server stopped' after SIGTERM"
server=

finish
