#!/usr/bin/env bash
# Prints the best of three runs of `osslsigncode verify -CAfile ROOT_PEM -in FILE`, in milliseconds;
# time stamps are checked against the same root.
#   bash bench/osslsigncode_ms.sh ROOT_PEM FILE
set -euo pipefail
best=
for _ in 1 2 3; do
  t0=$(date +%s%N)
  osslsigncode verify -CAfile "$1" -TSA-CAfile "$1" -in "$2" >/dev/null
  t=$(( ($(date +%s%N) - t0) / 1000 ))
  best=$(awk -v a="${best:-1e18}" -v b="$t" 'BEGIN { print (b / 1000 < a ? b / 1000 : a) }')
done
echo "$best"
