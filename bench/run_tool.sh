#!/usr/bin/env bash
# kdrtool as a user runs it, whole processes (Wine's start included), against coreutils base64 and gzip
# on the same files in one run, at 256 MiB and 1 GiB (KDR_TOOL_SIZES, in MiB, to change that):
#   b64 enc / dec   against base64 -w 0 / base64 -d     (goal: ratio <= 0.5)
#   gz c            against gzip -6 -c                  (goal: ratio <= 1.0)
#   gz d            against gzip -d -c                  (goal: ratio <= 0.5)
# Every output goes to a file that is removed before each run (outside the timing), on both sides.
# The output files are on the same disk as the inputs; the disk's write speed, shared by both sides,
# bounds every ratio from below, so the same conversions are also timed with the output discarded.
# Prints the best of $runs wall times, the ratio ours / peer and each side's peak resident memory
# (ours must stay below 64 MiB). gz works on mixed data: text, noise and structured binary in turns.
# Run through bench/run.sh tool (which builds and starts Wine), or alone with KDR_BIN and KDR_BENCH_DATA.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${KDR_BIN:-$top/build/bin}
data=${KDR_BENCH_DATA:-$top/build/bench-data}
runs=${KDR_TOOL_RUNS:-3}
mkdir -p "$data"
cd "$data"
win() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }

# measure OUT CMD...: runs CMD $runs times (OUT removed and the disk synced before each, outside the
# timing) and prints "best-ms peak-KiB", the peak being the largest resident size of any run (GNU time).
measure() {
  local out=$1 best=0 peak=0 i t0 t1 ms kib
  shift
  for ((i = 0; i < runs; ++i)); do
    if [ -f "$out" ]; then rm -f "$out"; fi  # a regular file only: never /dev/null
    sync
    t0=$(date +%s%N)
    /usr/bin/time -f %M -o "$data/peak.txt" "$@"
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    kib=$(tail -n 1 "$data/peak.txt")
    if [ "$best" -eq 0 ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
  done
  echo "$best $peak"
}
report() {  # report NAME "ours-ms ours-KiB" "peer-ms peer-KiB" GOAL
  awk -v n="$1" -v o="$2" -v p="$3" -v g="$4" 'BEGIN {
    split(o, a, " "); split(p, b, " ")
    printf "%-22s ours %7.0f ms %5.1f MiB   peer %7.0f ms %5.1f MiB   ratio %.2f (goal <= %s)%s\n",
      n, a[1], a[2] / 1024, b[1], b[2] / 1024, a[1] / b[1], g, (a[2] >= 65536 ? "  PEAK OVER 64 MiB" : "") }'
}
# compare NAME GOAL OUT PEER_OUT PEER_COMMAND KDRTOOL_ARGS...: ours, then the peer, then the report.
compare() {
  local name=$1 goal=$2 out=$3 peer_out=$4 peer_command=$5 ours peer
  shift 5
  ours=$(measure "$out" "$top/scripts/wine-run" "$bin/kdrtool.exe" "$@")
  peer=$(measure "$peer_out" sh -c "$peer_command")
  report "$name" "$ours" "$peer" "$goal"
}

for mib in ${KDR_TOOL_SIZES:-256 1024}; do
  rnd=r$mib.bin
  [ -f "$rnd" ] && [ "$(stat -c %s "$rnd")" -eq $((mib << 20)) ] || head -c $((mib << 20)) /dev/urandom > "$rnd"
  mixed=mixed$mib.bin
  if [ ! -f "$mixed" ] || [ "$(stat -c %s "$mixed")" -ne $((mib << 20)) ]; then
    python3 - "$mixed" "$mib" <<'PY'
import os, random, sys
random.seed(3)
words = [w.encode() for w in "scan engine update signature quarantine heuristic archive volume kernel".split()]
with open(sys.argv[1], 'wb') as f:
    for block in range(int(sys.argv[2])):
        text = b" ".join(random.choice(words) for _ in range(80000))[:1 << 19]
        table = b"".join(i.to_bytes(4, 'little') + bytes(4) for i in range(block << 15, (block << 15) + (1 << 15)))
        f.write(text + os.urandom(1 << 18) + table[:1 << 18])
PY
  fi
  base64 -w 0 "$rnd" > "r$mib.b64"
  gzip -6 -c "$mixed" > "mixed$mib.gz"
  cat "$rnd" "r$mib.b64" "$mixed" "mixed$mib.gz" > /dev/null
  echo "-- $mib MiB"

  compare "b64 enc" 0.5 out.b64 peer.b64 "base64 -w 0 '$rnd' > peer.b64" b64 enc "$(win "$rnd")" "$(win out.b64)"
  cmp out.b64 "r$mib.b64"
  compare "b64 dec" 0.5 out.bin peer.bin "base64 -d 'r$mib.b64' > peer.bin" b64 dec "$(win "r$mib.b64")" "$(win out.bin)"
  cmp out.bin "$rnd"
  compare "gz c" 1.0 out.gz peer.gz "gzip -6 -c '$mixed' > peer.gz" gz c "$(win "$mixed")" "$(win out.gz)"
  gzip -d -c out.gz | cmp - "$mixed"
  compare "gz d" 0.5 out.bin peer.bin "gzip -d -c 'mixed$mib.gz' > peer.bin" gz d "$(win "mixed$mib.gz")" "$(win out.bin)"
  cmp out.bin "$mixed"
  # The conversion alone: the output discarded on both sides (NUL, /dev/null).
  compare "  b64 enc, no output" 0.5 NUL /dev/null "base64 -w 0 '$rnd' > /dev/null" b64 enc "$(win "$rnd")" NUL
  compare "  b64 dec, no output" 0.5 NUL /dev/null "base64 -d 'r$mib.b64' > /dev/null" b64 dec "$(win "r$mib.b64")" NUL
  compare "  gz d, no output" 0.5 NUL /dev/null "gzip -d -c 'mixed$mib.gz' > /dev/null" gz d "$(win "mixed$mib.gz")" NUL
  rm -f out.b64 out.bin out.gz peer.b64 peer.bin peer.gz
done
