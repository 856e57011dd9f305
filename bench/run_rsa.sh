#!/usr/bin/env bash
# RSAPublicDecrypt (kdrCmnIS under Wine, timed inside the process) beside `openssl speed -seconds 3
# rsa1024 rsa2048 rsa4096` verify (native), in one run, for keys with e = 65537 made by openssl.
# Goal: our time per verify at most 1.5 x openssl's. ratio = our time / peer time.
# Run through bench/run.sh rsa (which builds and starts Wine), or alone with KDR_BIN set.
set -euo pipefail
SECONDS_EACH=${SECONDS_EACH:-3}
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${KDR_BIN:-$top/build/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

peer=$(openssl speed -seconds "$SECONDS_EACH" rsa1024 rsa2048 rsa4096 2>/dev/null)
for bits in 1024 2048 4096; do
  openssl genrsa -out "$work/k$bits.pem" "$bits" 2>/dev/null
  head -c 32 /dev/urandom > "$work/m$bits"
  openssl pkeyutl -sign -inkey "$work/k$bits.pem" -in "$work/m$bits" -out "$work/s$bits"
  n=$(openssl rsa -in "$work/k$bits.pem" -noout -modulus 2>/dev/null | sed 's/^Modulus=//')
  sig=$(xxd -p "$work/s$bits" | tr -d '\n')
  ours=$("$top/scripts/wine-run" "$bin/bench_rsa.exe" "$SECONDS_EACH" "$bits" 010001 "$n" "$sig" | tr -d '\r' |
    awk '/verify\/s/ {print $2}')
  # openssl's table: "rsa 2048 bits 0.000567s 0.000018s 1763.1 55555.5" (sign/s, verify/s last).
  peer_rate=$(awk -v b="$bits" '$1 == "rsa" && $2 == b && $3 == "bits" {print $NF}' <<< "$peer")
  awk -v b="$bits" -v o="$ours" -v p="$peer_rate" 'BEGIN {
    printf "RSA verify %4d bits   ours %8.1f us  openssl %8.1f us  ratio %.2f (goal <= 1.5)\n", b, 1e6 / o, 1e6 / p, p / o }'
done
