#!/usr/bin/env bash
# logvane ship to a local single-node JetStream: messages per second for
# 94-byte records decoded to JSON by a layout, and the latency from the
# record's append (its time field, written by the producer as it appends)
# to the server's storing it (the stream's timestamp).
#
#   bench/ship_bench.sh BUILD_DIR [RECORDS]     (default 200000)
#
# Starts nats-server on a free loopback port in a temporary folder and stops
# it at the end. Prints figures; asserts nothing.
set -euo pipefail
build="${1:?build folder}"
records="${2:-200000}"
cli="$build/tools/logvane"
command -v nats-server >/dev/null || { echo "nats-server is not installed" >&2; exit 1; }
tmp="$(mktemp -d)"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
nats-server -js -a 127.0.0.1 -p "$port" -sd "$tmp/js" >"$tmp/server.log" 2>&1 &
server=$!
cleanup() { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
url="nats://127.0.0.1:$port"
layout="time:filetime@0,kind:u16@8,pid:u32@10,file:u64@14,size:u64@22,tag:hex@30+64"

# Throughput: a backlog of RECORDS records shipped by one run.
python3 - "$records" >"$tmp/recs.bin" <<'PY'
import struct, sys, time
n = int(sys.argv[1]); t = int((time.time() + 11644473600) * 1e7)
out = sys.stdout.buffer
for i in range(n):
    out.write(struct.pack('<QHIQQ', t + i, i & 0xFFFF, 4242, i, i * 3) + bytes([i & 0xFF]) * 64)
PY
"$cli" --folder "$tmp/report" add 5 --record-size 94 --input "$tmp/recs.bin" -q
"$cli" --folder "$tmp/report" layout set 5 "$layout"
start=$(date +%s.%N)
"$cli" --folder "$tmp/report" ship 5 --server "$url" --host bench --once 2>/dev/null
end=$(date +%s.%N)
python3 -c "import sys; n=$records; d=$end-$start; print(f'throughput: {n} messages in {d:.2f} s = {n/d:,.0f} messages/s (one run of ship --once, 94-byte records as JSON)')"

# Latency: a producer appends 20000 records at about 2000 per second, each
# stamped with the time it is written; a following shipper publishes them.
"$cli" --folder "$tmp/lat" add 6 --record-size 94 --hex "$(printf '00%.0s' $(seq 94))" -q
"$cli" --folder "$tmp/lat" layout set 6 "$layout"
"$cli" --folder "$tmp/lat" ship 6 --server "$url" --host bench --stream LAT --subject lat 2>/dev/null &
shipper=$!
python3 - <<'PY' | "$cli" --folder "$tmp/lat" add 6 --input - -q
import struct, sys, time
out = sys.stdout.buffer
for i in range(20000):
    t = int((time.time() + 11644473600) * 1e7)
    out.write(struct.pack('<QHIQQ', t, 1, 4242, i, i) + bytes(64)); out.flush()
    if i % 20 == 19: time.sleep(0.01)
PY
sleep 2
kill -INT "$shipper"; wait "$shipper" || true
"$cli" ship --consume --server "$url" --stream LAT --subject lat --idle-ms 1000 | python3 -c '
import json, sys, datetime
lat = []
for line in sys.stdin:
    m = json.loads(line)
    if m.get("type") != "event" or m["fields"]["kind"] != 1: continue
    t = datetime.datetime.fromisoformat(m["fields"]["time"].rstrip("Z")[:26]).replace(tzinfo=datetime.timezone.utc)
    lat.append(m["stream_time_ns"] / 1e6 - t.timestamp() * 1e3)
lat.sort()
q = lambda p: lat[min(len(lat) - 1, int(p * len(lat)))]
print(f"latency append -> stored, {len(lat)} records: p50 {q(0.5):.1f} ms, p99 {q(0.99):.1f} ms, max {lat[-1]:.1f} ms")'
