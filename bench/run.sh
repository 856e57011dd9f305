#!/usr/bin/env bash
# Builds the tree and runs every benchmark script (bench/run_*.sh), or only those named:
#   bash bench/run.sh [digest str ...]
# Each script runs ours and its native peer on the same data in one run and prints the ratios.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
. "$top/scripts/wine-env.sh"
kdr_wine_start
export KDR_BIN=$top/build/bin
export KDR_BENCH_DATA=${KDR_BENCH_DATA:-$top/build/bench-data}
mkdir -p "$KDR_BENCH_DATA"
if [ $# -gt 0 ]; then scripts=(); for n in "$@"; do scripts+=("$top/bench/run_$n.sh"); done
else scripts=("$top"/bench/run_*.sh); fi
for s in "${scripts[@]}"; do
  [ -f "$s" ] || continue
  echo "== $(basename "$s" .sh | sed 's/^run_//')"
  bash "$s"
done
