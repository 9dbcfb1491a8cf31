#!/usr/bin/env bash
# events --where and --grep against cat over a large watch database: the
# throughput of a filter on an object field (file=/etc/*), on a named value
# (kind=delete) and of --grep on the short line, each beside `cat` of the
# same segment files (warm page cache), and the system calls per record of
# a filtered read.
#
#   bench/filter_bench.sh BUILD_DIR [MIB] [ROUNDS]   (default 1024 MiB of records, 5 rounds)
#
# Each case alternates with cat of the same files, ROUNDS times, and the
# medians of both are printed (a machine shared with other work moves both
# alike). Pin it to one core with taskset -c N to keep the scheduler out.
#
# The database holds 56-byte watch records (docs/watch-record.md) whose
# files are 4096 names spread over /etc, /usr, /home and /tmp, written in
# segments of 64 MiB (each with its own dictionary, as the watcher makes
# them); one record in 64 names a file under /etc, one in 8 is a delete.
# Prints figures; asserts nothing.
set -euo pipefail
build="${1:?build folder}"
mib="${2:-1024}"
rounds="${3:-5}"
cli="$build/tools/logvane"
if ! grep -qE '^CMAKE_BUILD_TYPE:STRING=(Release|RelWithDebInfo)$' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "warning: $build is not an optimised build: the figures say little" >&2
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# FILTER_BENCH_FOLDER: a folder kept between runs (made when it is not there).
folder="${FILTER_BENCH_FOLDER:-$tmp/report}"
records=$((mib * 1048576 / 56))
per_segment=$((64 * 1048576 / 56))
layout='time:filetime@0,kind:u16@8{create=1,delete=2,move-from=3,move-to=4,modify=5,close-write=6,attrib=7,exec=8,overflow=9},flags:u16@10,pid:u32@12!0,uid:u32@16!4294967295,file:objid@24,program:objid@32,other:objid@40,size:u64@48!18446744073709551615'

if [ ! -d "$folder/05" ]; then
  "$cli" --folder "$folder" add 5 --record-size 56 --hex "$(printf '0%.0s' $(seq 112))" --quiet
  "$cli" --folder "$folder" layout set 5 "$layout"
  echo "making $records records ($mib MiB) ..." >&2
  # Each segment's records name objects of that segment's dictionary: before
  # the records of a segment, its names are looked up (made) in it.
  written=0
  segment=1
  while [ "$written" -lt "$records" ]; do
    n=$((records - written < per_segment ? records - written : per_segment))
    names="$tmp/names"
    python3 - "$names" <<'EOF'
import sys
with open(sys.argv[1], "w") as f:
    for i in range(4096):
        top = "/etc" if i % 64 == 0 else ("/usr/lib", "/home/me/src", "/tmp/build")[i % 3]
        f.write(f"{top}/d{i % 97}/file{i}.c\n")
EOF
    "$cli" --folder "$folder" find 5 file --input "$names" --create > "$tmp/ids"
    python3 - "$tmp/ids" "$n" <<'EOF' | "$cli" --folder "$folder" add 5 --input - --quiet
import struct, sys
ids = [int(l, 16) for l in open(sys.argv[1]) if l.strip()]
n = int(sys.argv[2])
out = sys.stdout.buffer
t = 134130000000000000
chunk = []
for i in range(n):
    kind = 2 if i % 8 == 0 else 5
    obj = ids[i % len(ids)]
    chunk.append(struct.pack("<QHHIIIQQQQ", t + i, kind, 0, 1000 + i % 50, 0, 0, obj, ids[1], 0, 4096))
    if len(chunk) == 4096:
        out.write(b"".join(chunk)); chunk = []
out.write(b"".join(chunk))
EOF
    written=$((written + n))
    segment=$((segment + 1))
    # A new segment for the next batch, with a dictionary of its own.
    "$cli" --folder "$folder" add 5 --hex "$(printf '0%.0s' $(seq 112))" --limit "segment-events=1" --quiet
  done
fi
files=("$folder"/05/*_events.dat)
bytes=$(cat "${files[@]}" | wc -c)
cat "${files[@]}" > /dev/null  # warm the page cache

elapsed() {  # seconds of one run of "$@" > /dev/null
  local s e
  s=$(date +%s.%N)
  "$@" > /dev/null
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

printf '%-44s %9s %9s %10s %8s\n' "case ($rounds rounds, medians)" "cat s" "case s" "case MiB/s" "of cat"
run() {
  local what="$1"
  shift
  local cats="" runs=""
  for _ in $(seq "$rounds"); do
    cats+="$(elapsed cat "${files[@]}")"$'\n'
    runs+="$(elapsed "$cli" --folder "$folder" events 5 "$@")"$'\n'
  done
  local c r
  c=$(printf '%s' "$cats" | median)
  r=$(printf '%s' "$runs" | median)
  printf '%-44s %9.3f %9.3f %10.1f %8.2f\n' "$what" "$c" "$r" "$(echo "$bytes / 1048576 / $r" | bc -l)" \
    "$(echo "$c / $r" | bc -l)"
}
run "--where file=/etc/* (object field)" -o hex --where 'file=/etc/*'
run "--where kind=delete (named value)" -o hex --where kind=delete
run "--grep /etc/ (short lines)" --grep /etc/
run "--grep file42.c (short lines)" --grep file42.c
run "--grep 'delete /etc' (spans values)" --grep 'delete /etc'
run "all records, hex (no filter)" -o hex

# System calls of filtered reads, per record read.
calls() {
  strace -f -c -o "$tmp/strace" "$cli" --folder "$folder" events 5 "$@" > /dev/null
  local n
  n=$(awk '$NF == "total" {print $4}' "$tmp/strace")
  printf 'system calls of events %s: %s for %s records: %.5f per record\n' "$*" "$n" "$records" \
    "$(echo "$n / $records" | bc -l)"
}
calls -o hex --where 'file=/etc/*'
calls --grep /etc/
