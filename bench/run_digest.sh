#!/usr/bin/env bash
# SHA-256, SHA-1, MD5 and CRC-32 of a 256 MiB file: ours (kdrCmnIS under Wine, timed inside the
# process) beside openssl dgst, the coreutils tools, OpenSSL's libcrypto over the same bytes in memory
# and zlib's crc32 (all native). The page cache is
# warmed first; each figure is the best of $ROUNDS runs. ratio = our time / peer time.
# Run through bench/run.sh digest (which builds and starts Wine), or alone with KDR_BIN set.
set -euo pipefail
ROUNDS=${ROUNDS:-5}
data=${KDR_BENCH_DATA:-/tmp}/digest-256m.bin
size=$((256 * 1024 * 1024))
if [ ! -f "$data" ] || [ "$(stat -c %s "$data")" -ne $size ]; then
  head -c $size /dev/urandom > "$data"
fi
cat "$data" > /dev/null
win=$(winepath -w "$data")

# Best wall time in ms of a native command over ROUNDS runs; its output goes to $last.
last=$(mktemp)
trap 'rm -f "$last"' EXIT
best_ms() {
  local best=
  for _ in $(seq "$ROUNDS"); do
    local t0 t1
    t0=$(date +%s%N); "$@" > "$last"; t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
# Best time in ms of Python's hashlib (OpenSSL's libcrypto, one call) over the file's bytes in memory.
memory_peer() {
  python3 - "$data" "$ROUNDS" "$1" <<'PY'
import hashlib, sys, time
data = open(sys.argv[1], "rb").read()
times = []
for _ in range(int(sys.argv[2])):
    t = time.perf_counter()
    hashlib.new(sys.argv[3], data).digest()
    times.append(time.perf_counter() - t)
print(f"{min(times) * 1000:.1f}")
PY
}
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<< "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# A native peer's time includes its own start-up; it is shown, and the stricter ratio leaves it out.
start_ms=$(best_ms openssl dgst -sha256 /dev/null)
echo "openssl start-up (dgst of an empty file): $start_ms ms"
printf '%-8s %-26s %9s %9s %7s %11s\n' algo peer "ours ms" "peer ms" ratio "w/o start"
for algo in sha256 sha1 md5; do
  ours=$(wine "$KDR_BIN/bench_digest.exe" "$win" "$algo" "$ROUNDS" | tr -d '\r')
  file_ms=$(field file_ms "$ours")
  memory_ms=$(field memory_ms "$ours")
  digest=$(field digest "$ours")
  ossl_ms=$(best_ms openssl dgst "-$algo" "$data")
  grep -q "$digest" "$last" || { echo "digest mismatch for $algo: ours $digest, openssl $(cat "$last")" >&2; exit 1; }
  core_ms=$(best_ms "${algo}sum" "$data")
  grep -q "^$digest " "$last" || { echo "digest mismatch for $algo against ${algo}sum" >&2; exit 1; }
  printf '%-8s %-26s %9s %9s %7s %11s\n' "$algo" "openssl dgst (file)" "$file_ms" "$ossl_ms" \
    "$(ratio "$file_ms" "$ossl_ms")" "$(ratio "$file_ms" $((ossl_ms - start_ms)))"
  printf '%-8s %-26s %9s %9s %7s\n' "$algo" "${algo}sum (file)" "$file_ms" "$core_ms" "$(ratio "$file_ms" "$core_ms")"
  peer_memory_ms=$(memory_peer "$algo")
  printf '%-8s %-26s %9s %9s %7s\n' "$algo" "libcrypto (memory)" "$memory_ms" "$peer_memory_ms" \
    "$(ratio "$memory_ms" "$peer_memory_ms")"
done
echo "file read alone (ours, under Wine): $(field read_ms "$ours") ms"

# CRC-32: both over the bytes in memory; the peer is zlib's crc32 called once from Python.
ours=$(wine "$KDR_BIN/bench_digest.exe" "$win" crc32 "$ROUNDS" | tr -d '\r')
peer=$(python3 - "$data" "$ROUNDS" <<'PY'
import sys, time, zlib
data = open(sys.argv[1], "rb").read()
best = min((lambda t: (zlib.crc32(data), time.perf_counter() - t)[1])(time.perf_counter()) for _ in range(int(sys.argv[2])))
print(f"{best * 1000:.1f} {zlib.crc32(data):08x}")
PY
)
peer_ms=${peer% *}
[ "${peer#* }" = "$(field digest "$ours")" ] || { echo "crc32 mismatch: ours $(field digest "$ours"), zlib ${peer#* }" >&2; exit 1; }
printf '%-8s %-26s %9s %9s %7s\n' crc32 "zlib crc32 (memory)" "$(field memory_ms "$ours")" "$peer_ms" \
  "$(ratio "$(field memory_ms "$ours")" "$peer_ms")"
