#!/bin/sh
# The elevation road of the real program, as root, with the service manager kept in a folder
# (the test features are on beside the program), inside a network namespace of its own (only
# loopback). A viewer joins the session through the cloud stand-in (../shared/cloud,
# NB_CLOUD_STANDIN moves it) on the data relay's road and sees the screen pixel for pixel; it
# asks for elevation, the helper installs the program's copy and the service, the service calls
# the user interface back on its pipe, the user-mode server closes the viewer with "Elevating..."
# and ends; the service goes back to the same session, the viewer reconnects to it without a
# new confirmation and sees the screen again, and "-unregister" stops the service (closing the
# viewer) and removes its program. Another account is refused every privileged role.
# Usage: elevate_test.sh <nimbrel>
set -u
[ "$(id -u)" = 0 ] || { echo "needs root: to install the service"; exit 77; }
if [ -z "${NB_ELEVATE_NETNS:-}" ]; then
  exec unshare -n sh -c 'ip link set lo up && NB_ELEVATE_NETNS=1 exec sh "$@"' sh "$0" "$@"
fi
nimbrel=$1
server=
standin=
viewer=
rfb1=
rfb2=
. "$(dirname "$0")/lib.sh"
src=$(cd "$(dirname "$0")/../../.." && pwd)
cloud=${NB_CLOUD_STANDIN:-$src/../shared/cloud}
[ -f "$cloud/standin.py" ] || { echo "needs tool: the cloud stand-in in $cloud"; rm -rf "$dir"; exit 77; }
# GTK's accessibility bus would outlive the test.
export NO_AT_BRIDGE=1
export no_proxy=127.0.0.1,localhost,::1 NO_PROXY=127.0.0.1,localhost,::1
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
# The service, and the agent it starts with root's own environment, look for root's channels
# in root's folder (/tmp/Kandrel-0), as a system service does: so does the user interface here.
unset XDG_RUNTIME_DIR
app=NimbrelByFarrowby
program=/opt/Kandrel/$app/nimbrel
servicelog=/var/lib/Kandrel-Service/$app-service.log
uilog="$dir/data/$app/$app-ui.log"

ui=
stopAll() {
  exitStatus=$?
  if [ "$failures" != 0 ]; then
    for f in "$dir"/*.out "$dir"/*.err "$log" "$uilog" "$servicelog"; do
      [ -s "$f" ] && { echo "--- $f"; tail -n 25 "$f"; }
    done
  fi
  [ -n "$ui" ] && kill "$ui" 2>/dev/null
  [ -s "$dir/scm/$app.pid" ] && kill "$(cut -d' ' -f1 "$dir/scm/$app.pid")" 2>/dev/null
  rm -f "$program" "/opt/Kandrel/$app/CloudConfig.pkg"
  rmdir "/opt/Kandrel/$app" 2>/dev/null
  cleanup "$server" "$rfb1" "$rfb2" "$viewer" "$standin"
}
trap stopAll EXIT
trap 'exit 130' INT TERM
# A step that the rest needs.
die() {
  fail "$@"
  exit 1
}

mkdir "$dir/bin" "$dir/scm"
cp "$nimbrel" "$dir/bin/nimbrel"
cp "$src/kdcore/base/os/tests/TestFeaturesEnableKey" "$dir/bin/"
export KANDREL_SCM_FOLDER="$dir/scm"
rm -f "$servicelog"

# Another account: no helper, no unregistering, no service.
reachableCopy "$nimbrel" || die "no copy of the program for another account"
asNobody=$copied
nobodyRun() {
  home=$(mktemp -d)
  chown 65534:65534 "$home"
  setpriv --reuid=65534 --regid=65534 --clear-groups -- env XDG_DATA_HOME="$home" \
    XDG_RUNTIME_DIR="$home" HOME="$home" "$asNobody" "$@" 2>&1 >/dev/null
  code=$?
  cat "$home/$app/"*.log 2>/dev/null
  rm -rf "$home"
  return $code
}
out=$(nobodyRun -elevateHelperLog -elevateHelper -hash 00 pipe) &&
  fail "-elevateHelper as another account succeeded"
echo "$out" | grep -q '\[BadCmdLineArg\] Bad invocation' || fail "-elevateHelper: $out"
out=$(nobodyRun -elevateHelperLog -unregister) && fail "-unregister as another account succeeded"
echo "$out" | grep -q 'Bad invocation' || fail "-unregister: $out"
out=$(nobodyRun -service /tmp LogDir=/tmp) && fail "-service as another account succeeded"
echo "$out" | grep -q 'Bad service invocation' || fail "-service: $out"

/usr/bin/python3 "$cloud/standin.py" serve --dir "$dir/cloud" --session 123456789 \
  --package-out "$dir/bin/CloudConfig.pkg" \
  --config '{"broker": {"secret_hash_label": "nbRelayHsh"}}' >"$dir/standin.out" 2>"$dir/standin.err" &
standin=$!
awaitLine "$dir/standin.out" '^ready ' || die "the cloud stand-in did not start"
control=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["control_url"])' \
  "$dir/cloud/standin.json")
# The technician's side on the data relay's road: each join of the host is spliced to the next
# client of its local port.
/usr/bin/python3 "$cloud/viewer.py" --control "$control" --session 123456789 --ice-label nbIceC \
  --mode relay --timeout 300 >"$dir/viewer.out" 2>"$dir/viewer.err" &
viewer=$!
awaitLine "$dir/viewer.out" '"event": *"offered"' || die "the viewer did not offer"
startXvfb
xsetroot -mod 12 12 -fg '#2f6fa7' -bg '#e8dcc0'
# An empty pointer: the picture then holds no pointer that the screen lacks.
printf '#define blank_width 8\n#define blank_height 1\n#define blank_x_hot 0\n#define blank_y_hot 0
static unsigned char blank_bits[] = {\n   0x00, 0x00 };\n' >"$dir/blank.xbm"
xsetroot -cursor "$dir/blank.xbm" "$dir/blank.xbm"

"$dir/bin/nimbrel" _EhArgs=-elevateHelperLog \
  "_ServiceArgs=LogDir=$dir/not-here -LogFile $dir/not-here.log" >"$dir/out" 2>&1 &
server=$!
awaitLine "$uilog" 'creating UiStartDlg' || die "no start dialog"
ui=$(pgrep -P "$server" -f -- ' -ui ' | head -1)
channel=/tmp/Kandrel-0/Kandrel.root.Nimbrel.MuiComms
i=0
while [ ! -S "$channel" ] && [ $i -lt 600 ]; do
  i=$((i + 1))
  sleep 0.1
done
[ -S "$channel" ] || die "no automation channel"
# One command on the automation channel; prints the reply's body as text.
mui() {
  /usr/bin/python3 "$src/kdcore/uilibs/mui/tests/mui_client.py" "$channel" "$1" |
    /usr/bin/python3 -c 'import sys; print(bytes.fromhex(sys.stdin.read().strip()).decode(), end="")'
}
# Waits up to 60 s for an element to be shown and enabled.
awaitShown() {
  i=0
  until mui "state $1" | grep -q '^shown 1' && mui "state $1" | grep -q '^enabled 1'; do
    i=$((i + 1))
    [ $i -gt 300 ] && return 1
    sleep 0.2
  done
}
# Waits up to 60 s for the viewer's Nth line of an event.
awaitEvent() {
  i=0
  while [ "$(grep -c "\"event\": *\"$1\"" "$dir/viewer.out")" -lt "$2" ]; do
    i=$((i + 1))
    [ $i -gt 600 ] && return 1
    sleep 0.1
  done
}
# A field of the viewer's last line of an event.
field() {
  grep "\"event\": *\"$1\"" "$dir/viewer.out" | tail -n 1 |
    /usr/bin/python3 -c 'import json,sys; print(json.loads(sys.stdin.read())[sys.argv[1]])' "$2"
}
# An RFB viewer on the viewer's local port for the host's Nth join; its lines go to $1.
startRfb() {
  awaitEvent relay-joined "$2" || die "the host did not join the data relay (join $2)"
  /usr/bin/python3 "$src/kdcore/libs/rfbsec/tests/psk_client.py" \
    --client-psk "$(field psk viewer_psk)" --server-psk "$(field psk host_psk)" \
    --connect "127.0.0.1:$(field relay-joined tcp_port)" --picture "$dir/$1.png" \
    --expect "$dir/Xvfb_screen0" --picture-timeout 50 --elevated "$3" >"$dir/$1" 2>&1 &
}
# The viewer whose lines are in $1 (of $2, for the messages) saw the screen pixel for pixel.
expectPicture() {
  awaitLine "$1" 'OK picture matches the screen\|FAIL\|^CLOSE\|^EOF' &&
    grep -q 'OK picture matches the screen' "$1" ||
    die "$2 picture: $(grep 'FAIL\|^CLOSE\|^EOF' "$1")"
}
# That viewer was closed with the text $3 (a pattern) and the reason $4, both flags on the wire.
expectClose() {
  awaitLine "$1" '^CLOSE \|^EOF' || die "$2 viewer was not closed"
  grep -q "^CLOSE $3\$" "$1" || fail "$2 close: $(grep '^CLOSE\|^EOF' "$1")"
  grep -qx "CLOSE-FLAGS 1 1 $4" "$1" ||
    fail "$2 close's flags and reason: $(grep '^CLOSE-FLAGS' "$1")"
}

awaitShown UiStartDlg.code || die "the start dialog did not ask for the code"
[ "$(mui 'settext UiStartDlg.code 123 456 789')" = 1 ] || die "typing the code"
[ "$(mui 'click UiStartDlg.connect')" = 1 ] || die "pressing Connect"
# Once the picture matches, this viewer asks for elevation and stays until it is closed.
startRfb rfb1.out 1 --elevate
rfb1=$!
awaitShown UiStartDlg.confirm || die "no confirmation asked"
[ "$(mui 'click UiStartDlg.confirm')" = 1 ] || die "pressing Confirm"
expectPicture "$dir/rfb1.out" "the user-mode server's"
grep -qx 'OK elevated 0' "$dir/rfb1.out" || fail "the user-mode server said it is elevated"

# Elevation: the viewer is closed with "Elevating..." (close code 15: both flags on the wire)
# and the user-mode server ends.
expectClose "$dir/rfb1.out" "the user-mode server's" 'Elevating\.\.\.' ServerRestart
# Its end follows the success at once; a server that never heard of one is ended here.
awaitLine "$log" 'Elevation succeeeded' || kill "$server"
wait "$server"
code=$?
server=
[ "$code" = 0 ] || fail "the user-mode server ended with $code"
grep -q 'Elevation succeeeded, removing store and quitting' "$log" ||
  fail "the user-mode server did not hear of the success"
grep -q 'Connections: disconnected: .*(\[ServerRestart\] Elevating...)' "$log" ||
  fail "the user-mode server closed its viewer otherwise: $(grep 'Connections: disc' "$log")"
awaitLine "$servicelog" 'NbSvrUiProcess: UI process started' ||
  die "the service did not reach the user interface"
grep -q 'Got uiPipeName' "$servicelog" || fail "the service did not use the stored pipe"
grep -q 'got connection from service' "$uilog" || fail "no connection from the service"
[ -x "$program" ] && [ "$(stat -c %u "$program")" = 0 ] || fail "no root-owned program copy"
cmp -s "$program" "$dir/bin/nimbrel" || fail "the copy is not the running program"
grep -q -- '-service' "$dir/scm/$app.service" || fail "no service unit"
# The user's log folder and log path settings are not the service's.
[ -e "$dir/not-here" ] || [ -e "$dir/not-here.log" ] || [ -e "$dir/data/$app/$app-service.log" ] &&
  fail "the service wrote where the user's process said"
grep -q "Ignoring LogDir=$dir/not-here" "$servicelog" || fail "LogDir was not ignored"
grep -q "Ignoring -LogFile" "$servicelog" || fail "LogFile was not ignored"
kill -0 "$(cut -d' ' -f1 "$dir/scm/$app.pid")" 2>/dev/null || fail "the service is not running"

# The service goes back to the session; the viewer reconnects to it and, confirmed once
# already, sees the screen again.
startRfb rfb2.out 2 --watch
rfb2=$!
expectPicture "$dir/rfb2.out" "the service's"
awaitLine "$dir/rfb2.out" '^OK elevated' && grep -qx 'OK elevated 1' "$dir/rfb2.out" ||
  fail "the service did not say it is elevated"

# "-unregister": the service stops, closing its viewer with close code 7, and its program goes.
"$dir/bin/nimbrel" -unregister >"$dir/unregister" 2>&1
code=$?
[ "$code" = 0 ] || fail "-unregister: exit code $code"
grep -q 'SService: Received shutdown signal' "$servicelog" || fail "the service was not stopped"
expectClose "$dir/rfb2.out" "the service's" '.* stopped' ServerShutdown
grep -q 'Connections: disconnected: .*(\[ServerShutdown\] .* stopped)' "$servicelog" ||
  fail "the service closed its viewer otherwise: $(grep 'Connections: disc' "$servicelog")"
[ -e "$program" ] && fail "the program copy is still there"
[ -e "/opt/Kandrel/$app" ] && fail "the program folder is still there"
[ -e "$dir/scm/$app.service" ] && fail "the service is still installed"
awaitLine "$uilog" 'UiApp: exiting' || fail "the user interface outlived the service"

finish
