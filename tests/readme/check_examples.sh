#!/usr/bin/env bash
# Runs the README's examples that are marked for it, in a scratch folder with
# XDG folders of its own, so that what the README promises is what users get.
#
#   check_examples.sh README BIN_DIR
#
# A marked block follows a comment line:
#   <!-- example: file NAME -->          the block is written to NAME
#   <!-- example: run -->                the block runs with bash -euo pipefail
#   <!-- example: run, sounds A.wav... --> and each WAV file must hold sound
# "build/release/bin/" in a block stands for BIN_DIR. Nothing else is given:
# what an example needs (song.mid) an earlier example makes.
set -euo pipefail
readme="$1"
bin="$(cd "$2" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/xdg/config" XDG_DATA_HOME="$work/xdg/data" XDG_CACHE_HOME="$work/xdg/cache"

# Each marked block becomes blocks/N with its directive in blocks/N.what.
mkdir -p "$work/blocks"
awk -v dir="$work/blocks" '
  /^<!-- example: .* -->$/ { what = $0; sub(/^<!-- example: /, "", what); sub(/ -->$/, "", what); next }
  /^```/ {
    if (inside) { inside = 0; close(file); what = ""; next }
    if (what != "") { n++; file = dir "/" n; print what > (file ".what"); close(file ".what"); inside = 1; printf "" > file; next }
  }
  inside { print >> file }
' "$readme"

# Files first: an example may use a file the README shows further down.
count=0
for what_file in $(ls "$work/blocks"/*.what | sort -V); do
  what="$(cat "$what_file")"
  case "$what" in
    file\ *) cp "${what_file%.what}" "$work/${what#file }" ;;
    run*) ;;
    *)
      echo "unknown example directive: $what" >&2
      exit 1
      ;;
  esac
done
for what_file in $(ls "$work/blocks"/*.what | sort -V); do
  block="${what_file%.what}"
  what="$(cat "$what_file")"
  [[ "$what" == run* ]] || continue
  count=$((count + 1))
  sed "s#build/release/bin/#$bin/#g" "$block" > "$block.sh"
  echo "--- README example $count:"
  cat "$block.sh"
  if ! (cd "$work" && bash -euo pipefail "$block.sh"); then
    echo "FAILED: README example $count" >&2
    exit 1
  fi
  if [[ "$what" == *sounds* ]]; then
    for wav in ${what#*sounds}; do
      peak="$(sox "$work/$wav" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')"
      if ! awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.01) }'; then
        echo "FAILED: README example $count: $wav is silent (peak ${peak:-none})" >&2
        exit 1
      fi
      echo "$wav: peak $peak"
    done
  fi
done
if [[ $count -eq 0 ]]; then
  echo "no marked example found in $readme" >&2
  exit 1
fi
echo "$count README examples ran"
