#!/bin/bash
# Two machines, each a Syncthing daemon on 127.0.0.1 with a home of its own and
# a quorel device with its own data, config and cloud folder: only Syncthing
# joins them. Device B listens for cloud changes; device A sets a key; B must
# hear of it as cloudValueWasUpdatedExternally and read the value with get.
# Prints how long the value took from A's set to B's event.
# Usage: syncthing_two_machines.sh QUOREL DIR
# Exits 77 (skipped) when there is no syncthing.
set -u
quorel=$1 dir=$2

syncthing=$(command -v syncthing) || {
  echo "skipped: syncthing is not installed (Debian package syncthing)"
  exit 77
}
rm -rf "$dir" && mkdir -p "$dir" || exit 1

# Nothing may leave the machine: no default folder, no upgrade checks, and the
# options below turn discovery, relays, NAT, usage and crash reports off.
export STNODEFAULTFOLDER=1 STNOUPGRADE=1 STNORESTART=1
# A hashing package named up front: each daemon starts a second sooner, without
# timing the candidates first.
export STHASHING=standard
# Each daemon's home and its own small world; no setting of the user's leaks in.
export HOME=$dir

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for m in a b; do
    echo "--- machine $m: syncthing log (last 60 lines)" >&2
    tail -n 60 "$dir/$m/syncthing.log" >&2 2>/dev/null
    echo "--- machine $m: quorel transcript" >&2
    cat "$dir/$m/quorel.out" "$dir/$m/quorel.err" >&2 2>/dev/null
    echo "--- machine $m: cloud folder" >&2
    ls -la "$dir/$m/cloud" >&2 2>/dev/null
  done
  exit 1
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Polls `check` every 50 ms until it holds or `seconds` pass; then fails with
# the logs. Prints nothing; the caller reads the time itself.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$(($(now_ms) + seconds * 1000))
  until "$@"; do
    [ "$(now_ms)" -lt "$deadline" ] || fail "no $what within $seconds s"
    for pid in "${pids[@]}"; do
      kill -0 "$pid" 2>/dev/null || fail "process $pid ended while waiting for $what"
    done
    sleep 0.05
  done
}

# Four ports nobody listens on, below the range the kernel hands out to
# outgoing connections (so none is taken between the check and the daemon's
# bind), starting at a place that differs between runs.
port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
read -r ephemeral _ < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || ephemeral=32768
span=$((ephemeral > 12000 ? ephemeral - 11000 : 1000))
ports=()
for ((tries = 0; ${#ports[@]} < 4; tries++)); do
  [ $tries -lt $span ] || fail "no four free ports below $ephemeral"
  candidate=$((10000 + ($$ * 7 + tries) % span))
  port_is_free $candidate && ports+=($candidate)
done
gui_a=${ports[0]} gui_b=${ports[1]} listen_a=${ports[2]} listen_b=${ports[3]}

for m in a b; do
  mkdir -p "$dir/$m/cloud/.stfolder" "$dir/$m/data" "$dir/$m/config"
  "$syncthing" generate --home="$dir/$m/syncthing" --skip-port-probing \
    > "$dir/$m/generate.log" 2>&1 || { cat "$dir/$m/generate.log" >&2; fail "syncthing generate"; }
done
id_a=$("$syncthing" serve --home="$dir/a/syncthing" --device-id) || fail "device id of a"
id_b=$("$syncthing" serve --home="$dir/b/syncthing" --device-id) || fail "device id of b"
# The config format's version as this Syncthing writes it, so it loads without
# a migration.
version=$(sed -n 's/^<configuration version="\([0-9]*\)".*/\1/p' "$dir/a/syncthing/config.xml")
[ -n "$version" ] || fail "no config version in the generated config.xml"

# Whole config: one folder shared by both devices, each device knowing the other
# at its loopback address.
write_config() {
  local m=$1 own=$2 peer=$3 peer_listen=$4 gui=$5 listen=$6
  cat > "$dir/$m/syncthing/config.xml" <<EOF
<configuration version="$version">
    <folder id="quorel-cloud" label="quorel-cloud" path="$dir/$m/cloud" type="sendreceive" rescanIntervalS="5" fsWatcherEnabled="true" fsWatcherDelayS="1">
        <device id="$own"></device>
        <device id="$peer"></device>
    </folder>
    <device id="$own" name="machine-$m" compression="metadata" introducer="false">
        <address>dynamic</address>
    </device>
    <device id="$peer" name="peer-of-$m" compression="metadata" introducer="false">
        <address>tcp://127.0.0.1:$peer_listen</address>
    </device>
    <gui enabled="true" tls="false">
        <address>127.0.0.1:$gui</address>
        <apikey>quorel-test-$m-$$</apikey>
    </gui>
    <options>
        <listenAddress>tcp://127.0.0.1:$listen</listenAddress>
        <globalAnnounceEnabled>false</globalAnnounceEnabled>
        <localAnnounceEnabled>false</localAnnounceEnabled>
        <relaysEnabled>false</relaysEnabled>
        <natEnabled>false</natEnabled>
        <stunKeepaliveStartS>0</stunKeepaliveStartS>
        <announceLANAddresses>false</announceLANAddresses>
        <urAccepted>-1</urAccepted>
        <autoUpgradeIntervalH>0</autoUpgradeIntervalH>
        <crashReportingEnabled>false</crashReportingEnabled>
        <startBrowser>false</startBrowser>
        <reconnectionIntervalS>1</reconnectionIntervalS>
    </options>
</configuration>
EOF
}
write_config a "$id_a" "$id_b" "$listen_b" "$gui_a" "$listen_a"
write_config b "$id_b" "$id_a" "$listen_a" "$gui_b" "$listen_b"

start_daemon() {
  "$syncthing" serve --home="$dir/$1/syncthing" --no-browser --no-restart --no-upgrade \
    --logflags=7 > "$dir/$1/syncthing.log" 2>&1 &
  pids+=($!)
}
listening() { grep -q "TCP listener.*starting" "$dir/$1/syncthing.log"; }
# A first, so that B's first dial finds A listening (a failed dial waits for
# the reconnection interval).
start_daemon a
wait_for 20 "syncthing a listening" listening a
start_daemon b
connected() {
  "$syncthing" cli --home="$dir/$1/syncthing" show connections 2>/dev/null |
    grep -q '"connected": *true'
}
wait_for 20 "connection between the daemons" connected a

# Machine B's device: it listens for cloud changes, then asks for the key every
# quarter second until it is killed (the script's end is only a bound).
key=song-a value="from machine A"
{
  echo '{"at":0,"plugin":"QuorelDataSync","method":"addCloudChangesObserver"}'
  for ((i = 2; i < 320; i++)); do
    printf '{"at":%d.%02d,"plugin":"QuorelDataSync","method":"get","options":{"key":"%s"}}\n' \
      $((i / 4)) $((i % 4 * 25)) "$key"
  done
} > "$dir/b/script.jsonl"
echo "{\"at\":0.5,\"plugin\":\"QuorelDataSync\",\"method\":\"set\",\"options\":{\"key\":\"$key\",\"value\":\"$value\"}}" \
  > "$dir/a/script.jsonl"

run_device() {
  local m=$1 upper=$2
  "$quorel" script --realtime --until 80 --device "$upper" --data-dir "$dir/$m/data" \
    --config-dir "$dir/$m/config" --cloud-folder "$dir/$m/cloud" "$dir/$m/script.jsonl" \
    > "$dir/$m/quorel.out" 2> "$dir/$m/quorel.err" &
  pids+=($!)
}
run_device b B
observing() { grep -qs '"type":"answer".*"method":"addCloudChangesObserver"' "$dir/b/quorel.out"; }
wait_for 20 "observer on device B" observing
# Syncthing carries B's own file to machine A: both daemons are scanning and
# pulling the folder, so what A writes next goes the same way.
carried() { [ -f "$dir/a/cloud/B.quorel-cloud.json" ]; }
wait_for 20 "B's file on machine A" carried

run_device a A
set_answered() { grep -qs '"type":"answer".*"method":"set"' "$dir/a/quorel.out"; }
wait_for 20 "answer to A's set" set_answered
set_at=$(now_ms)
heard() {
  grep '"event":"cloudValueWasUpdatedExternally"' "$dir/b/quorel.out" |
    grep -q "\"changedKeys\":\[[^]]*\"$key\""
}
wait_for 20 "cloudValueWasUpdatedExternally for $key on device B" heard
heard_at=$(now_ms)
elapsed=$((heard_at - set_at))
printf 'set to event: %d.%01d s\n' $((elapsed / 1000)) $((elapsed % 1000 / 100))

# A get answered after the event returns A's value.
read_back() {
  awk -v key="$key" -v want="\"result\":{\"key\":\"$key\",\"value\":\"$value\"}" '
    /"event":"cloudValueWasUpdatedExternally"/ && index($0, "\"" key "\"") { heard = 1 }
    heard && /"type":"answer"/ && /"method":"get"/ && index($0, want) { found = 1 }
    END { exit !found }' "$dir/b/quorel.out"
}
wait_for 10 "get of $key on device B returning \"$value\"" read_back
grep -q '"type":"error"' "$dir/a/quorel.out" "$dir/b/quorel.out" && fail "a call failed"
echo "device B read \"$value\" back after Syncthing carried it from machine A"
