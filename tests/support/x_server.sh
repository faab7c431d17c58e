#!/bin/sh
# Runs a command under a virtual X server of its own and stops the server
# before it returns the command's status.
#
#   x_server.sh WIDTHxHEIGHTxDEPTH COMMAND [ARG...]
#
# Unlike xvfb-run -a, the server picks a free display itself (-displayfd), so
# two tests starting at once never share one, and the server has exited when
# this returns, so a dying server never removes the socket of the next test's
# server on the same display. -noreset keeps it up between one client leaving
# and the next arriving.
set -eu
screen=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" \
  >"$dir/server.log" 2>&1 &
server=$!
# The server writes its display number once it takes connections; nothing if
# it fails to start.
if ! read -r display <"$dir/display" || [ -z "$display" ]; then
  echo "the virtual X server did not start: $(cat "$dir/server.log")" >&2
  kill "$server" 2>/dev/null || true
  exit 1
fi
status=0
env -u WAYLAND_DISPLAY DISPLAY=":$display" "$@" || status=$?
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
exit "$status"
