#!/bin/sh
# Stops a program with a signal once it has opened its stores, and checks
# that it quit cleanly: the expected status, every SQLite store closed (no
# write-ahead log left), and for the desktop app its page link's private
# folder gone.
#
#   quits_on_signal.sh SIGNAL STATUS DIR COMMAND [ARG...]
#
# COMMAND runs with --cache-dir, --data-dir, --config-dir and --state-dir
# under DIR, and with DIR/run as its runtime directory.
set -eu
signal=$1
expected=$2
dir=$3
shift 3
rm -rf "$dir"
mkdir -p "$dir/run" "$dir/cache" "$dir/data" "$dir/config" "$dir/state"
chmod 700 "$dir/run"
program=$1
shift

XDG_RUNTIME_DIR="$dir/run" "$program" --cache-dir "$dir/cache" --data-dir "$dir/data" \
  --config-dir "$dir/config" --state-dir "$dir/state" "$@" >"$dir/out.log" 2>&1 &
pid=$!

fail() {
  echo "$1" >&2
  kill -KILL "$pid" 2>/dev/null || true
  cat "$dir/out.log" >&2
  exit 1
}

# Up once the stores are open (their logs exist) and, for the app, its link.
waited=0
until [ -n "$(find "$dir/data" "$dir/config" -name '*-wal' 2>/dev/null)" ]; do
  kill -0 "$pid" 2>/dev/null || fail "it ended before it opened its stores"
  [ "$waited" -lt 300 ] || fail "it did not open its stores within 30 s"
  sleep 0.1
  waited=$((waited + 1))
done
sleep 1
links_before=$(find "$dir/run" -maxdepth 1 -name 'quorel-link-*' | wc -l)

kill "-$signal" "$pid"
waited=0
while kill -0 "$pid" 2>/dev/null; do
  [ "$waited" -lt 150 ] || fail "it was still running 15 s after SIG$signal"
  sleep 0.1
  waited=$((waited + 1))
done
status=0
wait "$pid" || status=$?

[ "$status" -eq "$expected" ] || fail "it exited with $status, not $expected, after SIG$signal"
left=$(find "$dir/data" "$dir/config" -name '*-wal')
[ -z "$left" ] || fail "stores left open: $left"
links_after=$(find "$dir/run" -maxdepth 1 -name 'quorel-link-*' | wc -l)
[ "$links_after" -eq 0 ] || fail "the page link's folder is still there"
echo "quit cleanly after SIG$signal (status $status, page link folders $links_before -> 0)"
