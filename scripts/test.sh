#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite under Wine in a fresh private prefix; extra arguments go
# to ctest (-R NAME). KDR_JOBS: build jobs; KDR_KEEP_PREFIX: reuse the Wine prefix of the last run.
# Package installation, build output and ctest's whole output go to build/test.log; the terminal gets
# ctest's line per test and its summary (on a failed setup or build, the log's last lines).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$top/build"
log=$top/build/test.log
: > "$log"
echo "test: installing what is missing and building (log: $log)"
if ! bash "$top/scripts/setup.sh" >>"$log" 2>&1; then
  echo "test: setup or build failed; the last lines of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
fi
export WINEPREFIX=${WINEPREFIX:-$top/build/wineprefix}
[ -n "${KDR_KEEP_PREFIX:-}" ] || rm -rf "$WINEPREFIX"
. "$top/scripts/wine-env.sh"
echo "test: starting Wine"
kdr_wine_start >>"$log" 2>&1
cd "$top/build"
echo "test: running ctest"
set +e
ctest --output-on-failure -j 2 "$@" 2>&1 | tee -a "$log" |
  grep --line-buffered -E '^ *[0-9]+/[0-9]+ Test +#|tests passed|^The following tests|^[[:space:]]+[0-9]+ - |^Total Test time|^No tests were found|^Errors while running'
rc=${PIPESTATUS[0]}
set -e
[ "$rc" -eq 0 ] || echo "test: ctest failed; the failing tests' output is in $log" >&2
exit "$rc"
