#!/usr/bin/env bash
# Codec benchmark: ours (bench_codec.exe under Wine) against the Linux tools on the same data, in one
# run; prints each time and the ratio ours / peer:
#  - compressed streams against gzip -6 and gzip -d on 100 MiB of mixed data (goal: at most 1.0);
#  - base64 against coreutils base64 on 64 MiB of random data (goal: at most 0.5), file to file and
#    with the output discarded.
# Run through bench/run.sh (which builds and starts Wine), or alone with KDR_BIN and KDR_BENCH_DATA set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${KDR_BIN:-$top/build/bin}
data=${KDR_BENCH_DATA:-$top/build/bench-data}
mkdir -p "$data"
cd "$data"
win() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
ms() { local t0 t1; t0=$(date +%s%N); "$@"; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000000 )); }
# The best of $runs runs on each side: the machine may be shared, and the best run is the least disturbed.
runs=3
best() { local b=999999999 t i; for ((i = 0; i < runs; ++i)); do t=$(ms "$@"); [ "$t" -lt "$b" ] && b=$t; done; echo "$b"; }
ours() { KDR_BENCH_RUNS=$runs "$top/scripts/wine-run" "$bin/bench_codec.exe" "$@" | awk '{print $2}'; }
report() { awk -v n="$1" -v o="$2" -v p="$3" -v g="$4" \
  'BEGIN { printf "%-34s ours %8.1f ms  peer %8.1f ms  ratio %.2f%s\n", n, o, p, o / p, g == "-" ? "" : " (goal <= " g ")" }'; }

# Mixed data: text, noise and structured binary in turns, compressing to about a third.
[ -f mixed.bin ] || python3 - <<'PY'
import os, random
random.seed(3)
words = [w.encode() for w in "scan engine update signature quarantine heuristic archive volume kernel".split()]
with open('mixed.bin', 'wb') as f:
    for block in range(100):
        text = b" ".join(random.choice(words) for _ in range(80000))[:1 << 19]
        table = b"".join(i.to_bytes(4, 'little') + bytes(4) for i in range(block << 16, (block << 16) + (1 << 15)))
        f.write(text + os.urandom(1 << 18) + table[:1 << 18])
PY
peer_gzc=$(best sh -c 'gzip -6 -c mixed.bin > mixed.peer.gz')
ours_gzc=$(ours gzc "$(win mixed.bin)" "$(win mixed.ours.gz)")
gzip -d -c mixed.ours.gz | cmp - mixed.bin
peer_gzd=$(best sh -c 'gzip -d -c mixed.peer.gz > /dev/null')
ours_gzd=$(ours gzd "$(win mixed.peer.gz)" NUL)
engine=$(ours zc "$(win mixed.bin)" NUL)
report "ggz write" "$ours_gzc" "$peer_gzc" 1.0
report "  engine alone (in memory)" "$engine" "$peer_gzc" -
# The same zlib version built natively for 64 bits (Python's), to tell the engine's build from our layer.
native=$(python3 -c '
import sys, time, zlib
d = open("mixed.bin", "rb").read()
best = 1e9
for _ in range(int(sys.argv[1])):
    t = time.perf_counter(); c = zlib.compressobj(6, zlib.DEFLATED, -15, 8, 0); c.compress(d); c.flush()
    best = min(best, time.perf_counter() - t)
print("%.1f" % (best * 1000))' "$runs")
report "  same zlib, native 64-bit build" "$native" "$peer_gzc" -
report "ggz read" "$ours_gzd" "$peer_gzd" 1.0

runs=5  # base64 runs are short, so noise weighs more
[ -f b64.bin ] || head -c $((64 << 20)) /dev/urandom > b64.bin
peer_enc=$(best sh -c 'base64 -w 0 b64.bin > b64.peer.txt')
ours_enc=$(ours b64enc "$(win b64.bin)" "$(win b64.ours.txt)")
cmp b64.peer.txt b64.ours.txt
peer_dec=$(best sh -c 'base64 -d b64.peer.txt > b64.peer.back')
ours_dec=$(ours b64dec "$(win b64.peer.txt)" "$(win b64.ours.back)")
cmp b64.bin b64.ours.back
report "base64 encode" "$ours_enc" "$peer_enc" 0.5
report "base64 decode" "$ours_dec" "$peer_dec" 0.5
# The same with the output discarded on both sides: the conversion itself, without the cost of writing
# the result into the page cache (which Wine's WriteFile pays like any native writer).
peer_enc0=$(best sh -c 'base64 -w 0 b64.bin > /dev/null')
ours_enc0=$(ours b64enc "$(win b64.bin)" NUL)
peer_dec0=$(best sh -c 'base64 -d b64.peer.txt > /dev/null')
ours_dec0=$(ours b64dec "$(win b64.peer.txt)" NUL)
report "  encode, no output" "$ours_enc0" "$peer_enc0" 0.5
report "  decode, no output" "$ours_dec0" "$peer_dec0" 0.5
