#!/bin/sh
# Runs inside a virtual X server. Ctrl+W closes the window and ends the app as
# cleanly as a signal does (stores closed, the page link's folder gone, status
# 0), keeping the size the user gave the window; the next launch opens at that
# size, marks its start-up in the log, and Ctrl+Q quits it the same way.
# Usage: quit_keys.sh QUOREL_APP DIR
set -eu
app=$1 dir=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/x_windows.sh"
rm -rf "$dir" && mkdir -p "$dir/run" && chmod 700 "$dir/run"
dirs="--cache-dir $dir/cache --data-dir $dir/data --config-dir $dir/config --state-dir $dir/state"

fail() {
  echo "$1" >&2
  kill -KILL "$pid" 2>/dev/null || true
  cat "$dir/app.log" >&2
  exit 1
}

# Starts the app; returns once its stores are open and its window shows.
launch() {
  # shellcheck disable=SC2086
  XDG_RUNTIME_DIR="$dir/run" "$app" $dirs > "$dir/app.log" 2>&1 &
  pid=$!
  tries=0
  until [ -n "$(find "$dir/data" "$dir/config" -name '*-wal' 2>/dev/null)" ]; do
    kill -0 "$pid" 2>/dev/null || fail "it ended before it opened its stores"
    [ $tries -lt 300 ] || fail "it did not open its stores within 30 s"
    sleep 0.1
    tries=$((tries + 1))
  done
  window=$(visibleWindow '^Quorel$') || fail "no window"
}

# Presses a key in the window; the app must then end with status 0, cleanly.
quitWith() {
  focusAnd "$window" key "$1" || fail "the window took no focus"
  tries=0
  while kill -0 "$pid" 2>/dev/null; do
    [ $tries -lt 150 ] || fail "still running 15 s after $1"
    sleep 0.1
    tries=$((tries + 1))
  done
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "it exited with $status after $1"
  left=$(find "$dir/data" "$dir/config" -name '*-wal')
  [ -z "$left" ] || fail "stores left open after $1: $left"
  [ "$(find "$dir/run" -maxdepth 1 -name 'quorel-link-*' | wc -l)" -eq 0 ] ||
    fail "the page link's folder is still there after $1"
}

launch
xdotool windowsize --sync "$window" 900 700
quitWith ctrl+w
grep -q '^width=900$' "$dir/state/window.ini" && grep -q '^height=700$' "$dir/state/window.ini" &&
  grep -q '^maximized=false$' "$dir/state/window.ini" ||
  fail "the window's size was not kept: $(cat "$dir/state/window.ini" 2>/dev/null)"

launch
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p')
[ "$geometry" = 900x700 ] || fail "the window came back at $geometry, not 900x700"
tries=0
until grep -q '^Start-up: ready for chords [0-9.]* s after launch$' "$dir/app.log"; do
  [ $tries -lt 300 ] || fail "the page never became ready for chords"
  sleep 0.1
  tries=$((tries + 1))
done
marks=$(sed -n 's/^Start-up: \(.*\) [0-9.]* s after launch$/\1/p' "$dir/app.log" | tr '\n' ',')
[ "$marks" = "the page's first call,instruments loaded,ready for chords," ] ||
  fail "the start-up marks were: $marks"
quitWith ctrl+q
echo "Ctrl+W and Ctrl+Q quit cleanly; the window came back at $geometry"
