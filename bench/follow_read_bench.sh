#!/usr/bin/env bash
# The follower under `events`, from the command line:
#   1. `events DB -n all` over SEGMENTS one-record segments: system calls per
#      segment (strace -c, by the difference of a run over half as many, so
#      start-up cancels out) and ns per record, beside `cat` of the same
#      events.dat files;
#   2. names beside a live watcher: `events watch -f -o json` started before
#      FILES files are made under the watched tree (a rotation every 1,000
#      records); object names printed as null per 100,000 records.
#
#   bench/follow_read_bench.sh BUILD_DIR [SEGMENTS] [FILES]   (10000, 20000)
#
# Prints figures; asserts nothing.
set -euo pipefail
build="${1:?build folder}"
segments="${2:-10000}"
files="${3:-20000}"
cli="$build/tools/logvane"
tmp="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

records() { python3 -c "import sys; sys.stdout.buffer.write(b''.join(bytes([i % 256]) * 94 for i in range($1)))"; }
now_ns() { date +%s%N; }

echo "== events -n all over one-record segments"
half=$((segments / 2))
records "$half" | "$cli" --folder "$tmp/r" add 5 --record-size 94 --limit segment-events=1 --input - -q
records "$segments" | "$cli" --folder "$tmp/r" add 6 --record-size 94 --limit segment-events=1 --input - -q
count_calls() {  # all but the output's writes
  strace -f -c -o "$tmp/st" "$cli" --folder "$tmp/r" events "$1" -n all > /dev/null
  awk '/ total$/ {t = $4} $NF == "write" {w = $4} END {print t - w}' "$tmp/st"
}
short=$(count_calls 5)
long=$(count_calls 6)
echo "system calls: $short for $half segments, $long for $segments: $(python3 -c "print(f'{($long - $short) / ($segments - $half):.3f}')") per segment"
"$cli" --folder "$tmp/r" events 6 -n all > /dev/null  # warm
t0=$(now_ns); "$cli" --folder "$tmp/r" events 6 -n all > /dev/null; t1=$(now_ns)
t2=$(now_ns); cat "$tmp"/r/06/*_events.dat > /dev/null; t3=$(now_ns)
echo "events -n all: $(( (t1 - t0) / segments )) ns per record; cat of the same events.dat files: $(( (t3 - t2) / segments )) ns per file"

echo "== names beside a live watcher ($files files made after the follower started)"
mkdir -p "$tmp/tree"
"$cli" --folder "$tmp/w" watch "$tmp/tree" --backend inotify --limit segment-events=1000 --for 300s \
  > "$tmp/watch.out" 2> "$tmp/watch.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/watch.out" ] && break; sleep 0.1; done
"$cli" --folder "$tmp/w" events watch -f -o json -n 0 > "$tmp/follow.out" 2> "$tmp/follow.err" &
follower=$!
pids+=("$follower")
sleep 0.5
for i in $(seq "$files"); do echo x > "$tmp/tree/f$i"; done
# Until the follower has printed every record the watcher stored.
for _ in $(seq 600); do
  stored=$("$cli" --folder "$tmp/w" stats watch -o json 2>/dev/null | python3 -c 'import json,sys; print(json.load(sys.stdin).get("events", 0))' 2>/dev/null || echo 0)
  printed=$(wc -l < "$tmp/follow.out")
  [ "$stored" -gt 0 ] && [ "$printed" -ge "$stored" ] && break
  sleep 0.2
done
kill -INT "$follower"; wait "$follower" || true
python3 - "$tmp/follow.out" <<'EOF'
import json, sys
lines = nulls = 0
for line in open(sys.argv[1]):
    j = json.loads(line)
    lines += 1
    f = j.get("fields", {}).get("file", {})
    if f.get("id", "0" * 16) != "0" * 16 and f.get("name") is None:
        nulls += 1
print(f"{lines} records followed, {nulls} file names null: {nulls * 100000 / max(lines, 1):.1f} per 100,000 records")
EOF
ls "$tmp/w/watch" | grep -c '_events.dat' | sed 's/^/segments made while following: /'
