#!/usr/bin/env bash
# logvane ship to a local single-node JetStream and to a local three-node
# cluster (stream with --replicas 3): messages per second for 94-byte records
# decoded to JSON by a layout, and the latency from a record's append to
# the server's acknowledgement.
#
#   bench/ship_bench.sh BUILD_DIR [RECORDS]     (default 200000)
#
# Beside the throughput, the same messages (the bodies read back from the
# stream, each with its Nats-Msg-Id as its one header, as ship sends them)
# are published by build/bench/nats_publish_baseline, a minimal libnats
# asynchronous publisher, in the same run: SHIP_BENCH_ROUNDS rounds (default
# 5), ship and the publisher taking turns, each to a stream of its own;
# medians. Ship's time is its whole process (start, connection, stream
# lookups); the publisher's only its publishing loop. Then one run of each
# under strace -f -c: system calls per message.
#   SHIP_BENCH_TARGETS="single cluster"        (default: both, in that order)
#   SHIP_BENCH_SHIP_ARGS="--max-in-flight N"   (further options for every ship run)
#   SHIP_BENCH_CPU=N                           (ship and the publisher on core N: taskset)
#   SHIP_BENCH_SERVER_CPU=LIST                 (the nats-server nodes on those cores)
#
# Latency, two ways, for 20000 records appended at about 2000 per second by
# a producer that stamps each with the time it writes it:
#   stored: the record's time to the stream's timestamp of its message (the
#           stream leader's clock when it took the message; on a cluster the
#           acknowledgement follows once a majority stored it);
#   acked:  the record's time to the moment the shipper's cursor file first
#           covers it, polled every millisecond: the cursor moves only after
#           every message of a batch was acknowledged (and the file is
#           synced), so this is AddEvent to acknowledgement, as a bound.
#
# Starts nats-server nodes on free loopback ports in a temporary folder and
# stops them at the end. Prints figures; asserts nothing.
set -euo pipefail
build="${1:?build folder}"
records="${2:-200000}"
targets="${SHIP_BENCH_TARGETS:-single cluster}"
read -r -a ship_args <<<"${SHIP_BENCH_SHIP_ARGS:-}"
rounds="${SHIP_BENCH_ROUNDS:-5}"
pin=()
[ -n "${SHIP_BENCH_CPU:-}" ] && pin=(taskset -c "$SHIP_BENCH_CPU")
server_pin=()
[ -n "${SHIP_BENCH_SERVER_CPU:-}" ] && server_pin=(taskset -c "$SHIP_BENCH_SERVER_CPU")
cli="$build/tools/logvane"
command -v nats-server >/dev/null || { echo "nats-server is not installed" >&2; exit 1; }
case "$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)" in
  Release | RelWithDebInfo) ;;
  *) echo "warning: $build is not an optimised build (CMAKE_BUILD_TYPE Release): figures mean little" >&2 ;;
esac
tmp="$(mktemp -d)"
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_port() {
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done
  echo "nothing listens on port $1" >&2
  return 1
}
stop_servers() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
  servers=()
}

# Sets url to one node's client URL.
start_single() {
  local dir="$tmp/single" port
  port="$(free_port)"
  mkdir -p "$dir"
  "${server_pin[@]}" nats-server -js -a 127.0.0.1 -p "$port" -sd "$dir/js" >"$dir/server.log" 2>&1 &
  servers+=($!)
  wait_port "$port"
  url="nats://127.0.0.1:$port"
}

# Sets url to the three nodes' client URLs; each node routes to the other
# two. Waits (at most 20 s) until every node names one meta leader.
start_cluster() {
  local i j c r m routes urls="" mons=()
  local -a client cluster monitor
  for i in 1 2 3; do client[i]="$(free_port)"; cluster[i]="$(free_port)"; monitor[i]="$(free_port)"; done
  for i in 1 2 3; do
    routes=""
    for j in 1 2 3; do
      [ "$j" = "$i" ] || routes="${routes:+$routes, }nats-route://127.0.0.1:${cluster[j]}"
    done
    mkdir -p "$tmp/n$i"
    cat >"$tmp/n$i/server.conf" <<EOF
server_name: n$i
listen: 127.0.0.1:${client[i]}
http: 127.0.0.1:${monitor[i]}
jetstream { store_dir: "$tmp/n$i/js" }
cluster { name: bench, listen: 127.0.0.1:${cluster[i]}, routes: [ $routes ] }
EOF
    "${server_pin[@]}" nats-server -c "$tmp/n$i/server.conf" >"$tmp/n$i/server.log" 2>&1 &
    servers+=($!)
    urls="${urls:+$urls,}nats://127.0.0.1:${client[i]}"
    mons+=("${monitor[i]}")
  done
  for i in 1 2 3; do wait_port "${client[i]}"; done
  python3 - "${mons[@]}" <<'PY'
import json, sys, time, urllib.request
deadline = time.time() + 20
while time.time() < deadline:
    leaders = set()
    for port in sys.argv[1:]:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/jsz", timeout=1) as r:
                leaders.add(json.load(r).get("meta_cluster", {}).get("leader", ""))
        except OSError:
            leaders.add("")
    if len(leaders) == 1 and "" not in leaders:
        sys.exit(0)
    time.sleep(0.1)
sys.exit("no JetStream meta leader within 20 s")
PY
  url="$urls"
}

layout="time:filetime@0,kind:u16@8,pid:u32@10,file:u64@14,size:u64@22,tag:hex@30+64"
python3 - "$records" >"$tmp/recs.bin" <<'PY'
import struct, sys, time
n = int(sys.argv[1]); t = int((time.time() + 11644473600) * 1e7)
out = sys.stdout.buffer
for i in range(n):
    out.write(struct.pack('<QHIQQ', t + i, i & 0xFFFF, 4242, i, i * 3) + bytes([i & 0xFF]) * 64)
PY

# median of the numbers given
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

# syscalls_per_message N STRACE_FILE: "total (futex F)" per message.
syscalls_per_message() {
  awk -v n="$1" '$NF=="total" {t=$(NF-2)} $NF=="futex" {f=$4} END {printf "%.3f (futex %.3f)", t/n, f/n}' "$2"
}

# run_figures LABEL REPLICAS: both figures against $url.
run_figures() {
  local label="$1" replicas="$2" dir="$tmp/$1-data"
  # Throughput: a backlog of RECORDS records shipped by one run.
  "$cli" --folder "$dir/report" add 5 --record-size 94 --input "$tmp/recs.bin" -q
  "$cli" --folder "$dir/report" layout set 5 "$layout"
  # ship_run STREAM: one ship --once of the backlog to a stream of its own;
  # prints its seconds.
  ship_run() {
    local start end
    start=$(date +%s.%N)
    "${pin[@]}" "$cli" --folder "$dir/report" ship 5 --server "$url" --host bench --replicas "$replicas" \
      --stream "$1" --subject "${1,,}" "${ship_args[@]}" --once 2>/dev/null
    end=$(date +%s.%N)
    python3 -c "print($end - $start)"
  }
  # The messages the publisher sends: ship's bodies, read back.
  ship_run WARM >/dev/null
  "$cli" ship --consume --server "$url" --stream WARM --subject warm --idle-ms 1000 | python3 -c '
import json, sys
for line in sys.stdin:
    m = json.loads(line)
    for k in ("stream_seq", "stream_time_ns", "subject"):
        m.pop(k, None)
    print(json.dumps(m, separators=(",", ":")))' > "$dir/bodies.jsonl"
  local r ships=() bases=()
  for r in $(seq "$rounds"); do
    ships+=("$(ship_run "SHIP$r")")
    bases+=("$("${pin[@]}" "$build/bench/nats_publish_baseline" "${url%%,*}" "BASE$r" "base$r" "$dir/bodies.jsonl" \
      | awk '{print $4}')")
  done
  local ship base ratios=()
  ship=$(median "${ships[@]}")
  base=$(median "${bases[@]}")
  for r in $(seq 0 $((rounds - 1))); do ratios+=("$(python3 -c "print(${ships[r]} / ${bases[r]})")"); done
  python3 - "$label, replicas $replicas" "$records" "$rounds" "$ship" "$base" "$(median "${ratios[@]}")" \
    "${ships[*]}" "${bases[*]}" <<'PY'
import sys
label, n, rounds, d, b, ratio = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
runs = lambda text: " ".join(f"{float(x):.2f}" for x in text.split())
print(f"{label}: ship {n} messages in {d:.2f} s = {n/d:,.0f} messages/s (median of {rounds} runs of ship --once, 94-byte records as JSON; runs {runs(sys.argv[7])})")
print(f"{label}: minimal libnats publisher of the same messages {b:.2f} s = {n/b:,.0f} messages/s (median; runs {runs(sys.argv[8])})")
print(f"{label}: ship takes {ratio:.2f}x its time (median of the rounds' ratios; {d/b:.2f}x by the medians)")
PY
  if command -v strace >/dev/null; then
    "${pin[@]}" strace -f -c -o "$dir/ship.strace" "$cli" --folder "$dir/report" ship 5 --server "$url" --host bench \
      --replicas "$replicas" --stream STRACE --subject strace "${ship_args[@]}" --once 2>/dev/null
    "${pin[@]}" strace -f -c -o "$dir/base.strace" "$build/bench/nats_publish_baseline" "${url%%,*}" BASESTRACE \
      basestrace "$dir/bodies.jsonl" >/dev/null
    echo "$label, replicas $replicas: system calls per message (strace -f -c, whole process): ship $(syscalls_per_message "$records" "$dir/ship.strace"), minimal publisher $(syscalls_per_message "$records" "$dir/base.strace")"
  fi

  # Latency: a producer appends 20000 records at about 2000 per second, each
  # stamped with the time it is written; a following shipper publishes them
  # and a poller notes when its cursor file moves.
  "$cli" --folder "$dir/lat" add 6 --record-size 94 --hex "$(printf '00%.0s' $(seq 94))" -q
  "$cli" --folder "$dir/lat" layout set 6 "$layout"
  # The stream is made (and, on a cluster, its leader elected) before the
  # clock starts.
  "$cli" --folder "$dir/lat" ship 6 --server "$url" --host bench --stream LAT --subject lat --replicas "$replicas" \
    --cursor-file "$dir/lat.cursor" --once 2>/dev/null
  "$cli" --folder "$dir/lat" ship 6 --server "$url" --host bench --stream LAT --subject lat --replicas "$replicas" \
    --cursor-file "$dir/lat.cursor" "${ship_args[@]}" 2>/dev/null &
  local shipper=$!
  python3 - "$dir/lat.cursor" "$dir/cursor-moves.txt" <<'PY' &
import os, sys, time
path, log = sys.argv[1], sys.argv[2]
last = None
with open(log, "w") as out:
    while not os.path.exists(path + ".stop"):
        try:
            with open(path) as f:
                c = f.read().strip()
        except OSError:
            c = None
        if c and c != last:
            out.write(f"{time.time_ns()} {c}\n")
            last = c
        time.sleep(0.001)
PY
  local poller=$!
  python3 - <<'PY' | "$cli" --folder "$dir/lat" add 6 --input - -q
import struct, sys, time
out = sys.stdout.buffer
for i in range(20000):
    t = int((time.time() + 11644473600) * 1e7)
    out.write(struct.pack('<QHIQQ', t, 1, 4242, i, i) + bytes(64)); out.flush()
    if i % 20 == 19: time.sleep(0.01)
PY
  sleep 2
  touch "$dir/lat.cursor.stop"
  wait "$poller" || true
  kill -INT "$shipper"; wait "$shipper" || true
  "$cli" ship --consume --server "$url" --stream LAT --subject lat --idle-ms 1000 | python3 -c '
import bisect, json, sys, datetime
label, moves_path = sys.argv[1], sys.argv[2]
def place(cursor):  # (segment, index) of a cursor DB:SSSSSSSS:IIIIIIII:...
    parts = cursor.split(":")
    return (int(parts[1], 16), int(parts[2], 16))
moves = []
for line in open(moves_path):
    t, c = line.split()
    moves.append((place(c), int(t) / 1e6))
stored, acked = [], []
for line in sys.stdin:
    m = json.loads(line)
    if m.get("type") != "event" or m["fields"]["kind"] not in (1, "create"): continue
    t = datetime.datetime.fromisoformat(m["fields"]["time"].rstrip("Z")[:26]).replace(tzinfo=datetime.timezone.utc)
    appended = t.timestamp() * 1e3
    stored.append(m["stream_time_ns"] / 1e6 - appended)
    where = place(m["cursor"])
    # The first move of the cursor file to this record or past it.
    k = bisect.bisect_left([p for p, _ in moves], where)
    if k < len(moves): acked.append(moves[k][1] - appended)
def show(name, lat):
    lat.sort()
    q = lambda p: lat[min(len(lat) - 1, int(p * len(lat)))]
    print(f"{label}: latency append -> {name}, {len(lat)} records: p50 {q(0.5):.1f} ms, p99 {q(0.99):.1f} ms, max {lat[-1]:.1f} ms")
show("stored", stored)
show("acked (cursor file)", acked)' "$label, replicas $replicas" "$dir/cursor-moves.txt"
}

for target in $targets; do
  case "$target" in
    single) start_single; run_figures single 1 ;;
    cluster) start_cluster; run_figures cluster 3 ;;
    *) echo "unknown target $target (single, cluster)" >&2; exit 2 ;;
  esac
  stop_servers
done
