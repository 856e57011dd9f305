#!/usr/bin/env bash
# The two big-number stacks on the same exponentiations (bench_bignum): the integrity ring against
# kdrCmnIS's Montgomery code, in one process. ratio = ring time / kdrCmnIS AVX2 time.
set -euo pipefail
"$(cd "$(dirname "$0")/.." && pwd)/scripts/wine-run" "$KDR_BIN/bench_bignum.exe" "${REPEATS:-5}" | tr -d '\r'
