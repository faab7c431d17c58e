#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed app from there:
# the layout a desktop and the executables expect, `quorel methods`, and the
# desktop app's self-test under a virtual X server. The self-test is not part
# of what is installed: it is copied beside the installed app, where it finds
# the installed bundle and web process extension as the app does.
#
#   check_install.sh BUILD_DIR SELF_TEST
set -euo pipefail
build="$1"
self_test="$2"
here=$(cd "$(dirname "$0")" && pwd)
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/quorel bin/quorel-app bin/quorel-host \
  share/quorel/web/index.html share/quorel/web/quorel-bridge.js share/quorel/Samples/piano.sfz \
  share/quorel/icons/MIDIFileIcon.svg share/applications/app.quorel.Quorel.desktop \
  share/metainfo/app.quorel.Quorel.metainfo.xml share/man/man1/quorel-app.1.gz \
  share/icons/hicolor/scalable/apps/app.quorel.Quorel.svg lib/quorel/web-process/libquorel-page-link.so; do
  [[ -e "$prefix/$file" ]] || { echo "not installed: $file" >&2; exit 1; }
done
entry="$prefix/share/applications/app.quorel.Quorel.desktop"
grep -qx "Exec=$prefix/bin/quorel-app %U" "$entry" ||
  { echo "the desktop entry does not run the installed app:" >&2; cat "$entry" >&2; exit 1; }

# Nothing of the build tree may be needed: run from elsewhere, with the
# variables that could point back at it unset.
cd "$prefix"
unset QUOREL_BUNDLE
methods="$("$prefix/bin/quorel" methods)"
grep -q '"QuorelPlayback"' <<<"$methods" || { echo "quorel methods: $methods" >&2; exit 1; }
refused="$("$prefix/bin/quorel-host" --bundle "$prefix/nowhere" 2>&1 || true)"
grep -q "$prefix/nowhere" <<<"$refused" || { echo "a wrong bundle is not named: $refused" >&2; exit 1; }
if command -v Xvfb >/dev/null; then
  cp "$self_test" "$prefix/bin/"
  env -u DISPLAY sh "$here/../support/x_server.sh" 1280x900x24 \
    "$prefix/bin/$(basename "$self_test")" --cache-dir "$prefix/run/cache" \
    --data-dir "$prefix/run/data" --config-dir "$prefix/run/config" --state-dir "$prefix/run/state" \
    >"$prefix/self-test.json"
  # The installed app found its web process extension and its page took the link.
  grep -q '"calls take the page link when the app opens it":{"detail":true,"ok":true}' "$prefix/self-test.json" ||
    { echo "the installed app's page does not take the page link" >&2; exit 1; }
  echo "self-test of the installed app passed"
fi
echo "installed into $prefix and ran from there"
