#!/usr/bin/env bash
# Relay benchmark: the station and Icecast 2, one after the other, under the
# same load (one real-time 128 kbit/s MP3 source, N = 100, 1000, 5000,
# 10000 listeners), then one table with both and their ratios. Loopback only.
# On request also the floor (bench/floor/), a minimal epoll relay that does
# only what every relay must.
#
# Environment: BUILD (station build folder, default build), BENCH_BUILD
# (where the load generator and the floor are built, default build-bench),
# BENCH_NS (listener counts, default "100 1000 5000 10000"), BENCH_SECONDS
# (measurement window per run, default 15), BENCH_RATE (listeners opened per
# second, default 2000), BENCH_SERVERS (any of station, icecast, floor;
# default "station icecast"), BENCH_FLOOR_THREADS (the floor's threads, 1 or
# 2, default 2 like the station's I/O threads).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
BENCH_BUILD=${BENCH_BUILD:-build-bench}
NS=${BENCH_NS:-100 1000 5000 10000}
SECONDS_PER_RUN=${BENCH_SECONDS:-15}
RATE=${BENCH_RATE:-2000}
SERVERS=${BENCH_SERVERS:-station icecast}
FLOOR_THREADS=${BENCH_FLOOR_THREADS:-2}
started=$(date +%s)
runs() { [[ " $SERVERS " == *" $1 "* ]]; }

for server in $SERVERS; do
  case $server in station|icecast|floor) ;; *) echo "bench: unknown server $server" >&2; exit 1 ;; esac
done
station_bin=$BUILD/tavrilo
if runs station && [ ! -x "$station_bin" ]; then
  echo "bench: $station_bin is missing; run make build first" >&2; exit 1
fi
icecast_bin=$(command -v icecast2 || command -v icecast || true)
if runs icecast && [ -z "$icecast_bin" ]; then
  echo "bench: icecast2 is missing; run tools/deps.sh --bench" >&2; exit 1
fi
for tool in sox lame g++; do
  command -v $tool >/dev/null || { echo "bench: $tool is missing; run tools/deps.sh --bench" >&2; exit 1; }
done

# Every listener is a socket in the load generator and in the server.
ulimit -n "$(ulimit -Hn)"
max_n=0
for n in $NS; do [ "$n" -gt "$max_n" ] && max_n=$n; done
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((max_n + 200)) ]; then
  echo "bench: the open-file limit ($(ulimit -n)) is too low for $max_n listeners" >&2
  exit 1
fi

tmp=$(mktemp -d /tmp/tvl-bench.XXXXXX)
server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}
trap 'stop_server; [ -n "${BENCH_KEEP:-}" ] || rm -rf "$tmp"' EXIT

# The load generator and the floor are not part of the product build.
loadgen=$BENCH_BUILD/loadgen
floor_bin=$BENCH_BUILD/floor
mkdir -p "$BENCH_BUILD"
cxx="g++"; command -v ccache >/dev/null && cxx="ccache g++"
if [ ! -x "$loadgen" ] || [ -n "$(find bench/loadgen -newer "$loadgen" -print -quit)" ]; then
  echo "bench: building the load generator"
  $cxx -std=c++20 -O2 -o "$loadgen" bench/loadgen/loadgen.cpp -pthread
fi
if runs floor && { [ ! -x "$floor_bin" ] || [ -n "$(find bench/floor -newer "$floor_bin" -print -quit)" ]; }; then
  echo "bench: building the floor"
  $cxx -std=c++20 -O2 -o "$floor_bin" bench/floor/floor.cpp -pthread
fi

# Real MP3: a minute of stereo noise, encoded by LAME at a constant 128 kbit/s.
# Noise makes every run of 64 bytes unique, so listeners can find where their
# stream starts in what the source sent.
sox -q -n -r 44100 -c 2 -b 16 "$tmp/source.wav" synth 60 pinknoise gain -6
lame --quiet -t -b 128 --cbr "$tmp/source.wav" "$tmp/source.mp3"
rm -f "$tmp/source.wav"

# Server ports come from below the ephemeral range: after a large run its
# client ports linger in TIME_WAIT for a minute, and a server cannot bind one.
ephemeral_low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
[ "$ephemeral_low" -gt 21000 ] || ephemeral_low=50000
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % (ephemeral_low - 20000)))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    kill -0 "$server_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

start_station() {
  local dir=$tmp/station-$1
  mkdir -p "$dir"
  "$station_bin" -no-upnp -no-browser -port "$2" -data "$dir/data" >"$dir/out.log" 2>&1 &
  server_pid=$!
}

# Icecast on loopback with one mount, a burst the size of the station's ring
# (12 pieces of 4,000 bytes), the default 512 KiB queue per listener (more
# than the station's 96 pieces) and room for every listener.
start_icecast() {
  local dir=$tmp/icecast-$1 owner=""
  mkdir -p "$dir/log"
  if [ "$(id -u)" -eq 0 ]; then
    # Icecast refuses to run as root: it drops to its Debian account.
    owner="<changeowner><user>icecast2</user><group>icecast</group></changeowner>"
    chown -R icecast2:icecast "$dir"
    chmod 755 "$tmp"
  fi
  cat >"$dir/icecast.xml" <<XML
<icecast>
  <location>loopback</location>
  <admin>bench@localhost</admin>
  <limits>
    <clients>$((max_n + 100))</clients>
    <sources>2</sources>
    <queue-size>524288</queue-size>
    <client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout>
    <burst-on-connect>1</burst-on-connect>
    <burst-size>48000</burst-size>
  </limits>
  <authentication>
    <source-password>bench-password</source-password>
    <relay-password>bench-relay-$RANDOM$RANDOM</relay-password>
    <admin-user>admin</admin-user>
    <admin-password>bench-admin-$RANDOM$RANDOM</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket>
    <port>$2</port>
    <bind-address>127.0.0.1</bind-address>
  </listen-socket>
  <mount type="normal">
    <mount-name>/live.mp3</mount-name>
    <max-listeners>$((max_n + 100))</max-listeners>
    <burst-size>48000</burst-size>
    <public>0</public>
  </mount>
  <fileserve>1</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>$dir/log</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>2</loglevel>
  </logging>
  <security>
    <chroot>0</chroot>
    $owner
  </security>
</icecast>
XML
  "$icecast_bin" -c "$dir/icecast.xml" >"$dir/out.log" 2>&1 &
  server_pid=$!
}

# The floor: the same mount, password, burst and queue as Icecast's.
start_floor() {
  mkdir -p "$tmp/floor-$1"
  "$floor_bin" --port "$2" --threads "$FLOOR_THREADS" --mount /live.mp3 --password bench-password \
    --burst 48000 --queue 524288 >"$tmp/floor-$1/out.log" 2>&1 &
  server_pid=$!
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
results=$tmp/results.tsv
: >"$results"
described=()
for server in $SERVERS; do
  case $server in
    station) described+=("station ($station_bin)") ;;
    icecast) described+=("Icecast ($icecast_bin)") ;;
    floor) described+=("floor ($floor_bin --threads $FLOOR_THREADS)") ;;
  esac
done
echo "bench: ${described[*]}; N = $NS, ${SECONDS_PER_RUN}s window each"
started_or_exit() {
  if ! wait_port "$2"; then
    echo "bench: $1 did not start; its output:" >&2
    cat "$tmp/$1-$3/out.log" "$tmp/$1-$3"/log/error.log 2>/dev/null | tail -20 >&2
    exit 1
  fi
}

for server in $SERVERS; do
  for n in $NS; do
    port=$(free_port)
    capArgs=()
    if [ "$server" = station ] && [ "$((n + 5))" -gt 5000 ]; then
      # The settings action keeps the cap at 5000 at most (the N listeners
      # and the 5 probes): the station is set up, stopped, given a larger cap
      # in its settings file and started again.
      start_station "$n" "$port"
      started_or_exit station "$port" "$n"
      "$loadgen" --server station --port "$port" --pid "$server_pid" --mp3 "$tmp/source.mp3" \
        --n "$n" --out "$results" --prepare-only 1 || { stop_server; exit 1; }
      stop_server
      sed -i -E "s/(\"maxListeners\": *)[0-9]+/\1$((n + 100))/" "$tmp/station-$n/data/settings.json"
      capArgs=(--keep-cap 1)
    fi
    "start_$server" "$n" "$port"
    started_or_exit "$server" "$port" "$n"
    "$loadgen" --server "$server" --port "$port" --pid "$server_pid" --mp3 "$tmp/source.mp3" \
      --n "$n" --out "$results" --seconds "$SECONDS_PER_RUN" --rate "$RATE" "${capArgs[@]}" || true
    stop_server
  done
done

echo
echo "Relay benchmark: one 128 kbit/s MP3 source in 0.25 s pieces, N listeners on loopback,"
echo "${SECONDS_PER_RUN} s measured per run, $(nproc) cores. CPU per listener-hour of audio delivered;"
echo "RSS growth per listener; latency from posting a piece to its last byte at a listener;"
echo "1st = connect to first audio byte for a new listener while N listen."
echo "Load average before the runs: $load_before; now: $(cut -d' ' -f1-3 /proc/loadavg)"
"$loadgen" --table "$results"
echo "bench: done in $(( $(date +%s) - started )) s"
