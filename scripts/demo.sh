#!/usr/bin/env bash
# A whole support session on this machine: a virtual X display with a desktop scene, the cloud
# stand-in, Nimbrel, and the project's test viewer, which joins session 123-456-789 peer to peer
# (or through the data relay with --relay). The code is typed into the start dialog and the
# technician confirmed through the automation channel, as a person would; the viewer keeps what
# it sees as a PNG and checks it pixel by pixel against the screen.
#
#   scripts/demo.sh [--relay] [--watch] [--out FILE.png] [--nimbrel PATH]
#
# --watch: the session stays until Ctrl-C, and the viewer's picture is served again on a
#          loopback port without security, for a look with a stock RFB viewer.
# --nimbrel: that program instead of building the release one (its folder's nimbrel-pac and
#          libwm_hooks.so go with it).
# Needs the cloud stand-in in ../shared/cloud beside the checkout (NB_CLOUD_STANDIN moves it).
# Prints one line per step, ends with "session shown" (exit 0) or the step that failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

mode=p2p
watch=
out=$PWD/demo.png
nimbrel=
while [[ $# -gt 0 ]]; do
  case $1 in
  --relay) mode=relay ;;
  --watch) watch=1 ;;
  --out) out=$(realpath -m "$2"); shift ;;
  --nimbrel) nimbrel=$(realpath "$2"); shift ;;
  *) echo "usage: scripts/demo.sh [--relay] [--watch] [--out FILE.png] [--nimbrel PATH]" >&2; exit 2 ;;
  esac
  shift
done

cloud=${NB_CLOUD_STANDIN:-$root/../shared/cloud}
if [[ ! -f $cloud/standin.py ]]; then
  echo "demo.sh: the cloud stand-in is missing: no $cloud/standin.py." >&2
  echo "Put shared/cloud beside the checkout, or name its folder in NB_CLOUD_STANDIN." >&2
  exit 2
fi

if [[ -z $nimbrel ]]; then
  "$root/scripts/deps.sh"
  build=${NB_BUILD_DIR:-$root/build/release}
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNB_TESTS=OFF >/dev/null
  cmake --build "$build" -j "${NB_JOBS:-$(nproc)}" --target nimbrel nbSvr_viewer_sctp >/dev/null
  nimbrel=$build/libs/nbSvr/nimbrel
fi
bindir=$(dirname "$nimbrel")
sctp=$bindir/nbSvr_viewer_sctp

dir=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "FAILED: $*" >&2
  for f in "$dir"/*.out "$dir"/*.err "$XDG_DATA_HOME"/NimbrelByFarrowby/*.log; do
    [[ -s $f ]] && { echo "--- $(basename "$f")" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}
step() { echo "demo: $*"; }

# Waits (60 s at most) until the command succeeds.
waitFor() {
  local i=0
  until "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    [[ $i -gt 600 ]] && return 1
    sleep 0.1
  done
}

# A private home for the program: its data, registry and runtime folder, English texts.
mkdir -m 700 "$dir/run"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run"
export KANDREL_REGISTRY_ROOT="$dir/registry" LANG=C.UTF-8 LC_ALL= LC_MESSAGES= LANGUAGE=
export no_proxy=127.0.0.1,localhost,::1 NO_PROXY=127.0.0.1,localhost,::1
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# The display, its screen mapped into a file the viewer compares with, and a desktop scene.
exec 3>"$dir/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -fbdir "$dir" -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
waitFor test -s "$dir/display" || fail "no X display"
export DISPLAY=":$(cat "$dir/display")"
xsetroot -mod 12 12 -fg '#2f6fa7' -bg '#e8dcc0'
# An empty pointer over the desktop: the picture then holds no pointer that the screen lacks.
printf '#define blank_width 8\n#define blank_height 1\n#define blank_x_hot 0\n#define blank_y_hot 0
static unsigned char blank_bits[] = {\n   0x00, 0x00 };\n' >"$dir/blank.xbm"
xsetroot -cursor "$dir/blank.xbm" "$dir/blank.xbm"
step "display $DISPLAY with a scene"

# The cloud stand-in writes the program's cloud configuration beside its copy.
mkdir "$dir/bin"
cp "$nimbrel" "$dir/bin/nimbrel"
for f in nimbrel-pac libwm_hooks.so; do
  [[ -e $bindir/$f ]] && cp "$bindir/$f" "$dir/bin/"
done
# The automation channel answers only with the test-features key beside the program.
cp "$root/kdcore/base/os/tests/TestFeaturesEnableKey" "$dir/bin/"
/usr/bin/python3 "$cloud/standin.py" serve --dir "$dir/cloud" --session 123456789 \
  --package-out "$dir/bin/CloudConfig.pkg" \
  --config '{"broker": {"secret_hash_label": "nbRelayHsh"}}' >"$dir/standin.out" 2>"$dir/standin.err" &
pids+=($!)
waitFor grep -q '^ready ' "$dir/standin.out" || fail "the cloud stand-in did not start"
json() { /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$@"; }
control=$(json "$dir/cloud/standin.json" control_url)
step "cloud stand-in at $(json "$dir/cloud/standin.json" base_url)"

# The viewer's side of the cloud: its offer (peer to peer, it hands the host's datagrams to
# whoever sends to its local UDP port first: our own SCTP end, below).
/usr/bin/python3 "$cloud/viewer.py" --control "$control" --session 123456789 --ice-label nbIceC \
  --mode "$mode" --timeout 600 >"$dir/viewer.out" 2>"$dir/viewer.err" &
pids+=($!)
event() { grep -m1 "\"event\": *\"$1\"" "$dir/viewer.out"; }
field() { event "$1" | /usr/bin/python3 -c 'import json,sys; print(json.loads(sys.stdin.read())[sys.argv[1]])' "$2"; }
waitFor event offered || fail "the viewer did not offer"
step "viewer waiting for session 123-456-789 ($mode)"

"$dir/bin/nimbrel" >"$dir/nimbrel.out" 2>&1 &
pids+=($!)
step "Nimbrel started"

# The automation channel of its user interface, command by command: each reply's body.
automation() {
  local channel
  channel=$(ls "$dir/run/Kandrel/"*.Nimbrel.MuiComms 2>/dev/null | head -n 1)
  [[ -n $channel ]] || return 1
  /usr/bin/python3 "$root/kdcore/uilibs/mui/tests/mui_client.py" "$channel" "$1" |
    /usr/bin/python3 -c 'import sys; print(bytes.fromhex(sys.stdin.read().strip()).decode(), end="")'
}
shownAndEnabled() { automation "state $1" | grep -q '^shown 1' && automation "state $1" | grep -q '^enabled 1'; }

waitFor shownAndEnabled UiStartDlg.code || fail "the start dialog did not ask for the code"
[[ $(automation "settext UiStartDlg.code 123 456 789") == 1 ]] || fail "typing the code"
[[ $(automation "state UiStartDlg.code" | grep '^value') == "value 123-456-789" ]] ||
  fail "the code field shows $(automation "state UiStartDlg.code" | grep '^value')"
entered=$(date +%s%N)
[[ $(automation "click UiStartDlg.connect") == 1 ]] || fail "pressing Connect"
step "code 123-456-789 entered"

waitFor event psk || fail "the session did not reach the viewer"
viewer=(/usr/bin/python3 "$root/kdcore/libs/rfbsec/tests/psk_client.py"
  --client-psk "$(field psk viewer_psk)" --server-psk "$(field psk host_psk)"
  --picture "$out" --expect "$dir/Xvfb_screen0" --picture-timeout 50)
[[ -n $watch ]] && viewer+=(--watch --serve 0)
if [[ $mode == p2p ]]; then
  "$sctp" "$(field ready local_udp_port)" >"$dir/sctp.out" 2>"$dir/sctp.err" &
  pids+=($!)
  waitFor grep -q '^tcp ' "$dir/sctp.out" || fail "the SCTP association did not come up"
  viewer+=(--connect "127.0.0.1:$(awk '/^tcp /{print $2}' "$dir/sctp.out")")
else
  waitFor event relay-joined || fail "the viewer did not join the data relay"
  viewer+=(--connect "127.0.0.1:$(field relay-joined tcp_port)")
fi
rfb_out=$dir/rfb.out
"${viewer[@]}" >"$rfb_out" 2>"$dir/rfb.err" &
rfb=$!
pids+=($rfb)
step "viewer connecting ($mode)"

waitFor shownAndEnabled UiStartDlg.confirm || fail "no confirmation asked"
[[ $(automation "click UiStartDlg.confirm") == 1 ]] || fail "pressing Confirm"
step "technician confirmed"
waitFor grep -q 'OK picture matches the screen\|FAIL' "$dir/rfb.out" ||
  fail "the viewer's picture did not match the screen"
grep -q 'OK picture matches the screen' "$dir/rfb.out" || fail "$(grep FAIL "$dir/rfb.out")"
seen=$(awk '/OK picture matches the screen/{print $NF}' "$rfb_out")
step "the viewer sees the screen pixel for pixel: $out"
step "from the code's entry to the viewer's first complete picture:" \
  "$(((seen - entered / 1000) / 1000)) ms"

# What the program says of the session's road, and what the stand-in says of the program.
nblog=$XDG_DATA_HOME/NimbrelByFarrowby/NimbrelByFarrowby.log
road=$(grep -o 'Connected peer to peer\|Connected through the data relay' "$nblog" | head -n 1)
[[ -n $road ]] || fail "the log names no road"
step "log: $road"
/usr/bin/python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1] + "/_test/log.txt").read().decode())' \
  "$control" >"$dir/requests.out"
if grep -q 'violation:' "$dir/requests.out"; then
  fail "the stand-in saw violations: $(grep -c 'violation:' "$dir/requests.out")"
fi
step "the stand-in saw no violation in $(grep -c '^[0-9]' "$dir/requests.out") requests"
# Every message of the session had a reader in the process it went to.
unread=$(grep -h 'Bad msg name' "$XDG_DATA_HOME"/NimbrelByFarrowby/*.log | head -n 3 || true)
[[ -z $unread ]] || fail "messages without a reader: $unread"

if [[ -n $watch ]]; then
  served=$(grep -m1 'OK serving the picture on' "$rfb_out" | awk '{print $NF}')
  step "the viewer's picture is served without security on $served (vncviewer ${served/:/::});"
  step "watching until Ctrl-C"
  wait "$rfb" || true
fi
echo "session shown"
