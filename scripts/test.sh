#!/usr/bin/env bash
# Sets up a fresh machine if needed, builds, and runs every test. Tests that
# need an audio server, a display or a browser start their own.
#
#   scripts/test.sh                      the release build
#   scripts/test.sh --preset debug-asan  AddressSanitizer and UndefinedBehaviorSanitizer
#   scripts/test.sh --preset tsan        ThreadSanitizer
#
# Anything after the preset goes to ctest (-R REGEX, for example).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=release
if [[ "${1:-}" == "--preset" ]]; then
  preset="${2:?--preset needs a name: release, debug-asan or tsan}"
  shift 2
fi
scripts/setup.sh
scripts/build.sh "$preset"
ctest --preset "$preset" --output-on-failure -j2 "$@"
