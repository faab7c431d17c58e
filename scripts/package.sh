#!/usr/bin/env bash
# Makes the Debian package quorel_VERSION_ARCH.deb from a release build, in the
# build folder (or OUT_DIR):
#
#   scripts/package.sh [BUILD_DIR [OUT_DIR]]     default build/release
#
# QUOREL_PACKAGE_COMPRESSION=none leaves the contents uncompressed (the
# package test, which only unpacks it again).
# The build must be there already (scripts/build.sh release); nothing is
# compiled again. Prints the package's path. Install it with
#   sudo apt install ./quorel_VERSION_ARCH.deb
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build/release}")"
out="$(realpath -m "${2:-$build}")"
[[ -f "$build/CPackConfig.cmake" ]] || { echo "package.sh: no configured build in $build" >&2; exit 1; }
for tool in dpkg-shlibdeps dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool (dpkg-dev) is needed" >&2; exit 1; }
done
work="$out/cpack"
rm -rf "$work"
mkdir -p "$work"
compression=()
[[ -n "${QUOREL_PACKAGE_COMPRESSION:-}" ]] &&
  compression=(-D "CPACK_DEBIAN_COMPRESSION_TYPE=$QUOREL_PACKAGE_COMPRESSION")
cpack --config "$build/CPackConfig.cmake" -B "$work" "${compression[@]}" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
debs=("$work"/quorel_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { echo "package.sh: cpack made no package" >&2; exit 1; }
mv -f "${debs[0]}" "$out/"
rm -rf "$work"
echo "$out/$(basename "${debs[0]}")"
