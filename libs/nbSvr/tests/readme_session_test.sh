#!/bin/sh
# The README's session as a newcomer pastes it: its command blocks, from the first ("Run the
# program") to the test viewer's, read from README.md at run time and run in order in one bash
# from the repository's root, each pasted at once. The program under test stands in for the
# release build: the blocks' "build/release" is a folder of the test's, holding a copy of it, and
# NB_NIMBREL makes scripts/run.sh run that copy. Between the blocks the test is the person, on
# its own X display under openbox, with XTest key presses: once the program shows the start
# dialog, the code typed into it and Connect pressed, and after the last block Confirm.
# The technician's picture must then show the screen. Root runs it in a network namespace of
# its own, as the viewer's port (5959) is fixed.
# Usage: readme_session_test.sh <nimbrel>
set -u
if [ "$(id -u)" = 0 ] && [ "${2:-}" != --in-namespace ] && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec sh "$@"' sh "$0" "$1" --in-namespace
fi
nimbrel=$1
shell=
wm=
. "$(dirname "$0")/lib.sh"
trap 'endShell; cleanup "$wm"' EXIT
for tool in xdotool openbox xsetroot; do
  command -v "$tool" >/dev/null || { echo "needs tool: $tool"; exit 77; }
done
root=$(cd "$(dirname "$0")/../../.." && pwd)
installProgram "$nimbrel" "$dir/release/libs/nbSvr"
# The README's stand-in writes the cloud configuration; the automation channel (state only: the
# person's part is XTest) needs the test-features key.
rm "$dir/release/libs/nbSvr/CloudConfig.pkg"
cp "$root/kdcore/base/os/tests/TestFeaturesEnableKey" "$dir/release/libs/nbSvr/"

# The README's indented blocks, one file each: block.1, block.2, ...
awk -v out="$dir/block" '
  /^    / && (inblock || blank) { if (!inblock) { n++; inblock = 1 } sub(/^    /, ""); print > (out "." n); next }
  { inblock = 0; blank = ($0 == "") }
  END { print n + 0 > (out ".count") }' "$root/README.md"
count=$(cat "$dir/block.count")
# The program started (the block with "scripts/run.sh &") and the test viewer's block.
started=
viewer=
i=1
while [ "$i" -le "$count" ]; do
  grep -q '^scripts/run\.sh &$' "$dir/block.$i" && [ -z "$started" ] && started=$i
  grep -q 'psk_client\.py' "$dir/block.$i" && [ -z "$viewer" ] && viewer=$i
  i=$((i + 1))
done
if [ -z "$started" ] || [ -z "$viewer" ] || [ "$viewer" -le "$started" ] ||
  ! head -n 1 "$dir/block.1" | grep -q '^scripts/run\.sh'; then
  echo "FAIL: README.md has no session: run.sh first, then a block ending in 'scripts/run.sh &'," \
    "then the test viewer's"
  exit 1
fi

startXvfb
startWindowManager
# A desktop scene, and an empty pointer over it: the picture has no pointer, nor has the screen.
xsetroot -mod 12 12 -fg '#2f6fa7' -bg '#e8dcc0'
printf '#define blank_width 8\n#define blank_height 1\n#define blank_x_hot 0\n#define blank_y_hot 0\nstatic unsigned char blank_bits[] = {\n 0x00 };\n' \
  >"$dir/blank.xbm"
xsetroot -cursor "$dir/blank.xbm" "$dir/blank.xbm"

# One bash, in a process group of its own, reads the blocks from a pipe on its standard input as
# they are pasted, as from a terminal (a byte at a time: what it has not run yet stays in the
# pipe); its mktemp folders are the test's.
mkfifo "$dir/paste"
mkdir "$dir/tmp"
(cd "$root" && TMPDIR="$dir/tmp" NB_NIMBREL="$program" exec setsid bash -s \
  <"$dir/paste" >"$dir/shell.out" 2>&1) &
shell=$!
exec 4>"$dir/paste"

# Pastes block $1 as the README writes it, the test's folder for the release build's.
paste() {
  sed -e "s#build/release#$dir/release#g" \
    ${NB_CLOUD_STANDIN:+-e "s#\.\./shared/cloud#$NB_CLOUD_STANDIN#g"} "$dir/block.$1" >&4
}

# Ends what the pasted commands left running: the shell's process group, bounded, then killed.
endShell() {
  exitStatus=$?
  exec 4>&- 2>/dev/null
  [ -n "$shell" ] || return 0
  group=$(ps -o pgid= -p "$shell" 2>/dev/null | tr -d ' ')
  [ -n "$group" ] || group=$shell
  kill -TERM "-$group" 2>/dev/null
  i=0
  while kill -0 "-$group" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 300 ] && { kill -KILL "-$group" 2>/dev/null; break; }
    sleep 0.1
  done
  wait "$shell" 2>/dev/null
  shell=
}

failWith() {
  fail "$*"
  echo "--- the shell:"
  cat "$dir/shell.out"
  for f in "$dir/data/NimbrelByFarrowby/"*.log; do
    [ -f "$f" ] && { echo "--- $(basename "$f")"; tail -n 30 "$f"; }
  done
  exit 1
}

# The automation channel's reply to command $1 (its body as text).
automation() {
  channel=$(ls "$dir/run/Kandrel/"*.Nimbrel.MuiComms 2>/dev/null | head -n 1)
  [ -n "$channel" ] || return 1
  /usr/bin/python3 "$root/kdcore/uilibs/mui/tests/mui_client.py" "$channel" "$1" |
    /usr/bin/python3 -c 'import sys; print(bytes.fromhex(sys.stdin.read().strip()).decode(), end="")'
}

# Waits up to 180 s for the element $1 to be shown and enabled.
awaitShown() {
  deadline=$(($(date +%s) + 180))
  until automation "state $1" 2>/dev/null | tr '\n' ' ' | grep -q 'shown 1 enabled 1'; do
    [ "$(date +%s)" -gt "$deadline" ] && return 1
    sleep 0.2
  done
}

# The start dialog, with the keyboard, as a person who clicked on it.
activateDialog() {
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Nimbrel by Farrowby$' 2>/dev/null |
    head -n 1)
  [ -n "$window" ] && xdotool windowactivate --sync "$window" >/dev/null 2>&1
}

i=1
while [ "$i" -le "$count" ]; do
  paste "$i"
  if [ "$i" = "$started" ]; then
    # The person: the code typed into the start dialog's field, which has the keyboard, and
    # Return for Connect, the dialog's default button.
    awaitShown UiStartDlg.code || failWith "the start dialog did not ask for the code"
    activateDialog || failWith "no start dialog on the screen"
    xdotool type --delay 50 123456789
    [ "$(automation "state UiStartDlg.code" | grep '^value')" = "value 123-456-789" ] ||
      failWith "the code field shows $(automation "state UiStartDlg.code" | grep '^value')"
    xdotool key Return
  fi
  [ "$i" = "$viewer" ] && break
  i=$((i + 1))
done

# The technician named, the person confirms (Confirm has the keyboard: space presses it); the
# picture then shows the screen.
awaitShown UiStartDlg.confirm || failWith "no confirmation asked"
activateDialog || failWith "no start dialog on the screen"
xdotool key space
xdotool mousemove 0 0
/usr/bin/python3 - "$dir/tmp" "$dir/Xvfb_screen0" "$root/kdcore/libs/rfbsec/tests" <<'EOF' ||
import glob, sys, time, zlib
sys.path.insert(0, sys.argv[3])
from psk_client import screen_file

def png_rows(path):
    """The rows of RGB bytes of a PNG as the test viewer writes it (8-bit RGB, filter 0)."""
    try:
        data = open(path, "rb").read()
    except OSError:
        return None
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        size = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + size]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[:4], "big"), int.from_bytes(body[4:8], "big")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + size
    raw = zlib.decompress(idat)
    stride = 1 + 3 * width
    return [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]

# The screen goes on changing (the connected dialog's clock): the picture shows it when all but
# a small part (2 %) of it is as the screen is now.
deadline = time.monotonic() + 120
while True:
    pictures = glob.glob(sys.argv[1] + "/*/technician.png")
    seen, screen = png_rows(pictures[0]) if pictures else None, screen_file(sys.argv[2])
    if seen and screen and len(seen) == len(screen):
        diff = [(x // 3, y) for y, (a, b) in enumerate(zip(seen, screen))
                for x in range(0, len(a), 3) if a[x:x + 3] != b[x:x + 3]]
        if len(diff) <= len(screen) * len(screen[0]) // 3 // 50:
            sys.exit(0)
    if time.monotonic() > deadline:
        break
    time.sleep(0.5)
if not seen:
    print("no picture from the technician")
else:
    print("the technician's picture differs from the screen in %d pixels, %s to %s" %
          (len(diff), min(diff), max(diff)) if seen and screen and len(seen) == len(screen) else
          "the technician's picture is not of the screen's size")
sys.exit(1)
EOF
  failWith "the technician's picture does not show the desktop"
finish
