#!/bin/sh
# Runs inside a virtual X server. First the menu bar that quorel-app builds,
# read back from its GTK widgets, must be the app's menus; then keys pressed
# with xdotool on a small page (hotkeys.js) must reach it as "quorel-hotkey"
# events: none before the page asked for them, one per key after two asks, and
# the editing keys edit the text while the text field has the focus. Without an
# accelerometer the window's shape is the orientation: made tall, then wide
# again, the page hears one turn to landscape left (portrait is where the
# reduced orientation starts).
# Usage: press_hotkeys.sh QUOREL_APP EXPECTED_MENUS.json QUOREL_BRIDGE.js DIR
set -eu
app=$1 expected=$2 bridge=$3 dir=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/x_windows.sh"
rm -rf "$dir" && mkdir -p "$dir/bundle/web"
# The page client with the module it imports.
cp "$here/page/index.html" "$here/page/hotkeys.js" "$bridge" "$(dirname "$bridge")/quorel-views.js" \
  "$dir/bundle/web/"
dirs="--bundle $dir/bundle --cache-dir $dir/cache --data-dir $dir/data --config-dir $dir/config --state-dir $dir/state"

# shellcheck disable=SC2086
"$app" --dump-menus $dirs > "$dir/menus.json"
diff -u "$expected" "$dir/menus.json" || { echo "the menu bar differs from the app's menus" >&2; exit 1; }

# shellcheck disable=SC2086
"$app" $dirs > "$dir/app.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
state="$dir/cache/hotkeys.json"

# Polls for up to 30 s until the page's state file matches a pattern.
waitFor() {
  tries=0
  until [ -f "$state" ] && grep -q "$1" "$state"; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ]; then
      echo "gave up waiting for $1 in: $(cat "$state" 2>/dev/null)" >&2
      cat "$dir/app.log" >&2
      exit 1
    fi
    sleep 0.1
  done
}

window=$(visibleWindow '^Quorel$') || { cat "$dir/app.log" >&2; exit 1; }
waitFor '"loaded":true'
press() { focusAnd "$window" key --delay 50 "$@"; }

# Before the page asks: chosen, and heard by nobody.
press ctrl+shift+o
press F8 F8
waitFor '"inits":2'

press ctrl+shift+o ctrl+o ctrl+comma ctrl+shift+comma ctrl+s ctrl+z
waitFor '"undo"\]'

# In the text field the editing keys edit, the others still send.
press F9
waitFor '"textFocus":true'
xdotool type --delay 50 'ab'
waitFor '"field":"ab"'
press ctrl+z
waitFor '"field":"a\{0,1\}"'
press ctrl+shift+z
waitFor '"field":"ab"'
press ctrl+s
press F4
waitFor '"textFocus":false'
press ctrl+c ctrl+e
waitFor '"exportMidi"\]'

press F2
waitFor '"watching":true'
xdotool windowsize --sync "$window" 500 900
xdotool windowsize --sync "$window" 1000 600
waitFor '"turns":\["left"\]'

want='"actions":\["openPopularSong","openSong","openMusicalPreferneces","openAppSettings","saveSong","undo","saveSong","copyChord","exportMidi"\]'
if ! grep -q "$want" "$state"; then
  echo "unexpected hotkey events: $(cat "$state")" >&2
  exit 1
fi
if grep -qi 'sensorproxy\|critical\|error' "$dir/app.log"; then
  echo "the app complained: $(cat "$dir/app.log")" >&2
  exit 1
fi
kill $pid
wait $pid 2>/dev/null || true
trap - EXIT
echo "the menus are the app's and their keys reach the page: $(cat "$state")"
