#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite under Wine in a fresh private prefix.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
export WINEPREFIX=${WINEPREFIX:-$top/build/wineprefix}
[ -n "${KDR_KEEP_PREFIX:-}" ] || rm -rf "$WINEPREFIX"
. "$top/scripts/wine-env.sh"
kdr_wine_start
cd "$top/build"
ctest --output-on-failure -j 2 "$@"
