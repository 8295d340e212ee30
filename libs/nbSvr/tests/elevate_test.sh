#!/bin/sh
# The elevation road of the real program, as root, with the service manager kept in a folder
# (the test features are on beside the program): the start dialog's test controls ask for the
# elevation, the helper installs the program's copy and the service, the service calls the user
# interface back on its pipe, the user-mode server ends, and "-unregister" stops the service
# and removes its program. Another account is refused every privileged role. The cloud
# stand-in (../shared/cloud, NB_CLOUD_STANDIN moves it) gives the server the configuration that
# makes it show the start dialog.
# Usage: elevate_test.sh <nimbrel>
set -u
nimbrel=$1
server=
standin=
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" = 0 ] || { echo "needs root"; rm -rf "$dir"; exit 77; }
src=$(cd "$(dirname "$0")/../../.." && pwd)
cloud=${NB_CLOUD_STANDIN:-$src/../shared/cloud}
[ -f "$cloud/standin.py" ] || { echo "no cloud stand-in in $cloud"; rm -rf "$dir"; exit 77; }
# GTK's accessibility bus would outlive the test.
export NO_AT_BRIDGE=1
# The service, and the agent it starts with root's own environment, look for root's channels
# in root's folder (/tmp/Kandrel-0), as a system service does: so does the user interface here.
unset XDG_RUNTIME_DIR
app=NimbrelByFarrowby
program=/opt/Kandrel/$app/nimbrel
servicelog=/var/lib/Kandrel-Service/$app-service.log
uilog="$dir/data/$app/$app-ui.log"
helperlog="$dir/data/$app/$app-elevateHelper.log"

ui=
stopAll() {
  [ -n "$ui" ] && kill "$ui" 2>/dev/null
  [ -s "$dir/scm/$app.pid" ] && kill "$(cut -d' ' -f1 "$dir/scm/$app.pid")" 2>/dev/null
  rm -f "$program"
  rmdir "/opt/Kandrel/$app" 2>/dev/null
  cleanup "$server" "$standin"
}
trap stopAll EXIT

mkdir "$dir/bin" "$dir/scm"
cp "$nimbrel" "$dir/bin/nimbrel"
cp "$src/kdcore/base/os/tests/TestFeaturesEnableKey" "$dir/bin/"
export KANDREL_SCM_FOLDER="$dir/scm"
rm -f "$servicelog"

# Another account: no helper, no unregistering, no service.
nobodyRun() {
  home=$(mktemp -d)
  chown 65534:65534 "$home"
  setpriv --reuid=65534 --regid=65534 --clear-groups -- env XDG_DATA_HOME="$home" \
    XDG_RUNTIME_DIR="$home" HOME="$home" "$nimbrel" "$@" 2>&1 >/dev/null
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
  --package-out "$dir/bin/CloudConfig.pkg" >"$dir/standin.out" 2>"$dir/standin.err" &
standin=$!
awaitLine "$dir/standin.out" '^ready ' || fail "the cloud stand-in did not start"
startXvfb
"$dir/bin/nimbrel" _ElevateTestHack=1 _EhArgs=-elevateHelperLog \
  "_ServiceArgs=LogDir=$dir/not-here -LogFile $dir/not-here.log" >"$dir/out" 2>&1 &
server=$!
awaitLine "$uilog" 'creating UiStartDlg' || fail "no start dialog"
ui=$(pgrep -P "$server" -f -- ' -ui ' | head -1)
channel=
i=0
while [ -z "$channel" ] && [ $i -lt 600 ]; do
  [ -S /tmp/Kandrel-0/Kandrel.root.Nimbrel.MuiComms ] && channel=/tmp/Kandrel-0/Kandrel.root.Nimbrel.MuiComms
  i=$((i + 1))
  sleep 0.1
done
[ -n "$channel" ] || fail "no automation channel"
mui() { /usr/bin/python3 "$src/kdcore/uilibs/mui/tests/mui_client.py" "$channel" "$@"; }
# The test controls' button, once the dialog has it ("31" is the hex of a success).
i=0
while [ "$(mui 'click UiStartDlg.testElevate')" != 310a ] && [ $i -lt 100 ]; do
  i=$((i + 1))
  sleep 0.2
done

awaitLine "$servicelog" 'NbSvrUiProcess: UI process started' ||
  fail "the service did not reach the user interface"
grep -q 'Got uiPipeName' "$servicelog" || fail "the service did not use the stored pipe"
wait "$server"
code=$?
server=
[ "$code" = 0 ] || fail "the user-mode server ended with $code"
grep -q 'Elevation succeeeded, removing store and quitting' "$log" ||
  fail "the user-mode server did not hear of the success"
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

# "-unregister": the service stops (its viewers would hear code 7) and its program goes.
"$dir/bin/nimbrel" -unregister >"$dir/unregister" 2>&1
code=$?
[ "$code" = 0 ] || fail "-unregister: exit code $code"
grep -q 'SService: Received shutdown signal' "$servicelog" || fail "the service was not stopped"
[ -e "$program" ] && fail "the program copy is still there"
[ -e "/opt/Kandrel/$app" ] && fail "the program folder is still there"
[ -e "$dir/scm/$app.service" ] && fail "the service is still installed"
awaitLine "$uilog" 'UiApp: exiting' || fail "the user interface outlived the service"

finish
