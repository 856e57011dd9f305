#!/usr/bin/env bash
# The big-number codes of both DLLs on the same inputs (bench_bignum), in one process: kdrCmnIS's
# exponentiation codes beside the integrity ring, the DSA check's two-base power on the ring and on the
# AVX2 digit code, and whole DSA verifications under each. The ratios are printed per row.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/wine-run" "$KDR_BIN/bench_bignum.exe" "${REPEATS:-5}" \
  "$(winepath -w "$top/integrity/tests/data/dsa_vectors.txt")" | tr -d '\r'
