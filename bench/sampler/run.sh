#!/usr/bin/env bash
# Prints the sampler's figures: sine SINAD of both qualities, render cost per
# voice and frame on the shared workload, a burst of note-ons in one block, and
# the load of FluidR3 GM converted to SFZ (every preset of the bank included
# from one file).
#
#   bench/sampler/run.sh [BUILD_DIR] [GEN_MIDI_PY]
#
# Then, given gen_midi.py (which writes the workload's notes as MIDI files),
# FluidSynth in the same run: the workload's instrument converted to SF2 by
# polyphone, and the same MIDI files rendered by `quorel render` and by
# FluidSynth's fast rendering, each as fast as it can.
#
# The conversions need fluidsynth, fluid-soundfont-gm and polyphone; they go to
# $QUOREL_SAMPLER_BENCH_DIR (a fresh temporary folder when unset, removed
# afterwards), never into the source tree.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/release}"
gen_midi="${2:-}"

cmake --build "$build" --target quorel_sampler_bench quorel >/dev/null
bench="$build/bin/quorel_sampler_bench"

"$bench" sinad
"$bench" render --runs 5
"$bench" burst --runs 5

if [[ -n "${QUOREL_SAMPLER_BENCH_DIR:-}" ]]; then
  out="$QUOREL_SAMPLER_BENCH_DIR"
  mkdir -p "$out"
else
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' EXIT
fi
poly() { QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$out" polyphone "$@" >/dev/null 2>&1; }

# CPU seconds (user + system) of a command.
cpu() {
  /usr/bin/time -f "%U %S" -o "$out/time" "$@" >/dev/null 2>&1 || return 1
  awk '{ print $1 + $2 }' "$out/time"
}

if [[ -z "$gen_midi" ]] || ! command -v fluidsynth >/dev/null || ! command -v polyphone >/dev/null; then
  echo "against FluidSynth: skipped (give gen_midi.py; apt-get install fluidsynth polyphone)"
else
  same="$out/same-run"
  mkdir -p "$same/bundle"
  "$bench" instrument "$same/bundle/Samples"
  (cd "$same/bundle/Samples" && poly -1 -i test.sfz -d "$same" -o test)
  # Longer than the per-voice runs above, so that start-up and loading weigh
  # little: 64 notes held 19 s, and a minute of about 68 overlapping notes.
  python3 "$gen_midi" "$same/chord-64.mid" 64 20 19 chord >/dev/null
  python3 "$gen_midi" "$same/stream-68.mid" 68 60 2 stream >/dev/null
  echo "against FluidSynth, same MIDI files and instrument (SF2 by polyphone), this run:"
  echo "  audio seconds per CPU second of the whole process, best of 2 alternated runs"
  echo "  (ours: default interpolation; FluidSynth: its default 4th-order, reverb and chorus off)"
  for song in chord-64 stream-68; do
    best_ours="" best_fluid=""
    for run in 1 2; do
      o=$(cpu "$build/bin/quorel" render --bundle "$same/bundle" --sound test --all-tracks \
        "$same/$song.mid" "$same/ours.wav")
      f=$(cpu fluidsynth -ni -q -F "$same/fluid.wav" -T wav -r 48000 -R 0 -C 0 \
        "$same/test.sf2" "$same/$song.mid")
      best_ours=$(printf '%s\n%s\n' "${best_ours:-$o}" "$o" | sort -g | head -1)
      best_fluid=$(printf '%s\n%s\n' "${best_fluid:-$f}" "$f" | sort -g | head -1)
    done
    python3 - "$song" "$best_ours" "$same/ours.wav" "$best_fluid" "$same/fluid.wav" <<'PY'
import sys, wave
song, oc, ow, fc, fw = sys.argv[1:]
seconds = lambda path: (lambda w: w.getnframes() / w.getframerate())(wave.open(path))
o = seconds(ow) / max(float(oc), 0.01)  # time(1) counts in hundredths
f = seconds(fw) / max(float(fc), 0.01)
print(f"  {song:10} ours {o:7.0f}   FluidSynth {f:7.0f}   ratio {o / f:5.1f}x")
PY
  done
fi

sf2=/usr/share/sounds/sf2/FluidR3_GM.sf2
if [[ ! -f "$sf2" ]] || ! command -v polyphone >/dev/null; then
  echo "load: skipped (apt-get install fluid-soundfont-gm polyphone)"
  exit 0
fi
bank="$out/FluidR3_GM"
if [[ ! -f "$bank/all.sfz" ]]; then
  poly -3 -i "$sf2" -d "$out" -c 100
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
