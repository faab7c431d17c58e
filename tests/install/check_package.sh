#!/usr/bin/env bash
# Makes the Debian package from the build (nothing is compiled again), unpacks
# it into a scratch root with dpkg-deb and runs the app from there: each
# executable's --version, `quorel methods`, the desktop app's menus (it finds
# its bundle beside itself) and its self-test (copied beside it: it is not in
# the package) under a virtual X server, which sees the packaged web process
# extension take the page link. Checks the package's metadata as well.
#
#   check_package.sh SOURCE_DIR BUILD_DIR SELF_TEST
set -euo pipefail
source_dir="$1" build="$2" self_test="$3"
here=$(cd "$(dirname "$0")" && pwd)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

deb=$(QUOREL_PACKAGE_COMPRESSION=none "$source_dir/scripts/package.sh" "$build" "$work")
version=$("$build/bin/quorel" --version | cut -d' ' -f2)
[[ "$(basename "$deb")" == "quorel_${version}_$(dpkg --print-architecture).deb" ]] ||
  { echo "the package is named $(basename "$deb")" >&2; exit 1; }
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || { echo "the package's version differs" >&2; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libsqlite3-0 librtaudio6 libsndfile1; do
  grep -q "$library" <<<"$depends" || { echo "Depends lacks $library: $depends" >&2; exit 1; }
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/quorel usr/bin/quorel-app usr/bin/quorel-host \
  usr/lib/quorel/web-process/libquorel-page-link.so usr/share/quorel/web/index.html \
  usr/share/quorel/Samples/piano.sfz usr/share/applications/app.quorel.Quorel.desktop \
  usr/share/metainfo/app.quorel.Quorel.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/app.quorel.Quorel.svg \
  usr/share/icons/hicolor/48x48/apps/app.quorel.Quorel.png \
  usr/share/man/man1/quorel.1.gz usr/share/man/man1/quorel-app.1.gz usr/share/man/man1/quorel-host.1.gz \
  usr/share/doc/quorel/copyright usr/share/doc/quorel/changelog.gz; do
  [[ -e "$root/$file" ]] || { echo "not in the package: $file" >&2; exit 1; }
done
grep -qx "Exec=/usr/bin/quorel-app %U" "$root/usr/share/applications/app.quorel.Quorel.desktop" ||
  { echo "the desktop entry does not run /usr/bin/quorel-app" >&2; exit 1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/app.quorel.Quorel.desktop"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$root/usr/share/metainfo/app.quorel.Quorel.metainfo.xml" >/dev/null
fi

# Nothing of the build tree may be needed: run from elsewhere, with the
# variables that could point back at it unset.
cd "$work"
unset QUOREL_BUNDLE
run="--cache-dir $work/run/cache --data-dir $work/run/data --config-dir $work/run/config --state-dir $work/run/state"
for program in quorel quorel-app quorel-host; do
  [[ "$("$root/usr/bin/$program" --version)" == "$program $version" ]] ||
    { echo "$program --version: $("$root/usr/bin/$program" --version)" >&2; exit 1; }
done
methods="$("$root/usr/bin/quorel" methods)"
grep -q '"QuorelPlayback"' <<<"$methods" || { echo "quorel methods: $methods" >&2; exit 1; }
if command -v Xvfb >/dev/null; then
  cp "$self_test" "$root/usr/bin/"
  # shellcheck disable=SC2086
  env -u DISPLAY sh "$here/../support/x_server.sh" 1280x900x24 sh -c '
    "$1/usr/bin/quorel-app" --dump-menus $3 >"$2/menus.json" &&
    "$1/usr/bin/$4" $3 >"$2/self-test.json"' check "$root" "$work" "$run" "$(basename "$self_test")"
  grep -q '"Song"' "$work/menus.json" || { echo "the packaged app showed no menus" >&2; exit 1; }
  grep -q '"calls take the page link when the app opens it":{"detail":true,"ok":true}' "$work/self-test.json" ||
    { echo "the packaged app's page does not take the page link" >&2; cat "$work/self-test.json" >&2; exit 1; }
  echo "the packaged app's page answered through the packaged page link"
fi
echo "$(basename "$deb") unpacked into a scratch root and ran from there"
