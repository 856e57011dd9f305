#!/usr/bin/env bash
# The system trust-provider path (GetFileSignatureStatus, flag 0x01) on a 100 MiB signed PE image
# against `osslsigncode verify` of the same file in the same run; both hash the whole image and check
# the signer's chain. The image carries no root: Wine accepts that chain, Windows answers
# CERT_E_CHAINING, either after the digest was checked. Also the first call's loading of WinTrust and
# Crypt32, and the details on top of the status.
# Run through bench/run.sh (which builds and starts Wine), or alone with KDR_BIN set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${KDR_BIN:-$top/build/bin}
data=${KDR_BENCH_DATA:-$top/build/bench-data}/trustprov
fixtures=$top/authenticode/tests/data
win() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
mkdir -p "$data"

big=$data/big_signed.exe
if [ ! -s "$big" ]; then
  python3 - "$fixtures/tiny_unsigned.exe" "$data/big_unsigned.exe" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
block = bytes(range(256)) * 4096
with open(sys.argv[2], "wb") as f:
    f.write(data)
    for _ in range(100):
        f.write(block)
PY
  cat "$fixtures/leaf.pem" "$fixtures/inter.pem" >"$data/chain.pem"
  osslsigncode sign -certs "$data/chain.pem" -key "$fixtures/keys/leaf.key" -h sha1 -n "Kodra Bench" \
    -in "$data/big_unsigned.exe" -out "$big" >/dev/null
  rm -f "$data/big_unsigned.exe"
fi
peer=
for _ in 1 2 3; do
  t=$( { /usr/bin/time -f %e osslsigncode verify -CAfile "$fixtures/root.pem" -in "$big" >/dev/null; } 2>&1 | tail -1)
  peer=$(awk -v a="${peer:-1e9}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
done
ours=$("$top/scripts/wine-run" "$bin/bench_trustprov.exe" "$(win "$big")" "$(win "$fixtures/tiny_signed_noroot.exe")" 3 |
  tr -d '\r')
get() { echo "$ours" | awk -v k="$1" '$1 == k { print $2 }'; }
awk -v f="$(get first_ms)" -v m="$(get small_ms)" -v s="$(get status_ms)" -v d="$(get details_ms)" -v p="$peer" \
  -v r="$(get result)" 'BEGIN {
  printf "first call, 19 KiB image   %9.1f ms  (loads WinTrust and Crypt32)\n", f
  printf "its repeat                 %9.1f ms\n", m
  printf "100 MiB PE, system verdict %s\n", r
  printf "GetFileSignatureStatus     %9.1f ms\n", s
  printf "osslsigncode verify        %9.1f ms  ratio %.2f\n", p * 1000, s / (p * 1000)
  printf "GetFileSignatureDetails    %9.1f ms  ratio %.2f to the status\n", d, d / s
}'
