#!/bin/sh
# A start of the real program without a usable cloud configuration beside it (none, empty,
# truncated, random bytes, over 1 MiB), on its own X display under openbox: a message box in the
# person's language names the file, read as a screen reader reads it (AT-SPI) and closed with
# Return as a person closes it; nothing else starts meanwhile; then the program ends with exit
# code 1 and the same text on standard error. Runs inside its own session bus (dbus-run-session);
# skipped (77) without the accessibility bus or pyatspi. Usage: start_failure_test.sh <nimbrel>
set -u
nimbrel=$1
server=
wm=
. "$(dirname "$0")/lib.sh"
trap 'cleanup "$server" "$wm"' EXIT
if [ ! -x /usr/libexec/at-spi-bus-launcher ] || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  echo "needs tool: the accessibility bus (at-spi2-core) and pyatspi (python3-pyatspi)"
  exit 77
fi
unset NO_AT_BRIDGE
installProgram "$nimbrel"
mv "$dir/bin/CloudConfig.pkg" "$dir/good.pkg"
package="$dir/bin/CloudConfig.pkg"
startXvfb
startWindowManager

# One start with the package of the case in place; $2: the language ("" for English), $3 and
# $4: the title and the text expected in the box, the text also on standard error.
start() {
  LANG=${2:-C.UTF-8} "$program" >"$dir/$1.out" 2>"$dir/$1.err" &
  server=$!
  /usr/bin/python3 "$(dirname "$0")/atspi_alert.py" "$server" >"$dir/$1.box"
  [ "$(cat "$dir/$1.box")" = "$4" ] || fail "$1: the box reads '$(cat "$dir/$1.box")'"
  [ -z "$(pgrep -P "$server")" ] || fail "$1: processes started: $(pgrep -a -P "$server")"
  # The box has the product's name as its title; Return closes it, as its OK button.
  if timeout 30 xdotool search --sync --onlyvisible --pid "$server" --name "^$3\$" \
    windowactivate --sync >/dev/null; then
    xdotool key Return
  else
    fail "$1: no window titled '$3'"
    kill "$server"
  fi
  wait "$server"
  code=$?
  server=
  [ "$code" = 1 ] || fail "$1: exit code $code"
  [ "$(cat "$dir/$1.err")" = "$4" ] || fail "$1: standard error '$(cat "$dir/$1.err")'"
}

english="Nimbrel by Farrowby cannot start: its configuration file $package is missing or \
damaged. Please download the software again."
size=$(wc -c <"$dir/good.pkg")
for case in missing empty truncated random oversized; do
  rm -f "$package"
  case $case in
  empty) : >"$package" ;;
  truncated) head -c $((size / 2)) "$dir/good.pkg" >"$package" ;;
  random) head -c 4096 /dev/urandom >"$package" ;;
  oversized)
    cp "$dir/good.pkg" "$package"
    head -c $((1048577 - size)) /dev/zero >>"$package"
    ;;
  esac
  start "$case" "" "Nimbrel by Farrowby" "$english"
done
grep -q 'SFeatureNbSvr: No support session without a cloud configuration' "$log" ||
  fail "the failure is not in the log"

# In the person's language.
rm -f "$package"
start german de_DE.UTF-8 "Nimbrel von Farrowby" "Nimbrel von Farrowby kann nicht starten: Die Konfigurationsdatei \
$package fehlt oder ist beschädigt. Bitte laden Sie die Software erneut herunter."

finish
