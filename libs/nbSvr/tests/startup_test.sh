#!/bin/sh
# The start-up of the program: log destinations, the log file, the application-data folder
# and the language of the help text. Usage: startup_test.sh <nimbrel>
set -u
nimbrel=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export XDG_DATA_HOME="$dir/data" KANDREL_REGISTRY_ROOT="$dir/registry"
export LANG=C.UTF-8 LC_ALL= LC_MESSAGES= LANGUAGE=
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Log lines go to standard error, after the header; the help text stays on standard output.
"$nimbrel" Log=*:stderr:100 -help >"$dir/out" 2>"$dir/err"
head -n 1 "$dir/err" | grep -q '^Nimbrel [0-9.]* ' || fail "no header on standard error"
grep -Eq '^<14> [0-9-]{10}T[0-9:.]{12}Z [^ ]* Nimbrel\[[0-9]+\]: Localize: Locales en_US$' \
  "$dir/err" || fail "no log line on standard error"
grep -q 'Global parameters:' "$dir/out" || fail "no help on standard output"
grep -q 'Localize:' "$dir/out" && fail "log lines on standard output"

# The default folder is the company's application-data folder; the file is the user's only.
"$nimbrel" Log=*:file:100 >/dev/null 2>"$dir/err" || fail "exit status $?"
log="$dir/data/Kandrel/Nimbrel.log"
if [ -f "$log" ]; then
  [ "$(stat -c %a "$log")" = 600 ] || fail "log file mode $(stat -c %a "$log")"
  head -n 1 "$log" | grep -q "^Nimbrel [0-9.]* " || fail "no header in the log file"
  grep -q ' Nimbrel\[[0-9]*\]: Localize: Locales en_US' "$log" || fail "no log line in the file"
else
  fail "no log file at $log"
fi
[ -s "$dir/err" ] && fail "standard error: $(cat "$dir/err")"

# The file opens only once the whole command line is known: LogDir after Log still counts,
# and the default file is left alone.
"$nimbrel" Log=*:file:100 "LogDir=$dir/logs" >/dev/null 2>&1
[ -f "$dir/logs/Nimbrel.log" ] || fail "no log file in LogDir"
ls "$dir/data/Kandrel" | grep -q '^Nimbrel.log.' && fail "the default file was moved aside"

# The help is in the language of the environment, of "Locale", or of a stored "Locale".
german() {
  grep -q 'LogKeepDays *- Protokolldateien für X Tage aufbewahren.' "$dir/out" &&
    grep -q '^Globale Parameter' "$dir/out"
}
LANG=de_DE.UTF-8 "$nimbrel" -help >"$dir/out" 2>&1
german || fail "LANG=de_DE.UTF-8: not German"
"$nimbrel" Locale=de_DE -help >"$dir/out" 2>&1
german || fail "Locale=de_DE: not German"
mkdir -p "$dir/registry/user/Software/Kandrel/Nimbrel"
echo "Locale = sz:de_DE" >"$dir/registry/user/Software/Kandrel/Nimbrel/values.conf"
"$nimbrel" -help >"$dir/out" 2>&1
german || fail "stored Locale: not German"
"$nimbrel" Locale=en_US -help >"$dir/out" 2>&1
grep -q 'LogKeepDays *- Keep log files for X days.' "$dir/out" || fail "Locale=en_US: not English"

[ "$failures" = 0 ] && echo "all passed"
exit "$failures"
