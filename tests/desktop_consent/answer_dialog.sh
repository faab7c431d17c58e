#!/bin/sh
# Runs inside a virtual X server: starts quorel-app, accepts the page's consent
# banner from the keyboard, answers the real tracking dialog with xdotool, and
# checks that the answer is kept, that a second launch does not ask again, and
# that the outbox holds the launches and the one activation. Usage: answer_dialog.sh QUOREL_APP QUOREL_TOOL DIR
set -eu
app=$1 tool=$2 dir=$3
. "$(dirname "$0")/../support/x_windows.sh"
rm -rf "$dir" && mkdir -p "$dir"
dirs="--cache-dir $dir/cache --data-dir $dir/data --config-dir $dir/config --state-dir $dir/state"

# shellcheck disable=SC2086
"$app" $dirs > "$dir/app.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

# Polls a condition for up to 30 s; the app and the page start at their own pace.
waitFor() {
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ]; then echo "gave up waiting for: $*" >&2; cat "$dir/app.log" >&2; exit 1; fi
    sleep 0.1
  done
}
dialogShown() { xdotool search --onlyvisible --name '^Quorel: tracking$' > "$dir/dialog" 2>/dev/null; }
launched() { "$tool" events $dirs | grep -q '"event":"launch"'; }

window=$(visibleWindow '^Quorel$') || { cat "$dir/app.log" >&2; exit 1; }
waitFor launched
# The banner's Accept button has the focus once the page is up: Return
# presses it, again until the dialog shows (the first press may come before
# the page has loaded). A Return that reaches the dialog answers nothing.
accept() {
  focusAnd "$window" key Return || return 1
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    dialogShown && return 0
    sleep 0.1
  done
  return 1
}
waitFor accept

dialog=$(head -n 1 "$dir/dialog")
focusAnd "$dialog" key alt+a

answered() { [ "$("$tool" consent $dirs)" = authorized ]; }
waitFor answered
activated() { "$tool" events $dirs | grep -q '"event":"activateApp"'; }
waitFor activated

kill $pid
wait $pid 2>/dev/null || true

# A second launch: the settings are those the answer left, and accepting
# again finds the kept answer without a dialog.
# shellcheck disable=SC2086
"$app" $dirs > "$dir/second.log" 2>&1 &
pid=$!
window=$(visibleWindow '^Quorel$') || { cat "$dir/second.log" >&2; exit 1; }
authorizedAgain() {
  focusAnd "$window" key Return || return 1
  sleep 0.2
  grep -q '^ATT Authorized$' "$dir/second.log"
}
waitFor authorizedAgain
if dialogShown; then echo "the dialog came again" >&2; exit 1; fi
grep -q '^Facebook in AppDelegate Auto-Events is:  true$' "$dir/second.log" \
  || { echo "the second launch should start with automatic logging on" >&2; exit 1; }
kill $pid
wait $pid 2>/dev/null || true
trap - EXIT

"$tool" events $dirs > "$dir/events"
cat "$dir/events"
[ "$(grep -c '"event":"activateApp"' "$dir/events")" = 1 ] || { echo "expected one activation" >&2; exit 1; }
grep '"event":"activateApp"' "$dir/events" | grep -q '"advertiserIDCollectionEnabled":true,"autoLogAppEventsEnabled":true' \
  || { echo "the activation should carry both settings on" >&2; exit 1; }
echo "the dialog was answered and its answer kept"
