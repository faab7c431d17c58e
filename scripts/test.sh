#!/usr/bin/env bash
# Sets up a fresh machine if needed, builds, and runs every test. Tests that
# need an audio server, a display or a browser start their own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
ctest --preset release --output-on-failure -j2 "$@"
