#!/bin/sh
# The user-interface process of the real program on its own X display: "-ui" without the
# server's launch pipe refuses with exit code 1; without a display it runs headless; the server
# starts "-ui" in the desktop session and gives it its parameters, and the user interface keeps
# out of a log file named for the server; the user interface ends with the server; and the
# user-mode server ends in order (exit code 0) when its user interface goes.
# Usage: ui_process_test.sh <nimbrel>
set -u
nimbrel=$1
server=
debugui=
. "$(dirname "$0")/lib.sh"
trap 'cleanup "$server" "$debugui"' EXIT
installProgram "$nimbrel"
uilog="$dir/data/NimbrelByFarrowby/NimbrelByFarrowby-ui.log"

# The user interface's process of the server $1, once there is one.
uiOf() {
  i=0
  while :; do
    ui=$(pgrep -P "$1" -f -- ' -ui ')
    [ -n "$ui" ] && { echo "$ui"; return 0; }
    i=$((i + 1))
    [ $i -gt 600 ] && return 1
    sleep 0.1
  done
}

"$nimbrel" -ui >"$dir/alone" 2>&1
code=$?
[ "$code" = 1 ] || fail "-ui alone: exit code $code"
grep -q 'This program is not intended to be run directly.' "$uilog" ||
  fail "-ui alone: no refusal in its log"

# Without a display (and without a server) the user interface picks the headless back-end.
env -u DISPLAY "$nimbrel" -ui -debugui >"$dir/debugui" 2>&1 &
debugui=$!
awaitLine "$uilog" 'UiApp: back-end: headless' ||
  fail "-ui -debugui without a display: not headless"
kill "$debugui"
wait "$debugui" 2>/dev/null
debugui=

# With the test-features key beside the program its automation channel answers its own user.
src=$(cd "$(dirname "$0")/../../.." && pwd)
cp "$src/kdcore/base/os/tests/TestFeaturesEnableKey" "$dir/bin/"
env -u DISPLAY "$program" -ui -debugui >"$dir/automated" 2>&1 &
debugui=$!
i=0
while ! ls "$dir/run/Kandrel/"*.Nimbrel.MuiComms >/dev/null 2>&1; do
  i=$((i + 1))
  [ $i -gt 600 ] && break
  sleep 0.1
done
channel=$(ls "$dir/run/Kandrel/"*.Nimbrel.MuiComms 2>/dev/null)
[ -n "$channel" ] || fail "no automation channel"
# The bodies in hex: "1\n" for version, and the start dialog that "-debugui" shows at once.
[ -n "$channel" ] && [ "$(/usr/bin/python3 "$src/kdcore/uilibs/mui/tests/mui_client.py" "$channel" \
  version dialogs | tr '\n' ' ')" = "310a 302055695374617274446c670a " ] ||
  fail "the automation channel did not answer with the start dialog"
kill "$debugui"
wait "$debugui" 2>/dev/null
debugui=
rm "$dir/bin/TestFeaturesEnableKey"

startXvfb

# A parameter given to the server reaches its user interface. A log file named for the server
# stays the server's: the user interface, which gets the same parameter, writes beside it under
# a name of its own, from the moment it applies its parameters.
named="$dir/logs/nb.log"
"$program" LogKeepDays=9 "LogFile=$named" >"$dir/out" 2>&1 &
server=$!
awaitLine "$named" 'NbSvrUiProcess: UI process started' || fail "no user interface started"
ui=$(uiOf "$server") || fail "no -ui process"
if [ -n "$ui" ]; then
  tr '\0' ' ' <"/proc/$ui/cmdline" | grep -q ' -ui .* LogKeepDays=9' ||
    fail "the user interface's arguments: $(tr '\0' ' ' <"/proc/$ui/cmdline")"
  awaitLine "$dir/logs/nb-ui.log" 'UiApp: starting' || fail "the user interface did not start"
  grep -q 'UiApp: back-end: X display' "$uilog" || fail "the user interface did not use the display"

  # Killing the user interface ends the user-mode server, in order. On a loaded machine an
  # earlier one may have come too late for the launch and still be around: all of them go.
  pkill -9 -P "$server" -f -- ' -ui '
  wait "$server"
  code=$?
  server=
  [ "$code" = 0 ] || fail "server after its user interface went: exit code $code"
  grep -q 'NbSvrUiProcess: Exiting server - UI process gone' "$named" ||
    fail "no 'Exiting server - UI process gone' in the named log"
  grep -q 'NimbrelByFarrowby-ui\[' "$named" && fail "the user interface wrote into the server's log"
  for f in "$dir/logs"/nb.log.*; do [ -e "$f" ] && fail "the server's log was moved aside: $f"; done
fi

# The server's end ends its user interface.
rm -f "$uilog"
"$program" >"$dir/out2" 2>&1 &
server=$!
ui=$(uiOf "$server") || fail "no second -ui process"
if [ -n "$ui" ]; then
  awaitLine "$uilog" 'UiApp: starting' || fail "the second user interface did not start"
  kill -9 "$server"
  wait "$server" 2>/dev/null
  server=
  awaitLine "$uilog" 'UiApp: exiting' || fail "the user interface outlived its server"
fi

finish
