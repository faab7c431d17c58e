#!/usr/bin/env bash
# Prints the songs' figures: the MIDI file reader's speed; then `quorel render`
# against FluidSynth's fast rendering (-F, reverb and chorus off) on the same
# MIDI files in the same run, twice over:
#   - every track on our bundle's piano (--all-tracks) against FluidSynth on
#     the General MIDI bank: the cost of playing the same notes on different
#     instruments;
#   - both as General MIDI players on the same bank (--soundfont): the CPU of
#     each, and how alike the two renders sound (band_similarity.py: the
#     correlation of their 50 ms band energies);
# and the time and memory each takes to load the whole bank.
# The files: the MIDI fixtures given (valid ones), plus dense ones that
# gen_midi.py writes (64 voices held as a chord, and a stream of about 64).
#
#   bench/songs/run.sh FIXTURES_DIR GEN_MIDI_PY [BUILD_DIR]
#
# Needs fluidsynth, fluid-soundfont-gm and python3-numpy (apt-get install
# fluidsynth fluid-soundfont-gm python3-numpy). SOUNDFONT=BANK chooses another
# bank for the General MIDI part (musescore-general-soundfont installs an SF3
# one in /usr/share/sounds/sf3/).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
fixtures="${1:?the MIDI fixtures folder (with valid/ and malformed/)}"
gen_midi="${2:?gen_midi.py}"
build="${3:-$root/build/release}"

cmake --build "$build" --target quorel quorel_midi_reader_bench quorel_instruments \
  quorel_soundfont_load_bench >/dev/null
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

bank="${SOUNDFONT:-$sf2}"
echo "== General MIDI on $(basename "$bank"): quorel render --soundfont against fluidsynth"
: > "$work/gm"
for f in "${files[@]}"; do
  for run in 1 2; do
    ours=$(cpu "$quorel" render --soundfont "$bank" "$f" "$work/ours.wav") ||
      { echo "$f: quorel failed"; continue 2; }
    fluid=$(cpu fluidsynth -ni -q -F "$work/fluid.wav" -T wav -r 48000 -R 0 -C 0 "$bank" "$f") ||
      { echo "$f: fluidsynth failed"; continue 2; }
    echo "$(basename "$f") $ours $(duration "$work/ours.wav") $fluid" >> "$work/gm"
  done
  similarity=$(/usr/bin/python3 "$here/band_similarity.py" "$work/ours.wav" "$work/fluid.wav" |
    awk '{ print ($1 == "silent:") ? "silent" : $1 }')
  echo "$(basename "$f") similarity $similarity" >> "$work/gm"
done
python3 - "$work/gm" <<'PY'
import sys
runs, similar = {}, {}
for line in open(sys.argv[1]):
    parts = line.split()
    if parts[1] == "similarity":
        similar[parts[0]] = parts[2]
        continue
    name, oc, oa, fc = parts[0], float(parts[1]), float(parts[2]), float(parts[3])
    r = runs.setdefault(name, [oc, oa, fc])
    r[0], r[2] = min(r[0], oc), min(r[2], fc)
print(f"{'file':44} {'audio s':>8} {'ours s':>7} {'fluid s':>7} {'cpu':>6} {'similar':>8}")
totals, below = [0.0, 0.0, 0.0], []
for name, (oc, oa, fc) in runs.items():
    totals = [t + v for t, v in zip(totals, (oc, oa, fc))]
    s = similar.get(name, "-")
    if s not in ("-", "silent") and float(s) < 0.92:
        below.append(name)
    print(f"{name:44} {oa:8.1f} {oc:7.2f} {fc:7.2f} {oc / max(fc, 0.01):5.2f}x {s:>8}")
oc, oa, fc = totals
print(f"{'all files':44} {oa:8.1f} {oc:7.2f} {fc:7.2f} {oc / max(fc, 0.01):5.2f}x"
      "   (goals: cpu at most 0.30x, each similarity at least 0.92)")
print("below 0.92:", ", ".join(below) if below else "none")
PY

echo "== loading the whole of $(basename "$bank") (wall seconds, peak memory)"
empty="$work/empty.mid"
printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk\x00\x00\x00\x04\x00\xff\x2f\x00' > "$empty"
load() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || return 1
  awk '{ printf "%.2f s, %.0f MB", $1, $2 / 1024 }' "$work/time"
}
echo "ours:  $(load "$build/bin/quorel_soundfont_load_bench" "$bank") ($("$build/bin/quorel_soundfont_load_bench" "$bank"))"
echo "fluid: $(load fluidsynth -ni -q -F "$work/fluid.wav" -T wav -r 48000 -R 0 -C 0 "$bank" "$empty")"
