# Finding and focusing windows with xdotool, for the tests that drive an app
# under a virtual X server. Sourced by their scripts (POSIX sh).
#
# A search that runs while GTK makes and drops its helper windows can die of
# BadWindow, and a search or focus with --sync waits forever for a window that
# never comes: each call here looks again for a bounded time instead, so a slow
# start fails with the app's log rather than at the test's timeout.

# Prints the first mapped window whose name matches the pattern; fails after
# about 30 s.
visibleWindow() {
  tries=0
  while :; do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    tries=$((tries + 1))
    if [ $tries -gt 300 ]; then
      echo "no window named $1 showed" >&2
      return 1
    fi
    sleep 0.1
  done
}

# Focuses a window and runs the rest of the xdotool command on it (key ...);
# fails when the window takes no focus within 5 s.
focusAnd() {
  target=$1
  shift
  timeout 5 xdotool windowfocus --sync "$target" "$@"
}
