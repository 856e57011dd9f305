#!/usr/bin/env bash
# Writes OUT (unless it exists): the signature fixtures' tiny program with 100 MiB of data behind its
# sections, signed by the test signer with its intermediate beside it (no root in the message).
#   bash bench/big_signed_image.sh OUT
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
files=$top/authenticode/tests/data/files
big=$1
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
osslsigncode sign -certs "$work/chain.pem" -key "$files/keys/signer.key" -h sha1 -in "$work/big_unsigned.exe" \
  -out "$big" >/dev/null
