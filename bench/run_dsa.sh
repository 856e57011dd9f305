#!/usr/bin/env bash
# DSA verification and file digests: ours (kdrCmnBS under Wine, timed inside the process) beside
# openssl, in one run. DSA_Verify on a 1024/160 built-in key against `openssl speed -seconds 3
# dsa1024` verify (goal: our time per verify at most 1.5 x openssl's; best of $DSA_ROUNDS runs each); sha256GenerateFromName and
# mdaGenerateFromName on a 256 MiB file against `openssl dgst` (goal: at most 1.05 x). The page cache
# is warmed first; each digest figure is the best of $ROUNDS runs. DSA_FileVerify of the same file
# with a binary block appended (its signed range digested with MD5 through the guarded copy of the
# mapped view) against `openssl dgst -md5` of the range (goal: at most 1.15 x). ratio = our time / peer
# time.
# Run through bench/run.sh dsa (which builds and starts Wine), or alone with KDR_BIN set. PARTS=1
# also prints the steps of one DSA_Verify timed one by one (bench_dsa parts).
set -euo pipefail
ROUNDS=${ROUNDS:-3}
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${KDR_BIN:-$top/build/bin}
data=${KDR_BENCH_DATA:-/tmp}/dsa-256m.bin
size=$((256 * 1024 * 1024))
if [ ! -f "$data" ] || [ "$(stat -c %s "$data")" -ne $size ]; then
  head -c $size /dev/urandom > "$data"
fi
cat "$data" > /dev/null
win() { winepath -w "$1"; }
ours() { "$top/scripts/wine-run" "$bin/bench_dsa.exe" "$@" | tr -d "\r"; }
ms() { local t0 t1; t0=$(date +%s%N); "$@" > /dev/null; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000000 )); }
best() { local b=999999999 t; for _ in $(seq "$ROUNDS"); do t=$(ms "$@"); [ "$t" -lt "$b" ] && b=$t; done; echo "$b"; }

# The two sides run in turn, $DSA_ROUNDS times each, and each keeps its best rate: on a shared
# machine one 3-second run of either can lose a tenth to a neighbour.
fixture=$(win "$top/integrity/tests/data/signed_text_key2.txt")
peer_rate=0 ours_rate=0
for _ in $(seq "${DSA_ROUNDS:-3}"); do
  p=$(openssl speed -seconds 3 dsa1024 2>/dev/null | awk '/^dsa 1024 bits/ {print $NF}')
  o=$(ours verify 3 "$fixture" | awk '/verify\/s/ {print $2}')
  peer_rate=$(awk -v a="$peer_rate" -v b="$p" 'BEGIN { print (b > a ? b : a) }')
  ours_rate=$(awk -v a="$ours_rate" -v b="$o" 'BEGIN { print (b > a ? b : a) }')
done
awk -v o="$ours_rate" -v p="$peer_rate" 'BEGIN {
  printf "%-22s ours %8.1f us  peer %8.1f us  ratio %.2f (goal <= 1.5)\n", "DSA verify 1024/160", 1e6 / o, 1e6 / p, p / o }'
if [ "${PARTS:-0}" = 1 ]; then ours parts 20 "$fixture" | sed 's/^/  /'; fi

for alg in sha256 md5; do
  line=$(ours "$alg" "$ROUNDS" "$(win "$data")")
  ours_ms=$(echo "$line" | awk '{print $2}')
  ours_hex=$(echo "$line" | awk '{print $3}')
  peer_hex=$(openssl dgst -"$alg" -r "$data" | awk '{print $1}')
  [ "$ours_hex" = "$peer_hex" ] || { echo "$alg: digests differ ($ours_hex / $peer_hex)"; exit 1; }
  peer_ms=$(best openssl dgst -"$alg" "$data")
  awk -v n="${alg}GenerateFromName" -v o="$ours_ms" -v p="$peer_ms" 'BEGIN {
    if (n == "md5GenerateFromName") n = "mdaGenerateFromName"
    printf "%-22s ours %8.1f ms  peer %8.1f ms  ratio %.2f (goal <= 1.05)\n", n, o, p, o / p }'
done

signed=${KDR_BENCH_DATA:-/tmp}/dsa-256m-signed.bin
if [ ! -f "$signed" ] || [ "$(stat -c %s "$signed")" -ne $((size + 48)) ]; then
  { cat "$data"; head -c 40 /dev/zero; printf KDRSignd; } > "$signed"
fi
cat "$signed" > /dev/null
ours_ms=$(ours fileverify "$ROUNDS" "$(win "$signed")" | awk '{print $2}')
peer_ms=$(best openssl dgst -md5 "$data")
awk -v o="$ours_ms" -v p="$peer_ms" 'BEGIN {
  printf "%-22s ours %8.1f ms  peer %8.1f ms  ratio %.2f (goal <= 1.15)\n", "DSA_FileVerify 256 MiB", o, p, o / p }'
