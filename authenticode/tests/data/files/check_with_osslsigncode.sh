#!/usr/bin/env bash
# osslsigncode's verdicts on the signed files must be those that verdicts.txt records for it; the
# signature-details tests hold our own verdicts to the same table.
set -euo pipefail
cd "$(dirname "$0")"
roots=ca_root.pem
fail=0
while read -r -a row; do
  case "${row[0]:-#}" in '#'*) continue ;; esac
  catalog=()
  # A catalog row: catalog FILE CATALOG OURS PEER; a file row: FILE OURS PEER.
  if [ "${row[0]}" = catalog ]; then catalog=(-catalog "${row[2]}"); row=("${row[1]}" "${row[@]:3}"); fi
  file=${row[0]} peer=${row[2]} got=invalid
  osslsigncode verify -CAfile "$roots" -TSA-CAfile "$roots" "${catalog[@]}" -in "$file" >/dev/null 2>&1 && got=valid
  if [ "$got" != "$peer" ]; then echo "osslsigncode: $file ${catalog[*]} is $got, verdicts.txt says $peer" >&2; fail=1; fi
done <verdicts.txt
exit $fail
