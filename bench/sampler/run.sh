#!/usr/bin/env bash
# Prints the sampler's figures: sine SINAD of both qualities, render cost per
# voice and frame on the shared workload, a burst of note-ons in one block, and
# the load of FluidR3 GM converted to SFZ (every preset of the bank included
# from one file).
#
#   bench/sampler/run.sh [BUILD_DIR]
#
# The conversion needs fluid-soundfont-gm and polyphone; it goes to
# $QUOREL_SAMPLER_BENCH_DIR (a fresh temporary folder when unset, removed
# afterwards), never into the source tree.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/release}"

cmake --build "$build" --target quorel_sampler_bench >/dev/null
bench="$build/bin/quorel_sampler_bench"

"$bench" sinad
"$bench" render --runs 5
"$bench" burst --runs 5

sf2=/usr/share/sounds/sf2/FluidR3_GM.sf2
if [[ ! -f "$sf2" ]] || ! command -v polyphone >/dev/null; then
  echo "load: skipped (apt-get install fluid-soundfont-gm polyphone)"
  exit 0
fi
if [[ -n "${QUOREL_SAMPLER_BENCH_DIR:-}" ]]; then
  out="$QUOREL_SAMPLER_BENCH_DIR"
  mkdir -p "$out"
else
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' EXIT
fi
bank="$out/FluidR3_GM"
if [[ ! -f "$bank/all.sfz" ]]; then
  QT_QPA_PLATFORM=offscreen polyphone -3 -i "$sf2" -d "$out" -c 100 >/dev/null 2>&1
  (cd "$bank" && for f in *.sfz; do [[ "$f" == all.sfz ]] || printf '#include "%s"\n' "$f"; done) \
    > "$bank/all.sfz.tmp"
  mv "$bank/all.sfz.tmp" "$bank/all.sfz"
fi
# Each load in a fresh process, files in the page cache after the first run;
# the median of five.
"$bench" load "$bank/all.sfz" >/dev/null
for i in 1 2 3 4 5; do "$bench" load "$bank/all.sfz"; done | tee "$out/load.txt" >/dev/null
grep -m1 regions "$out/load.txt"
echo "load, median of 5 runs:"
for what in "time" "cpu" "resident"; do
  grep "^  $what " "$out/load.txt" | sort -t' ' -k4 -g | sed -n 3p
done
