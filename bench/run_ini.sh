#!/usr/bin/env bash
# INI benchmark: 10,000 random lookups in a 1 MiB INI file through iniExtractFromFile against the
# system's GetPrivateProfileStringW, both in one run of bench_ini.exe under Wine (goal: ours >= 5x).
# Run through bench/run.sh (which builds and starts Wine), or alone with KDR_BIN and KDR_BENCH_DATA set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${KDR_BIN:-$top/build/bin}
data=${KDR_BENCH_DATA:-$top/build/bench-data}
mkdir -p "$data"
p=$(realpath -m "$data")
"$top/scripts/wine-run" "$bin/bench_ini.exe" "Z:${p//\//\\}" 10000
