#!/usr/bin/env bash
# Prints the sampler's figures: sine SINAD of both qualities, render cost per
# voice and frame on the shared workload, a burst of note-ons in one block, and
# the load of FluidR3 GM converted to SFZ (every preset of the bank included
# from one file).
#
#   bench/sampler/run.sh [BUILD_DIR] [GEN_MIDI_PY] [--liquidsfz PREFIX] [--sfizz PREFIX]
#
# Given the install prefix of liquidsfz or sfizz (built from their sources
# anywhere outside this tree; liquidsfz's pkg-config file under PREFIX/lib,
# sfizz's header and library under PREFIX/include and PREFIX/lib), other
# SFZ players in the same run: peer_bench.cpp is built against each one's
# library, and the workload, plain and with every region filtered and
# modulated, is timed on ours and on each peer in alternated rounds; then the
# comparison scenes are rendered by every player and compared (compare.py,
# which needs numpy). The peers' quality settings, matched to ours by the
# sine's SINAD, can be changed with QUOREL_LIQUIDSFZ_QUALITY and
# QUOREL_SFIZZ_QUALITY ("default=N high=N"); QUOREL_SAMPLER_BENCH_ROUNDS sets
# the rounds (5).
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
positional=() liquidsfz="" sfizz=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --liquidsfz) liquidsfz="$(cd "$2" && pwd)"; shift 2 ;;
    --sfizz) sfizz="$(cd "$2" && pwd)"; shift 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
build="${positional[0]:-$root/build/release}"
gen_midi="${positional[1]:-}"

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
  # polyphone refuses to overwrite the SF2 of an earlier run in a kept folder.
  rm -f "$same/test.sf2"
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

# Builds the peer harness against one player's library: peer_harness NAME PREFIX.
peer_harness() {
  local pc="$2/lib/pkgconfig:$2/lib64/pkgconfig:$2/share/pkgconfig" flags
  if [[ "$1" == sfizz ]]; then
    # Its pkg-config file names the library "libsfizz", which the linker does not find.
    flags="-I$2/include -L$2/lib -L$2/lib64 -lsfizz"
  else
    flags=$(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs "$1") || return 1
  fi
  local define
  define="-DPEER_$(tr '[:lower:]' '[:upper:]' <<<"$1")"
  # shellcheck disable=SC2086
  "${CXX:-c++}" -O2 -std=c++20 "$define" "$here/peer_bench.cpp" -o "$peers/peer_$1" $flags \
    -pthread -Wl,-rpath,"$2/lib" -Wl,-rpath,"$2/lib64"
}

if [[ -z "$liquidsfz$sfizz" ]]; then
  echo "against SFZ players: skipped (give --liquidsfz PREFIX and/or --sfizz PREFIX)"
else
  peers="$out/peers"
  mkdir -p "$peers"
  "$bench" instruments "$peers/inst"
  players=(ours)
  declare -A quality=(
    [liquidsfz]="${QUOREL_LIQUIDSFZ_QUALITY:-default=3 high=3}"
    [sfizz]="${QUOREL_SFIZZ_QUALITY:-default=3 high=10}")
  declare -A scene_quality=([liquidsfz]=3 [sfizz]=10)
  for p in liquidsfz sfizz; do
    prefix="${!p}"
    [[ -n "$prefix" ]] || continue
    if peer_harness "$p" "$prefix"; then
      players+=("$p")
    else
      echo "$p: the harness does not build against $prefix; skipped"
    fi
  done
  # Alternated rounds, each player one run of every load, workload and
  # quality per round, so that the machine's moods fall on all of them.
  rounds="${QUOREL_SAMPLER_BENCH_ROUNDS:-5}"
  for ((r = 1; r <= rounds; r++)); do
    for p in "${players[@]}"; do
      if [[ "$p" == ours ]]; then
        "$bench" matched "$peers/inst"
      else
        # shellcheck disable=SC2086
        "$peers/peer_$p" matched "$peers/inst" ${quality[$p]} 2>>"$peers/$p.log"
      fi
    done
  done > "$peers/rows.txt"
  python3 - "$peers/rows.txt" "${players[@]}" <<'PY'
import statistics, sys
rows, players = sys.argv[1], sys.argv[2:]
ns, voices, sinad, setting, logged = {}, {}, {}, {}, {}
for line in open(rows):
    f = line.split()
    if not f:
        continue
    if f[0] == "render":
        key = tuple(f[1:5])
        ns.setdefault(key, []).append(float(f[5]))
        voices[key] = float(f[6])
    elif f[0] == "sinad":
        sinad[(f[1], f[2])] = min(float(f[3]), float(f[4]))
        if len(f) > 6:
            setting[(f[1], f[2])] = f[6]
    elif f[0] == "logged":
        logged[f[1]] = int(f[3])
peers = [p for p in players if p != "ours"]
rounds = max(len(v) for v in ns.values())
print(f"against SFZ players, this run: ns per voice per output frame, median of {rounds} "
      "alternated rounds (48 kHz stereo, 256-frame blocks, every sample preloaded)")
print("  modulated: every region adds a 2-pole low-pass (cutoff 2 kHz, resonance 3 dB), a filter "
      "envelope of 2 octaves, an amplitude LFO (5 Hz, 2 dB) and a pitch LFO (6 Hz, 15 cents)")
if logged.get("ours"):
    print(f"  NOTE: ours logged {logged['ours']} lines loading the modulated load: it skips "
          "opcodes the peers play, so its modulated figures are not matched work")
for q in ("default", "high"):
    desc = [f"ours {q} {sinad.get(('ours', q), float('nan')):.1f} dB"]
    for p in peers:
        desc.append(f"{p} setting {setting.get((p, q), '?')} "
                    f"{sinad.get((p, q), float('nan')):.1f} dB")
    print(f"  quality '{q}', sine SINAD (the worse of +-5 semitones): " + ", ".join(desc))
head = f"  {'workload':10} {'load':10} {'quality':8} {'ours':>7}"
for p in peers:
    head += f" {p:>10} {'ours/' + p:>14}"
print(head)
for w in ("chord-64", "stream-68"):
    for load in ("plain", "modulated"):
        for q in ("default", "high"):
            o = statistics.median(ns[("ours", load, w, q)])
            line = f"  {w:10} {load:10} {q:8} {o:7.2f}"
            for p in peers:
                v = ns.get((p, load, w, q))
                if v:
                    m = statistics.median(v)
                    line += f" {m:10.2f} {o / m:13.2f}x"
                else:
                    line += f" {'-':>10} {'-':>14}"
            print(line)
print("  mean voices sounding: " + ", ".join(
    f"{w} {p} {voices[(p, 'plain', w, 'default')]:.1f}" for w in ("chord-64", "stream-68")
    for p in players if (p, "plain", w, "default") in voices))
print("  goal: ours at most 0.3x liquidsfz with everything on (modulated), at matched quality")
PY
  # The same notes of the same instruments, rendered by every player.
  "$bench" scenes "$peers/inst" "$peers/scenes/ours"
  for p in "${players[@]}"; do
    [[ "$p" == ours ]] && continue
    "$peers/peer_$p" scenes "$peers/inst" "$peers/scenes/$p" "${scene_quality[$p]}" \
      >>"$peers/$p.log" 2>&1
  done
  if /usr/bin/python3 -c "import numpy" 2>/dev/null; then
    echo "the same notes rendered by each player (compare.py):"
    /usr/bin/python3 "$here/compare.py" "$peers/scenes" "${players[@]}"
  else
    echo "render comparison: skipped (apt-get install python3-numpy)"
  fi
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
