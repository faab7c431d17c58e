#!/usr/bin/env bash
# Sets up a fresh machine if needed, builds, and starts the app: the desktop
# window where a display exists, else the browser host with the address to open.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
bin=build/release/bin
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x "$bin/quorel-app" ]]; then
  # Exit status 3: the display could not be opened after all.
  status=0
  "$bin/quorel-app" "$@" || status=$?
  [[ $status -ne 3 ]] && exit $status
  exec "$bin/quorel-host" "$@"
elif [[ -x "$bin/quorel-host" ]]; then
  exec "$bin/quorel-host" "$@"
else
  exec "$bin/quorel" methods
fi
