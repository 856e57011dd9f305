#!/usr/bin/env bash
# osslsigncode's verdicts on the signed files must be those that verdicts.txt records for it; the
# signature-details tests hold our own verdicts to the same table.
set -euo pipefail
cd "$(dirname "$0")"
roots=ca_root.pem
fail=0
while read -r file ours peer reason; do
  case "$file" in ''|'#'*) continue ;; esac
  got=invalid
  osslsigncode verify -CAfile "$roots" -TSA-CAfile "$roots" -in "$file" >/dev/null 2>&1 && got=valid
  if [ "$got" != "$peer" ]; then echo "osslsigncode: $file is $got, verdicts.txt says $peer" >&2; fail=1; fi
done <verdicts.txt
exit $fail
