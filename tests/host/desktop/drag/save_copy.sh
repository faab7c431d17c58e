#!/bin/sh
# Runs inside a virtual X server: opens the save dialog for a cache file,
# types a path into it with xdotool and checks that the copy is there, byte
# for byte. Usage: save_copy.sh DRAG_PROBE DIR
set -eu
probe=$1 dir=$2
. "$(dirname "$0")/../../../support/x_windows.sh"
rm -rf "$dir" && mkdir -p "$dir/cache" "$dir/out"
printf 'MThd\000\000\000\006song' > "$dir/cache/song.mid"

"$probe" save "$dir/cache/song.mid" > "$dir/probe.out" 2> "$dir/probe.log" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

# GTK's own chooser, as no portal runs here; it is titled "Export". With no
# window manager nothing gives it the focus: xdotool does.
dialog=$(visibleWindow '^Export$') || { cat "$dir/probe.log" >&2; exit 1; }
# The name field has the focus with the suggested name in it: replace it by
# a whole path, which the chooser takes as it is.
xdotool windowfocus "$dialog"
xdotool key ctrl+a type --delay 5 "$dir/out/copy.mid"
xdotool key Return
tries=0
until [ -s "$dir/out/copy.mid" ] || [ $tries -gt 100 ]; do tries=$((tries + 1)); sleep 0.1; done
cmp "$dir/cache/song.mid" "$dir/out/copy.mid"
echo "the copy was written to $dir/out/copy.mid"
