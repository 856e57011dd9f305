#!/usr/bin/env bash
# String utilities: strMatchesWildcards against PathMatchSpecW (shlwapi) on 10,000 names and ten
# patterns, and strFindMemoryBuffer against a memchr + memcmp search on 64 MiB, both sides in one
# process under Wine (timed inside it), best of $ROUNDS rounds.
# Run through bench/run.sh str (which builds and starts Wine), or alone with KDR_BIN set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${KDR_BIN:-$top/build/bin}
"$top/scripts/wine-run" "$bin/bench_str.exe" "${ROUNDS:-5}"
