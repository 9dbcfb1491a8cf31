#!/usr/bin/env bash
# logvane report over about 1 GiB of watch records (warm page cache) beside
# the events pass over the same records, and the peak memory of a report
# over 1,000,000 distinct file names.
#
#   bench/report_bench.sh BUILD_DIR [RECORDS] [DISTINCT]
#     RECORDS  watch records of 56 bytes (default 19173961: 1 GiB)
#     DISTINCT records each naming a file of its own (default 1000000)
#
# Beside them both with one --where over an object field (the filters'
# fast path: names matched once per dictionary, 8 bytes per record).
#
# The records name 20,000 files in 200 folders and 50 programs (objects of
# the global dictionary), kinds in the proportions of a build tree (modify
# and close-write most), 10 us apart. Times are the median of three runs
# after one warm-up run (the decoded events pass: one run), output to
# /dev/null; beside them the system calls
# per record (strace -f -c of the same run) and the peak resident set
# (/usr/bin/time). Prints figures; asserts nothing.
set -euo pipefail
build="${1:?build folder}"
records="${2:-19173961}"
distinct="${3:-1000000}"
cli="$(cd "$build" && pwd)/tools/logvane"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
layout="time:filetime@0,kind:u16@8,flags:u16@10,pid:u32@12,uid:u32@16,file:objid@24,program:objid@32,other:objid@40,size:u64@48"

# generate NAMES_FILE IDS_FILE PROGRAM_IDS RECORDS OUT: binary watch records.
generate() {
  python3 - "$@" <<'PY'
import struct, sys
files = [int(l, 16) for l in open(sys.argv[1])]
programs = [int(l, 16) for l in open(sys.argv[2])]
count, out = int(sys.argv[3]), open(sys.argv[4], "wb")
kinds = [5, 6, 5, 6, 1, 5, 6, 2, 7, 3, 4, 8, 5, 6, 5, 6]
rec = struct.Struct("<QHHIIIQQQQ")
t0 = (1798761600 + 11644473600) * 10000000   # 2027-01-01 UTC
block = bytearray(rec.size * 65536)
done = 0
while done < count:
    n = min(65536, count - done)
    for j in range(n):
        i = done + j
        rec.pack_into(block, j * rec.size, t0 + i * 100, kinds[i % 16], 0, 1000 + i % 97, i % 3 * 1000,
                      0, files[(i * 7919) % len(files)], programs[i % len(programs)], 0, i % 4096)
    out.write(block[:n * rec.size])
    done += n
PY
}

# db FOLDER NAMES RECORDS: a report folder with database watch.
make_db() {
  local folder="$1" names="$2" count="$3"
  "$cli" --folder "$folder" add 1 --record-size 8 --hex 0000000000000000 >/dev/null
  "$cli" --folder "$folder" find 0 file --input "$names" --create --flags 0x01000000 >"$folder.ids"
  python3 -c "
for i in range(50): print(f'/usr/bin/tool{i}')" >"$folder.prognames"
  "$cli" --folder "$folder" find 0 file --input "$folder.prognames" --create --flags 0x01000000 >"$folder.progids"
  generate "$folder.ids" "$folder.progids" "$count" "$folder.bin"
  "$cli" --folder "$folder" add watch --record-size 56 --limit segment-bytes=256M --input "$folder.bin" -q
  "$cli" --folder "$folder" layout set watch "$layout" >/dev/null
  rm -f "$folder.bin"
}

# median3 CMD...: seconds (wall), median of three runs after a warm-up.
median3() {
  "$@" >/dev/null
  local runs=()
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    runs+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}

syscalls() {  # system calls of one run
  strace -f -c -o "$tmp/strace" "$@" >/dev/null
  awk '/total/ {print $4}' "$tmp/strace"
}

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

echo "== $records watch records ($(( records * 56 / 1048576 )) MiB of records)"
python3 -c "
for i in range(20000): print(f'/srv/build/dir{i % 200}/sub{i % 7}/file{i}.o')" >"$tmp/names"
make_db "$tmp/big" "$tmp/names" "$records"
bytes=$(du -cb "$tmp"/big/watch/*_events.dat | tail -1 | cut -f1)
printf '%-40s %10s %12s %14s %10s\n' "run" "seconds" "MiB/s" "syscalls/rec" "peak KiB"
row() {
  local name="$1"; shift
  local s calls peak
  s=$(median3 "$@")
  calls=$(syscalls "$@")
  peak=$(peak_kib "$@")
  printf '%-40s %10.3f %12.0f %14.6f %10s\n' "$name" "$s" "$(echo "$bytes / 1048576 / $s" | bc -l)" \
    "$(echo "$calls / $records" | bc -l)" "$peak"
}
row "cat events.dat" sh -c "cat $tmp/big/watch/*_events.dat"
row "events watch -n all (hex)" "$cli" --folder "$tmp/big" events watch -n all -o hex
# The decoded pass takes about a minute per GiB: one timed run, after the warm-up of the others.
t0=$(date +%s.%N)
"$cli" --folder "$tmp/big" events watch -n all -o json >/dev/null
printf '%-40s %10.3f %12.0f %14s %10s\n' "events watch -n all -o json (one run)" "$(echo "$(date +%s.%N) - $t0" | bc -l)" \
  "$(echo "$bytes / 1048576 / ($(date +%s.%N) - $t0)" | bc -l)" "-" "-"
row "report watch" "$cli" --folder "$tmp/big" report watch
row "report watch -o json" "$cli" --folder "$tmp/big" report watch -o json
row "report watch -o html" "$cli" --folder "$tmp/big" report watch -o html
# Filtered: one folder of the 200 (one record in 200 passes).
where="file=/srv/build/dir7/*"
row "events watch -n all --where $where" "$cli" --folder "$tmp/big" events watch -n all -o hex --where "$where"
row "report watch --where $where" "$cli" --folder "$tmp/big" report watch -o json --where "$where"
rm -rf "$tmp/big" "$tmp"/big.*

echo "== $distinct records, each naming a file of its own"
python3 -c "
for i in range($distinct): print(f'/srv/unique/d{i % 1000}/{i:07d}-a-fairly-long-file-name.txt')" >"$tmp/unique"
make_db "$tmp/uniq" "$tmp/unique" "$distinct"
printf '%-40s %10s %10s\n' "run" "seconds" "peak KiB"
for form in text json html; do
  printf '%-40s %10.3f %10s\n' "report watch -o $form" "$(median3 "$cli" --folder "$tmp/uniq" report watch -o $form)" \
    "$(peak_kib "$cli" --folder "$tmp/uniq" report watch -o $form)"
done
printf '%-40s %10.3f %10s\n' "events watch -n all -o json" \
  "$(median3 "$cli" --folder "$tmp/uniq" events watch -n all -o json)" \
  "$(peak_kib "$cli" --folder "$tmp/uniq" events watch -n all -o json)"
