#!/bin/sh
# The program started again while the message box of its failed start is up (no cloud
# configuration beside it), on its own X display under openbox, as a person starts it twice:
# the second start shows no box of its own but brings the first one, which another window
# covered, to the front, and ends with exit code 1 and the text on standard error. A start that
# fails otherwise (in another language) shows its own box. Return closes each box.
# Usage: start_twice_test.sh <nimbrel>
set -u
nimbrel=$1
first=
other=
third=
wm=
. "$(dirname "$0")/lib.sh"
trap 'cleanup "$first" "$other" "$third" "$wm"' EXIT
installProgram "$nimbrel"
rm -f "$dir/bin/CloudConfig.pkg"
startXvfb
startWindowManager
title="Nimbrel by Farrowby"
text="Nimbrel by Farrowby cannot start: its configuration file $dir/bin/CloudConfig.pkg is \
missing or damaged. Please download the software again."

# The window of process $1 titled $2, once it shows.
windowOf() {
  timeout 60 xdotool search --sync --onlyvisible --pid "$1" --name "^$2\$" 2>/dev/null | head -n 1
}

# Waits up to 30 s for window $1 to have the keyboard.
awaitActive() {
  i=0
  while [ "$(xdotool getactivewindow 2>/dev/null)" != "$1" ]; do
    i=$((i + 1))
    [ $i -gt 300 ] && return 1
    sleep 0.1
  done
}

"$program" >"$dir/first.out" 2>"$dir/first.err" &
first=$!
box=$(windowOf "$first" "$title")
[ -n "$box" ] || fail "the first start shows no box"

# Another window in front of the box, with the keyboard.
xmessage -geometry +0+0 "another window" &
other=$!
cover=$(windowOf "$other" xmessage)
xdotool windowactivate --sync "$cover" >/dev/null 2>&1
awaitActive "$cover" || fail "the other window never had the keyboard"

timeout 60 "$program" >"$dir/second.out" 2>"$dir/second.err"
code=$?
[ "$code" = 1 ] || fail "second start: exit code $code"
[ "$(cat "$dir/second.err")" = "$text" ] || fail "second start: standard error '$(cat "$dir/second.err")'"
awaitActive "$box" || fail "the first box did not come to the front"
boxes=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | wc -l)
[ "$boxes" = 1 ] || fail "$boxes boxes titled '$title'"

# Failing otherwise, a start shows its own box; Return closes it, as its OK button.
LANG=de_DE.UTF-8 "$program" >"$dir/third.out" 2>"$dir/third.err" &
third=$!
own=$(windowOf "$third" "Nimbrel von Farrowby")
if [ -n "$own" ]; then
  xdotool windowactivate --sync "$own" key Return >/dev/null 2>&1
else
  fail "a start failing otherwise shows no box"
  kill "$third"
fi
wait "$third"
code=$?
third=
[ "$code" = 1 ] || fail "third start: exit code $code"

# The first start ends once its box is closed.
if [ -n "$box" ]; then
  xdotool windowactivate --sync "$box" key Return >/dev/null 2>&1
fi
wait "$first"
code=$?
first=
[ "$code" = 1 ] || fail "first start: exit code $code"
[ "$(cat "$dir/first.err")" = "$text" ] || fail "first start: standard error '$(cat "$dir/first.err")'"
finish
