#!/usr/bin/env bash
# logvane collect on a local single-node JetStream: watch-like records
# (56 bytes, the watcher's layout, a file and a program object in each)
# shipped and collected into a central folder.
#
#   bench/collect_bench.sh BUILD_DIR [RECORDS]     (default 200000)
#
# Figures:
#   end-to-end: the collector running while `ship --once` publishes; from
#     the shipper's start to the last record stored centrally (polled
#     every 50 ms with stats);
#   collect alone: `collect --once` over the whole stream, and beside it, on
#     the same stream in the same run, alternating, a bare libnats pull
#     consumer (collect_pull_baseline) that fetches the same batches (4000)
#     and acknowledges every message, storing nothing; medians;
#   CPU time (user + sys) per message of each, steadier than rates on a busy
#   machine, and syscalls per message (strace -f -c, when strace is there).
# Starts nats-server on a free loopback port in a temporary folder and stops
# it at the end. Prints figures; asserts nothing.
set -euo pipefail
build="${1:?build folder}"
records="${2:-200000}"
cli="$build/tools/logvane"
baseline="$build/bench/collect_pull_baseline"
command -v nats-server >/dev/null || { echo "nats-server is not installed" >&2; exit 1; }
[ -x "$baseline" ] || { echo "$baseline is missing (built with libnats and Google Benchmark)" >&2; exit 1; }
case "$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)" in
  Release | RelWithDebInfo) ;;
  *) echo "warning: $build is not an optimised build; the figures mean little" >&2 ;;
esac
tmp="$(mktemp -d)"
server=""
collector=""
cleanup() {
  [ -n "$collector" ] && kill "$collector" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
start_server() {
  nats-server -js -a 127.0.0.1 -p "$port" -sd "$tmp/js" >"$tmp/server.log" 2>&1 &
  server=$!
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0; sleep 0.05; done
  echo "nats-server did not start" >&2; exit 1
}
url="nats://127.0.0.1:$port"
now() { date +%s.%N; }

# The source: 1000 files and 10 programs as objects, then the records.
src="$tmp/src"
python3 - "$tmp" <<'PY'
import sys
open(sys.argv[1] + "/names.txt", "w").write("".join(f"/srv/data/d{i % 37}/file{i}\n" for i in range(1000)) +
                                            "".join(f"/usr/bin/prog{i}\n" for i in range(10)))
PY
"$cli" --folder "$src" add watch --record-size 56 --hex "$(printf '%0112d' 0)" -q
"$cli" --folder "$src" find watch file --create --input "$tmp/names.txt" >"$tmp/ids.txt"
python3 - "$tmp" "$records" <<'PY'
import struct, sys
ids = [int(l, 16) for l in open(sys.argv[1] + "/ids.txt")]
files, programs = ids[:1000], ids[1000:]
with open(sys.argv[1] + "/records.bin", "wb") as out:
    for i in range(int(sys.argv[2]) - 1):
        out.write(struct.pack("<QHHIIIQQQQ", 133000000000000000 + i, 1 + i % 8, 0, i, 1000, 0,
                              files[i % 1000], programs[i % 10], 0, i))
PY
"$cli" --folder "$src" add watch --input "$tmp/records.bin" -q
"$cli" --folder "$src" layout set watch \
  "time:filetime@0,kind:u16@8,flags:u16@10,pid:u32@12,uid:u32@16,file:objid@24,program:objid@32,other:objid@40,size:u64@48"

start_server
echo "records: $records (56 bytes, 2 objects each), one node"

# End to end: the collector runs while the shipper publishes.
central="$tmp/central-e2e"
"$cli" --folder "$central" collect --server "$url" 2>"$tmp/collect-e2e.err" &
collector=$!
t0="$(now)"
"$cli" --folder "$src" ship watch --server "$url" --host h1 --once 2>"$tmp/ship.err"
t_ship="$(now)"
while :; do
  n="$("$cli" --folder "$central" stats h1.watch -o json 2>/dev/null | python3 -c 'import json,sys; print(json.load(sys.stdin)["events"])' 2>/dev/null || echo 0)"
  [ "$n" -ge "$records" ] && break
  sleep 0.05
done
t1="$(now)"
kill -TERM "$collector"; wait "$collector" || true; collector=""
python3 -c "import sys; r=int(sys.argv[1]); a,b,c=map(float,sys.argv[2:]); print(f'end-to-end: ship {r/(b-a):,.0f} msgs/s alone; ship -> collect {r/(c-a):,.0f} records/s ({c-a:.2f} s)')" \
  "$records" "$t0" "$t_ship" "$t1"

# Collect alone over the whole stream, and the bare consumer over the same,
# alternating, COLLECT_BENCH_ROUNDS times (default 3), medians reported. A
# collect run also pays a fixed cost (connecting, the consumer made, the
# last empty fetch and the drain check): measured on a consumer that has
# nothing to take, and taken off for the net rate. COLLECT_BENCH_CPUS=LIST
# runs both under taskset -c LIST; COLLECT_BENCH_BATCH=N gives the bare
# consumer batches of N (for a collector built with another batch).
batch="${COLLECT_BENCH_BATCH:-4000}"  # the collector's batch (kBatchMax in tools/logvane/collect/collector.cpp)
rounds="${COLLECT_BENCH_ROUNDS:-3}"
pin=()
[ -n "${COLLECT_BENCH_CPUS:-}" ] && pin=(taskset -c "$COLLECT_BENCH_CPUS")
: >"$tmp/rounds.txt"
for r in $(seq "$rounds"); do
  t0="$(now)"
  "${pin[@]}" "$cli" --folder "$tmp/central-empty-$r" collect --server "$url" --subject 'logvane.nobody.>' \
    --durable "bench-empty-$r" --once 2>"$tmp/empty.err" || { echo "collect on an empty consumer failed:" >&2; cat "$tmp/empty.err" >&2; exit 1; }
  t1="$(now)"
  /usr/bin/time -f "%U %S" -o "$tmp/collect.cpu" "${pin[@]}" "$cli" --folder "$tmp/central-$r" collect \
    --server "$url" --durable "bench-collect-$r" --once 2>"$tmp/collect.err" || true
  t2="$(now)"
  grep -q "$records records stored" "$tmp/collect.err" || { echo "collect did not store every record:" >&2; cat "$tmp/collect.err" >&2; exit 1; }
  /usr/bin/time -f "%U %S" -o "$tmp/baseline.cpu" "${pin[@]}" "$baseline" "$url" LOGVANE 'logvane.>' \
    "bench-baseline-$r" "$records" "$batch" >"$tmp/baseline.out"
  echo "$t0 $t1 $t2 $(awk '{print $(NF-1)}' "$tmp/baseline.out") $(cat "$tmp/collect.cpu") $(cat "$tmp/baseline.cpu")" \
    >>"$tmp/rounds.txt"
done
python3 - "$records" "$tmp/rounds.txt" <<'PY'
import statistics, sys
r = int(sys.argv[1])
rows = [list(map(float, l.split())) for l in open(sys.argv[2])]
empty = statistics.median(b - a for a, b, *_ in rows)
wall = statistics.median(c - b for a, b, c, *_ in rows)
bare = statistics.median(row[3] for row in rows)
ccpu = statistics.median(row[4] + row[5] for row in rows)
bcpu = statistics.median(row[6] + row[7] for row in rows)
net = r / max(wall - empty, 1e-9)
print(f"collect alone: {r / wall:,.0f} records/s ({wall:.2f} s); fixed cost of a run {empty:.2f} s; "
      f"net {net:,.0f} records/s")
print(f"bare consumer (the same batches): {bare:,.0f} msgs/s; collect net / bare: {net / bare:.2f}x")
print(f"CPU (user+sys) per message: collect {ccpu / r * 1e6:.1f} us, bare consumer {bcpu / r * 1e6:.1f} us "
      f"(medians of {len(rows)} alternating rounds)")
PY
if command -v strace >/dev/null; then
  strace_c() { strace -f -c -o "$1" "${@:2}"; }
  syscalls() { awk '$NF == "total" {print $4}' "$1"; }
  strace_c "$tmp/collect.strace" "$cli" --folder "$tmp/central-s" collect --server "$url" --durable bench-collect-s --once 2>/dev/null
  strace_c "$tmp/baseline.strace" "$baseline" "$url" LOGVANE 'logvane.>' bench-baseline-s "$records" "$batch" >/dev/null
  python3 -c "import sys; r=int(sys.argv[1]); print(f'syscalls per message: collect {int(sys.argv[2])/r:.2f}, bare consumer {int(sys.argv[3])/r:.2f}')" \
    "$records" "$(syscalls "$tmp/collect.strace")" "$(syscalls "$tmp/baseline.strace")"
fi
