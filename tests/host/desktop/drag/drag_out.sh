#!/bin/sh
# Runs inside a virtual X server: drags with the pointer from the probe's
# overlay onto the receiver window and checks that the receiver got the file's
# URI. Usage: drag_out.sh DRAG_PROBE DROP_RECEIVER ICONS_DIR DIR
set -eu
probe=$1 receiver=$2 icons=$3 dir=$4
. "$(dirname "$0")/../../../support/x_windows.sh"
rm -rf "$dir" && mkdir -p "$dir"
file="$dir/My Song.mid"
printf 'MThd' > "$file"

"$receiver" > "$dir/received" 2> "$dir/receiver.log" &
rpid=$!
"$probe" drag "$file" "$icons" > "$dir/probe.out" 2> "$dir/probe.log" &
ppid=$!
trap 'kill $rpid $ppid 2>/dev/null || true' EXIT

visibleWindow '^drop receiver$' > /dev/null || { cat "$dir/receiver.log" >&2; exit 1; }
visibleWindow '^drag probe$' > /dev/null || { cat "$dir/probe.log" >&2; exit 1; }
# No window manager: the windows sit where they asked to be, the probe at
# (0, 0) and the receiver at (400, 0); the overlay is at (10, 20), 60 x 80.
# Press in the overlay near its far corner (outside the rectangle that the
# overlay would have at the origin), move past the drag threshold in steps (the drag
# starts on motion), cross onto the receiver and let go there.
xdotool mousemove 66 96 mousedown 1
for x in 44 50 60 80 120 200 300 420 480 500; do
  xdotool mousemove "$x" 80
  sleep 0.05
done
sleep 0.2
xdotool mousemove 501 81
sleep 0.2
xdotool mouseup 1

tries=0
until [ -s "$dir/received" ] || [ $tries -gt 100 ]; do tries=$((tries + 1)); sleep 0.1; done
cat "$dir/probe.out"
expected="file://$(printf '%s' "$dir" | sed 's/ /%20/g')/My%20Song.mid"
received=$(head -n 1 "$dir/received")
if [ "$received" != "$expected" ]; then
  echo "the receiver got '$received', expected '$expected'" >&2
  cat "$dir/receiver.log" "$dir/probe.log" >&2
  exit 1
fi
echo "the receiver got $received"
