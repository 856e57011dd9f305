#!/usr/bin/env bash
# Writes OUT (unless it exists): the signature fixtures' tiny program with 100 MiB of data behind its
# sections, signed by the test signer with its intermediate beside it (no root in the message), with
# DIGEST (default sha1) and, given a TSA time, an RFC 3161 time stamp of that time.
#   bash bench/big_signed_image.sh OUT [DIGEST [TSA-TIME]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
files=$top/authenticode/tests/data/files
big=$1 md=${2:-sha1} when=${3:-}
[ -s "$big" ] && exit 0
py=python3; [ -x /usr/bin/python3 ] && py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$py" - "$files/unsigned.exe" "$work/big_unsigned.exe" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
block = bytes(range(256)) * 4096
with open(sys.argv[2], "wb") as f:
    f.write(data)
    for _ in range(100):
        f.write(block)
PY
cat "$files/signer.pem" "$files/ca_inter.pem" >"$work/chain.pem"
stamp=()
if [ -n "$when" ]; then
  cat "$files/stamper.pem" "$files/ca_inter.pem" >"$work/tsa.pem"
  stamp=(-TSA-certs "$work/tsa.pem" -TSA-key "$files/keys/stamper.key" -TSA-time "$(date -u -d "$when" +%s)")
fi
osslsigncode sign -certs "$work/chain.pem" -key "$files/keys/signer.key" -h "$md" "${stamp[@]}" \
  -in "$work/big_unsigned.exe" -out "$big" >/dev/null
