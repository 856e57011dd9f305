#!/usr/bin/env bash
# Sets up, builds what the main job needs (kdrtool and the three DLLs) and runs the job: is the bundled
# signed sample's signature valid, and who signed it. Package installation, build and Wine output go to
# build/main.log; on a failure its last lines are shown.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$top/build"
log=$top/build/main.log
: > "$log"
fail() {
  echo "main: $1 failed; the last lines of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
}
echo "main: installing what is missing and building kdrtool (log: $log)"
bash "$top/scripts/setup.sh" kdrtool >>"$log" 2>&1 || fail "setup or build"
. "$top/scripts/wine-env.sh"
echo "main: starting Wine"
kdr_wine_start >>"$log" 2>&1 || fail "starting Wine"
cd "$top"

# The main job itself.
bash scripts/main_job.sh build/bin/kdrtool.exe tools/sample
