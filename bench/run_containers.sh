#!/usr/bin/env bash
# The Authenticode digest of a signed 100 MiB PE image: our hashContent through mapped windows (timed
# inside the Wine process) against the plain SHA-1 of the same file in one mapped pass (same process),
# and against osslsigncode computing the image digest of the same file (native; verify, which hashes
# the image once, and extract-data, which hashes it for signing). Stream hashing in 64 KiB pieces
# against one call over the same bytes. Each figure is the best of $ROUNDS runs; ratio = ours / peer.
# Run through bench/run.sh containers (which builds and starts Wine), or alone with KDR_BIN set.
set -euo pipefail
ROUNDS=${ROUNDS:-9}
dir=${KDR_BENCH_DATA:-/tmp}
image=$dir/signed-100m.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ ! -f "$image" ]; then
  # A tiny image with 100 MiB of data after its sections, signed under a key made here.
  printf 'int entry(void) { return 0; }\n' > "$work/t.c"
  i686-w64-mingw32-gcc -O2 -s -nostdlib -Wl,-e,_entry -o "$work/t.exe" "$work/t.c"
  head -c $((100 * 1024 * 1024)) /dev/urandom >> "$work/t.exe"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/k.pem" -out "$work/c.pem" -days 30 -subj /CN=bench \
    >/dev/null 2>&1
  osslsigncode sign -h sha1 -certs "$work/c.pem" -key "$work/k.pem" -in "$work/t.exe" -out "$image" >/dev/null
fi
cat "$image" > /dev/null

best_ms() {
  local best=
  for _ in $(seq "$ROUNDS"); do
    local t0 t1
    t0=$(date +%s%N); "$@" > "$work/out" 2>&1 || true; t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<< "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

ours=$(wine "$KDR_BIN/bench_containers.exe" "$(winepath -w "$image")" "$ROUNDS" | tr -d '\r')
digest=$(field digest "$ours")
verify_ms=$(best_ms osslsigncode verify -in "$image")
grep -qi "Calculated message digest *: *$digest" "$work/out" || { echo "digest mismatch: ours $digest" >&2; cat "$work/out" >&2; exit 1; }
extract() { rm -f "$work/data.der"; osslsigncode extract-data -h sha1 -in "$image" -out "$work/data.der"; }
extract_ms=$(best_ms extract)
grep -q Succeeded "$work/out" || { echo "osslsigncode extract-data failed" >&2; cat "$work/out" >&2; exit 1; }
printf '%-44s %9s %9s %7s\n' "comparison" "ours ms" "peer ms" ratio
c=$(field container_ms "$ours")
printf '%-44s %9s %9s %7s\n' "hashContent vs plain SHA-1, one mapped pass" "$c" "$(field plain_mapped_ms "$ours")" \
  "$(ratio "$c" "$(field plain_mapped_ms "$ours")")"
w=$(field container_64m_ms "$ours")
printf '%-44s %9s %9s %7s\n' "  the same with 64 MiB windows" "$w" "$(field plain_mapped_ms "$ours")" \
  "$(ratio "$w" "$(field plain_mapped_ms "$ours")")"
p=$(field plain_windows_ms "$ours")
printf '%-44s %9s %9s %7s\n' "hashContent vs plain SHA-1, the same windows" "$c" "$p" "$(ratio "$c" "$p")"
printf '%-44s %9s %9s %7s\n' "hashContent vs osslsigncode verify" "$c" "$verify_ms" "$(ratio "$c" "$verify_ms")"
printf '%-44s %9s %9s %7s\n' "hashContent vs osslsigncode extract-data" "$c" "$extract_ms" "$(ratio "$c" "$extract_ms")"
s=$(field stream64k_ms "$ours")
printf '%-44s %9s %9s %7s\n' "StreamHashAdd 64 KiB pieces vs one call" "$s" "$(field stream_one_ms "$ours")" \
  "$(ratio "$s" "$(field stream_one_ms "$ours")")"
printf '%-44s %9s %9s %7s\n' "StreamHashAdd 64 KiB pieces vs plain SHA-1" "$s" "$(field plain_memory_ms "$ours")" \
  "$(ratio "$s" "$(field plain_memory_ms "$ours")")"
