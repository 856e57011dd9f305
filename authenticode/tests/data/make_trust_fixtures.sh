#!/usr/bin/env bash
# Regenerates the PE images of the trust-provider tests from tiny_signed.exe and the test CA of
# make_fixtures.sh (no new keys): the image without its signature, and the image signed again with a
# counter-signature of the test time-stamper dated 2026-12-20 12:00:00 UTC (its certificate added to
# the message, so that the counter-signer can be found).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -f tiny_unsigned.exe tiny_signed_ts.exe
osslsigncode remove-signature -in tiny_signed.exe -out tiny_unsigned.exe >/dev/null
python3 p7edit.py countersign tiny_signed.sig tsa 261220120000Z "$work/ts.p7"
python3 - "$work/ts.p7" tsa.der "$work/ts_certs.p7" <<'PY'
import sys
def tlv(data, pos):  # (tag, body start, end) of the element at pos, short or long definite length
    tag, n = data[pos], data[pos + 1]
    pos += 2
    if n & 0x80:
        count, n = n & 0x7F, int.from_bytes(data[pos:pos + (n & 0x7F)], "big")
        pos += count
    return tag, pos, pos + n
def encode(tag, body):
    n = len(body)
    size = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + size + body
p7, cert = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
_, ci, _ = tlv(p7, 0)
oid_end = tlv(p7, ci)[2]
_, explicit, _ = tlv(p7, oid_end)
_, sd, sd_end = tlv(p7, explicit)
items, pos = [], sd
while pos < sd_end:
    tag, start, end = tlv(p7, pos)
    items.append(encode(0xA0, p7[start:end] + cert) if tag == 0xA0 else p7[pos:end])
    pos = end
signed = encode(0x30, b"".join(items))
open(sys.argv[3], "wb").write(encode(0x30, p7[ci:oid_end] + encode(0xA0, signed)))
PY
# attach-signature checks the result against the system's CA list and reports the unknown test root
# as a failure; the image it writes is what is wanted.
osslsigncode attach-signature -sigin "$work/ts_certs.p7" -in tiny_unsigned.exe -out "$work/ts.exe" >/dev/null 2>&1 || true
test -s "$work/ts.exe"
mv "$work/ts.exe" tiny_signed_ts.exe
osslsigncode verify -CAfile root.pem -in tiny_signed_ts.exe 2>/dev/null | grep -q "Timestamp time: Dec 20 12:00:00 2026 GMT"
