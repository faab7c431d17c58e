#!/bin/sh
# Runs inside a virtual X server and a private session bus. A second launch of
# quorel-app with a quorel: link, then a third with a MIDI file named from
# another folder, hand them to the first launch's window and end with status
# 0: one window, and its page hears both as "appUrlOpen" and copies the file
# with the song's length. Without a session bus a launch keeps a window of its
# own.
# Usage: hand_over.sh QUOREL_APP QUOREL_BRIDGE.js DIR
set -eu
app=$1 bridge=$2 dir=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/x_windows.sh"
rm -rf "$dir" && mkdir -p "$dir/bundle/web" "$dir/songs"
cp "$here/page/index.html" "$here/page/handed.js" "$bridge" "$(dirname "$bridge")/quorel-views.js" \
  "$dir/bundle/web/"
dirs="--bundle $dir/bundle --cache-dir $dir/cache --data-dir $dir/data --config-dir $dir/config --state-dir $dir/state"
state="$dir/cache/handed.json"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "no session bus to test on" >&2; exit 1; }

# Four beats of C at 120 BPM, 480 ticks a beat.
printf 'MThd\000\000\000\006\000\000\000\001\001\340MTrk\000\000\000\015\000\220\074\140\217\000\200\074\000\000\377\057\000' \
  > "$dir/songs/four beats.mid"

# shellcheck disable=SC2086
"$app" $dirs > "$dir/first.log" 2>&1 &
first=$!
trap 'kill $first 2>/dev/null || true' EXIT

waitFor() {
  tries=0
  until [ -f "$state" ] && grep -q "$1" "$state"; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ]; then
      echo "gave up waiting for $1 in: $(cat "$state" 2>/dev/null)" >&2
      cat "$dir/first.log" >&2
      exit 1
    fi
    sleep 0.1
  done
}
waitFor '"loaded":true'

# shellcheck disable=SC2086
timeout 20 "$app" $dirs quorel:song/42 > "$dir/second.log" 2>&1 ||
  { echo "the second launch ended with $?" >&2; cat "$dir/second.log" >&2; exit 1; }
# shellcheck disable=SC2086
(cd "$dir/songs" && timeout 20 "$app" $dirs "four beats.mid") > "$dir/third.log" 2>&1 ||
  { echo "the third launch ended with $?" >&2; cat "$dir/third.log" >&2; exit 1; }
waitFor '"copies":\[{'
waitFor '"stranger":{'

grep -q '"urls":\["quorel:song/42","file://'"$dir"'/songs/four%20beats.mid"\]' "$state" ||
  { echo "the page was not handed both: $(cat "$state")" >&2; exit 1; }
grep -q '"name":"four beats.mid"' "$state" && grep -q '"lengthInBeats":4' "$state" ||
  { echo "the handed file was not copied with its song: $(cat "$state")" >&2; exit 1; }
cmp "$dir/songs/four beats.mid" "$dir/cache/four beats.mid" ||
  { echo "the copy differs from the file" >&2; exit 1; }
grep -q '"stranger":{"error":"that file was not handed to the app"}' "$state" ||
  { echo "a file not handed over was copied: $(cat "$state")" >&2; exit 1; }
windows=$(xdotool search --onlyvisible --name '^Quorel$' 2>/dev/null | wc -l)
[ "$windows" -eq 1 ] || { echo "$windows windows, not one" >&2; exit 1; }

# No session bus: the next launch has a window of its own.
# shellcheck disable=SC2086
DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" "$app" $dirs > "$dir/own.log" 2>&1 &
own=$!
tries=0
until [ "$(xdotool search --onlyvisible --name '^Quorel$' 2>/dev/null | wc -l)" -eq 2 ]; do
  tries=$((tries + 1))
  kill -0 $own 2>/dev/null || { echo "the launch without a bus ended" >&2; cat "$dir/own.log" >&2; exit 1; }
  [ $tries -le 300 ] || { echo "no second window without a bus" >&2; cat "$dir/own.log" >&2; exit 1; }
  sleep 0.1
done
kill $own $first
wait $own 2>/dev/null || true
wait $first 2>/dev/null || true
trap - EXIT
echo "later launches handed their link and file to the window: $(cat "$state")"
