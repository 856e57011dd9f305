#!/usr/bin/env bash
# The system trust-provider path (GetFileSignatureStatus, flag 0x01) on the 100 MiB signed image of
# the sigdetails benchmark, against the library's own verification of it (GetFileSignDetails, flag
# 0x01, under the test root) and `osslsigncode verify`, in the same run; all three hash the whole
# image and check the signer's chain. The image carries no root: Wine accepts that chain, Windows
# answers CERT_E_CHAINING, either after the digest was checked. Also the first call's loading of
# WinTrust and Crypt32, and the details on top of the status.
# Run through bench/run.sh (which builds and starts Wine), or alone with KDR_BIN set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
files=$top/authenticode/tests/data/files
win() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
big=${KDR_BENCH_DATA:-$top/build/bench-data}/trustprov/big_signed.exe
mkdir -p "$(dirname "$big")"
bash "$top/bench/big_signed_image.sh" "$big"
peer=$(bash "$top/bench/osslsigncode_ms.sh" "$files/ca_root.pem" "$big")
ours=$("$top/scripts/wine-run" "${KDR_BIN:-$top/build/bin}/bench_trustprov.exe" "$(win "$big")" \
  "$(win "$top/authenticode/tests/data/tiny_signed_noroot.exe")" "$(win "$files/ca_root.der")" 3 | tr -d '\r')
get() { echo "$ours" | awk -v k="$1" '$1 == k { print $2 }'; }
awk -v f="$(get first_ms)" -v m="$(get small_ms)" -v s="$(get status_ms)" -v d="$(get details_ms)" \
  -v o="$(get own_ms)" -v p="$peer" -v r="$(get result)" -v q="$(get own_result)" 'BEGIN {
  printf "first call, 19 KiB image   %9.1f ms  (loads WinTrust and Crypt32)\n", f
  printf "its repeat                 %9.1f ms\n", m
  printf "100 MiB PE: system %s, library %s\n", r, q
  printf "GetFileSignatureStatus     %9.1f ms\n", s
  printf "GetFileSignDetails (ours)  %9.1f ms  ratio system/ours %.2f\n", o, s / o
  printf "osslsigncode verify        %9.1f ms  ratio system/osslsigncode %.2f\n", p, s / p
  printf "GetFileSignatureDetails    %9.1f ms  ratio %.2f to the status\n", d, d / s
}'
