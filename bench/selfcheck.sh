#!/usr/bin/env bash
# The benchmark's own check, run by `make test`: a few listeners for a few
# seconds against the station; every listener must get the source's bytes in
# order, none lost, none cut off.
set -euo pipefail
station=$1 loadgen=$2
tmp=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
sox -q -n -r 44100 -c 2 "$tmp/src.wav" synth 12 pinknoise
lame --quiet --cbr -b 128 "$tmp/src.wav" "$tmp/source.mp3"
# A free port below the range of outgoing connections' ports (32768 and up),
# which another test's connection could take before the station binds it.
port=$(node -e "
const net = require('net');
(function next(n) {
  const p = 20000 + Math.floor(Math.random() * 12000), s = net.createServer();
  s.once('error', () => (n > 0 ? next(n - 1) : process.exit(1)));
  s.listen(p, '127.0.0.1', () => s.close(() => console.log(p)));
})(200);")
"$station" -no-upnp -no-browser -port "$port" -data "$tmp/data" >"$tmp/out.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/api/status" && break
  sleep 0.1
done
"$loadgen" --server station --port "$port" --pid "$pid" --mp3 "$tmp/source.mp3" --n 5 \
  --out "$tmp/rows.tsv" --seconds 4 --rate 100
row=$(cat "$tmp/rows.tsv")
echo "$row"
field() { printf '%s\n' "$row" | tr '\t' '\n' | sed -n "s/^$1=//p"; }
ok=1
[ "$(field lost)" = "0" ] || ok=0
[ "$(field bad)" = "0" ] || ok=0
[ "$(field cut)" = "0" ] || ok=0
[ "$(field listening)" = "5/5" ] || [ "$(field listening)" = "5" ] || ok=0
if [ "$ok" = 1 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; exit 1; fi
