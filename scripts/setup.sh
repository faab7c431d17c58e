#!/usr/bin/env bash
# Installs whatever the build and the tests need and is not there yet. Safe to
# run again: it does nothing when everything is in place.
set -euo pipefail
cd "$(dirname "$0")/.."

want=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    want+=("$pkg")
  fi
done < scripts/apt-packages.txt

if ! command -v node >/dev/null 2>&1; then want+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then want+=(npm); fi

if ((${#want[@]})); then
  echo "setup: installing ${want[*]}"
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${want[@]}" >/dev/null
fi

# Front-end packages for the browser tests, from the lock file.
if [[ -f tests/host/browser/page/package.json ]]; then
  if [[ ! -d tests/host/browser/page/node_modules ]] || [[ tests/host/browser/page/package-lock.json -nt tests/host/browser/page/node_modules ]]; then
    (cd tests/host/browser/page && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
