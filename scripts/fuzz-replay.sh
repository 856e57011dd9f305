#!/usr/bin/env bash
# Builds the parsing cores natively with the sanitizers and runs every fuzz target once over each
# committed input (seed corpus and earlier crash cases): seconds, not a campaign.
set -euo pipefail
. "$(dirname "$0")/fuzz-env.sh"
kdr_fuzz_build
failed=0 total=0
while IFS=: read -r target subsystem; do
  [ -n "$target" ] || continue
  mapfile -t inputs < <(kdr_fuzz_inputs "$target" "$subsystem")
  if [ ${#inputs[@]} -eq 0 ]; then
    echo "$target: no committed inputs" >&2
    failed=$((failed + 1))
    continue
  fi
  total=$((total + ${#inputs[@]}))
  if ! "$fuzz_build/${target}_fuzz" -runs=1 "${inputs[@]}" >"$fuzz_build/$target.replay.log" 2>&1; then
    echo "$target: FAILED on its committed inputs; see $fuzz_build/$target.replay.log" >&2
    tail -20 "$fuzz_build/$target.replay.log" >&2
    failed=$((failed + 1))
  else
    echo "$target: ${#inputs[@]} inputs replayed"
  fi
done <"$fuzz_build/targets.txt"
echo "fuzz replay: $total inputs, $failed targets failed"
[ "$failed" -eq 0 ]
