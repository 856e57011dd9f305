#!/usr/bin/env bash
# A fuzzing campaign: bash scripts/fuzz.sh [TARGET] [SECONDS]. Without a target every target runs, all
# at once, each for SECONDS (default 900). The corpus grows in build/fuzz-native/corpus/TARGET,
# seeded from the committed one; findings land in build/fuzz-native/artifacts/. Minimise a finding
# and commit it to SUBSYSTEM/fuzz/crashes/TARGET/ once it is fixed.
set -euo pipefail
. "$(dirname "$0")/fuzz-env.sh"
want=${1:-all}
seconds=${2:-900}
kdr_fuzz_packages
kdr_fuzz_build
mkdir -p "$fuzz_build/artifacts"
pids=()
while IFS=: read -r target subsystem; do
  [ -n "$target" ] || continue
  [ "$want" = all ] || [ "$want" = "$target" ] || continue
  corpus="$fuzz_build/corpus/$target"
  mkdir -p "$corpus"
  seeds="$top/$subsystem/fuzz/corpus/$target"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  dict=()
  [ -f "$top/$subsystem/fuzz/$target.dict" ] && dict=(-dict="$top/$subsystem/fuzz/$target.dict")
  echo "fuzz: $target for $seconds s"
  "$fuzz_build/${target}_fuzz" "$corpus" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$fuzz_build/artifacts/$target-" >"$fuzz_build/$target.log" 2>&1 &
  pids+=("$!:$target")
done <"$fuzz_build/targets.txt"
[ ${#pids[@]} -gt 0 ] || { echo "fuzz: no target named $want" >&2; exit 2; }
status=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*} target=${entry#*:}
  if wait "$pid"; then result=clean; else result="FOUND (see $fuzz_build/artifacts/)"; status=1; fi
  log="$fuzz_build/$target.log"
  execs=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
  echo "$target: $result, $execs exec/s, cov $cov"
done
exit $status
