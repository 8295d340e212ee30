#!/bin/sh
# The start-up of the program: mode choice, the help and its exit code, a bad argument, a server
# without an X display, errors of a mode that is not run by hand, log destinations, the log
# file, the application-data folder and the language of the help text.
# Usage: startup_test.sh <nimbrel>
set -u
nimbrel=$1
. "$(dirname "$0")/lib.sh"
trap cleanup EXIT
unset DISPLAY
app=NimbrelByFarrowby

# The help ends the process with exit code 1, with or without the advanced parameters.
for args in "-help" "-help all" "--help" "-h all"; do
  # shellcheck disable=SC2086
  "$nimbrel" $args >"$dir/out" 2>"$dir/err"
  code=$?
  [ "$code" = 1 ] || fail "$args: exit code $code"
  grep -q 'Global parameters:' "$dir/out" || fail "$args: no parameter listing"
done

# An argument nobody takes: the exact text on standard error, exit code 1; "-UI" is no mode.
for arg in -NoSuchParameter -UI; do
  "$nimbrel" "$arg" >"$dir/out" 2>"$dir/err"
  code=$?
  [ "$code" = 1 ] || fail "$arg: exit code $code"
  expected="[BadCmdLineArg] Bad argument '$arg'.  Run with -help for usage."
  [ "$(cat "$dir/err")" = "$expected" ] || fail "$arg: standard error '$(cat "$dir/err")'"
done

# The agent mode is started by the server only: its errors go to its own log file, and the
# person sees nothing.
"$nimbrel" -agent >"$dir/out" 2>"$dir/err"
[ $? = 1 ] || fail "-agent: exit code not 1"
[ -s "$dir/err" ] && fail "-agent: standard error: $(cat "$dir/err")"
grep -q 'nbserver: This program is not intended to be run directly.' \
  "$dir/data/$app/$app-agent.log" || fail "-agent: no error in $app-agent.log"
"$nimbrel" -agent some-pipe superuser >/dev/null 2>&1
[ $? = 1 ] || fail "-agent with a bad mode: exit code not 1"
grep -q 'nbserver: Bad mode name' "$dir/data/$app/$app-agent.log" ||
  fail "-agent with a bad mode: not logged"

# Log lines go to standard error, after the banner; the help text stays on standard output.
"$nimbrel" Log=*:stderr:100 -help >"$dir/out" 2>"$dir/err"
head -n 1 "$dir/err" | grep -q '^Nimbrel by Farrowby [0-9.]* (r[0-9]*) ' ||
  fail "no banner on standard error"
grep -q '^OS: ' "$dir/err" || fail "no OS line in the banner"
grep -Eq "^<14> [0-9-]{10}T[0-9:.]{12}Z [^ ]* $app\\[[0-9]+\\]: Localize: Locales en_US$" \
  "$dir/err" || fail "no log line on standard error"
grep -q 'Global parameters:' "$dir/out" || fail "no help on standard output"
grep -q 'Localize:' "$dir/out" && fail "log lines on standard output"

# The server's log file: "<app>.log" in the application's own folder, the user's only, with the
# banner first; it opens only once the whole command line is known.
"$nimbrel" Log=*:file:100 -help >/dev/null 2>"$dir/err"
log="$dir/data/$app/$app.log"
[ -f "$log" ] && fail "the help opened the log file"
"$nimbrel" Log=*:file:100 "LogDir=$dir/logs" -NoSuchParameter >/dev/null 2>&1
[ -f "$dir/logs/$app.log" ] && fail "a bad command line opened the log file"

# The server shares an X display: without one it says so (on standard error, although its log
# file holds standard error by then) and ends, before anything starts.
"$nimbrel" >"$dir/out" 2>"$dir/err"
code=$?
[ "$code" = 1 ] || fail "no display: exit code $code"
[ "$(cat "$dir/err")" = "Nimbrel by Farrowby needs an X display to share, and DISPLAY is not set." ] ||
  fail "no display: standard error '$(cat "$dir/err")'"
grep -q 'nbserver: Nimbrel by Farrowby needs an X display' "$log" || fail "no display: not logged"
DISPLAY=:65000 "$nimbrel" >"$dir/out" 2>"$dir/err"
code=$?
[ "$code" = 1 ] || fail "a display that does not open: exit code $code"
[ "$(cat "$dir/err")" = \
  "Nimbrel by Farrowby needs an X display to share, and the display :65000 cannot be opened." ] ||
  fail "a display that does not open: standard error '$(cat "$dir/err")'"
LANG=de_DE.UTF-8 "$nimbrel" >"$dir/out" 2>"$dir/err"
grep -q '^Nimbrel von Farrowby benötigt eine X-Anzeige' "$dir/err" ||
  fail "no display, in German: '$(cat "$dir/err")'"

# Only the program's own logs are moved aside: those its banner heads, of whichever build,
# version or language (the default file's is German now). Another program's log named as the
# log file stays as it is, however old, and the default file is used and says why.
mkdir "$dir/logs"
head -n 1 "$log" | sed -E 's/ [0-9.]+ \(r[0-9]+\) / 3.0.0 (r1) /' >"$dir/older"
echo '<14> 2020-01-01T00:00:00.000Z host NimbrelByFarrowby[1]: Src: older build' >>"$dir/older"
grep -q '^Nimbrel von Farrowby 3.0.0 (r1) ' "$dir/older" || fail "no older build's banner made"
cp "$dir/older" "$dir/logs/nb.log"
touch -d '2 days ago' "$dir/logs/nb.log"
"$nimbrel" "LogFile=$dir/logs/nb.log" >/dev/null 2>&1
moved=
for f in "$dir/logs"/nb.log.*; do [ -e "$f" ] && moved=$f; done
if [ -z "$moved" ] || ! cmp -s "$dir/older" "$moved"; then
  fail "the older build's log was not moved aside: $(ls "$dir/logs")"
fi
head -n 1 "$dir/logs/nb.log" | grep -q '^Nimbrel by Farrowby ' || fail "nb.log: no banner"
printf '07:42:01.123 backup started\n' >"$dir/logs/backup.log"
touch -d '40 days ago' "$dir/logs/backup.log"
"$nimbrel" "LogFile=$dir/logs/backup.log" LogKeepDays=1 >/dev/null 2>"$dir/err"
[ "$(cat "$dir/logs/backup.log")" = '07:42:01.123 backup started' ] ||
  fail "another program's log was changed"
for f in "$dir/logs"/backup.log.*; do [ -e "$f" ] && fail "another program's log was moved: $f"; done
why="$dir/logs/backup.log is not a log of this program and is left as it is"
grep -q "^Error opening log file: $why" "$dir/err" || fail "no refusal on standard error"
grep -q "LogDestFile: Error opening log file: $why" "$log" || fail "no refusal in the default log"
rm -r "$dir/logs"

# The help is in the language of the environment, of "Locale", or of a stored "Locale".
german() {
  grep -q 'LogKeepDays *- Protokolldateien für X Tage aufbewahren.' "$dir/out" &&
    grep -q '^Globale Parameter' "$dir/out" && grep -q '^Nutzung: nimbrel' "$dir/out" &&
    grep -q 'Alle Rechte vorbehalten' "$dir/out"
}
LANG=de_DE.UTF-8 "$nimbrel" -help >"$dir/out" 2>&1
german && grep -q '^Nimbrel von Farrowby ' "$dir/out" || fail "LANG=de_DE.UTF-8: not German"
"$nimbrel" Locale=de_DE -help >"$dir/out" 2>&1
german || fail "Locale=de_DE: not German"
mkdir -p "$dir/registry/user/Software/Kandrel/$app"
echo "Locale = sz:de_DE" >"$dir/registry/user/Software/Kandrel/$app/values.conf"
"$nimbrel" -help >"$dir/out" 2>&1
german || fail "stored Locale: not German"
"$nimbrel" Locale=en_US -help >"$dir/out" 2>&1
grep -q 'LogKeepDays *- Keep log files for X days.' "$dir/out" || fail "Locale=en_US: not English"

finish
