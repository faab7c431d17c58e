#!/usr/bin/env bash
# Prints the songs' figures: the MIDI file reader's speed, then `quorel render`
# against FluidSynth's fast rendering (-F, reverb and chorus off) on the same
# MIDI files in the same run: audio seconds per CPU second for both, and the
# ratio. The files: the MIDI fixtures given (valid ones), plus dense ones that
# gen_midi.py writes (64 voices held as a chord, and a stream of about 64).
#
#   bench/songs/run.sh FIXTURES_DIR GEN_MIDI_PY [BUILD_DIR]
#
# Needs fluidsynth and fluid-soundfont-gm (apt-get install fluidsynth
# fluid-soundfont-gm). The two render different instruments (our bundle's
# piano, every track on it; FluidSynth the General MIDI bank, each track on
# its program): the figure compares the cost of playing the same notes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
fixtures="${1:?the MIDI fixtures folder (with valid/ and malformed/)}"
gen_midi="${2:?gen_midi.py}"
build="${3:-$root/build/release}"

cmake --build "$build" --target quorel quorel_midi_reader_bench quorel_instruments >/dev/null
quorel="$build/bin/quorel"

echo "== reader"
"$build/bin/quorel_midi_reader_bench" "$fixtures"/valid/*.mid "$fixtures"/malformed/*.mid | tail -1

sf2=/usr/share/sounds/sf2/FluidR3_GM.sf2
if ! command -v fluidsynth >/dev/null || [[ ! -f "$sf2" ]]; then
  echo "render: skipped (apt-get install fluidsynth fluid-soundfont-gm)"
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$gen_midi" "$work/dense-chord-64.mid" 64 20 19 chord
python3 "$gen_midi" "$work/dense-stream-64.mid" 64 60 2 stream
files=("$fixtures"/valid/*.mid "$work"/dense-*.mid)

# CPU seconds (user + system) of a command.
cpu() {
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1 || return 1
  awk '{ print $1 + $2 }' "$work/time"
}
# Seconds of audio in a WAV file.
duration() {
  python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); print(w.getnframes() / w.getframerate())' "$1"
}

echo "== render (audio seconds per CPU second)"
: > "$work/figures"
for f in "${files[@]}"; do
  # Alternated, each twice, the faster run kept: the machine may be shared.
  for run in 1 2; do
    ours=$(cpu "$quorel" render --all-tracks "$f" "$work/ours.wav") || { echo "$f: quorel failed"; continue 2; }
    fluid=$(cpu fluidsynth -ni -q -F "$work/fluid.wav" -T wav -r 48000 -R 0 -C 0 "$sf2" "$f") ||
      { echo "$f: fluidsynth failed"; continue 2; }
    echo "$(basename "$f") $ours $(duration "$work/ours.wav") $fluid $(duration "$work/fluid.wav")" \
      >> "$work/figures"
  done
done
python3 - "$work/figures" <<'PY'
import sys
best = {}
for line in open(sys.argv[1]):
    name, oc, oa, fc, fa = line.split()
    oc, oa, fc, fa = float(oc), float(oa), float(fc), float(fa)
    b = best.setdefault(name, [oc, oa, fc, fa])
    b[0], b[2] = min(b[0], oc), min(b[2], fc)
rate = lambda audio, cpu: audio / max(cpu, 0.01)  # time(1) counts in hundredths
print(f"{'file':44} {'audio s':>8} {'ours':>8} {'fluid':>8} {'ratio':>7}")
totals = [0.0, 0.0, 0.0, 0.0]
for name, (oc, oa, fc, fa) in best.items():
    totals = [t + v for t, v in zip(totals, (oc, oa, fc, fa))]
    o, f = rate(oa, oc), rate(fa, fc)
    print(f"{name:44} {oa:8.1f} {o:8.0f} {f:8.0f} {o / f:6.1f}x")
oc, oa, fc, fa = totals
o, f = rate(oa, oc), rate(fa, fc)
print(f"{'all files':44} {oa:8.1f} {o:8.0f} {f:8.0f} {o / f:6.1f}x   (goal: 3x)")
PY
