#!/bin/sh
# The shipped app carries none of the self-test: no symbol of it, no text of
# its harness, no flag of it in the help.
#   shipped_app_check.sh QUOREL_APP
set -eu
app=$1
symbols=$(nm -C "$app" | grep -c 'SelfTest\|CountingCloudStore\|addEchoHandler' || true)
[ "$symbols" -eq 0 ] || {
  echo "$symbols self-test symbols in $app, such as:" >&2
  nm -C "$app" | grep 'SelfTest\|CountingCloudStore\|addEchoHandler' | head -n 3 >&2
  exit 1
}
if grep -q -a 'quorelEcho\|__selfTest' "$app"; then
  echo "the self-test's page scripts are in $app" >&2
  exit 1
fi
help=$("$app" --help)
echo "$help" | grep -q -- '--dump-menus' || { echo "$app --help: $help" >&2; exit 1; }
for flag in --self-test --screenshot --bench; do
  if echo "$help" | grep -q -- "$flag"; then
    echo "$app offers $flag:" >&2
    echo "$help" >&2
    exit 1
  fi
done
echo "$app carries no self-test"
