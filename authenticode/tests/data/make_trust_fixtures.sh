#!/usr/bin/env bash
# Regenerates the fixtures of the trust-provider tests from tiny_signed.exe and the test CA of
# make_fixtures.sh (no new keys): the image without its signature, the image signed again with a
# counter-signature of the test time-stamper dated 2026-12-20 12:00:00 UTC (its certificate added to
# the message, so that the counter-signer can be found), the image signed with a chain that lacks its
# root, and a catalog that lists content.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -f tiny_unsigned.exe tiny_signed_ts.exe tiny_signed_noroot.exe
osslsigncode remove-signature -in tiny_signed.exe -out tiny_unsigned.exe >/dev/null
python3 p7edit.py countersign tiny_signed.sig tsa 261220120000Z "$work/ts.p7"
python3 - "$work/ts.p7" tsa.der "$work/ts_certs.p7" <<'PY'
import sys
from p7edit import load, save
ci_items, sd = load(sys.argv[1])
k = next(i for i, (t, _) in enumerate(sd) if t == 0xA0)
sd[k] = (0xA0, sd[k][1] + open(sys.argv[2], "rb").read())
save(sys.argv[3], ci_items, sd)
PY
# attach-signature checks the result against the system's CA list and reports the unknown test root
# as a failure; the image it writes is what is wanted.
osslsigncode attach-signature -sigin "$work/ts_certs.p7" -in tiny_unsigned.exe -out "$work/ts.exe" >/dev/null 2>&1 || true
test -s "$work/ts.exe"
mv "$work/ts.exe" tiny_signed_ts.exe
osslsigncode verify -CAfile root.pem -in tiny_signed_ts.exe 2>/dev/null | grep -q "Timestamp time: Dec 20 12:00:00 2026 GMT"

# The image signed by the test signer with only its intermediate beside it: a chain without a root.
cat leaf.pem inter.pem >"$work/noroot.pem"
osslsigncode sign -certs "$work/noroot.pem" -key keys/leaf.key -h sha1 -n "Kodra Tiny" -i https://example.test/tiny \
  -in tiny_unsigned.exe -out tiny_signed_noroot.exe >/dev/null

# A catalog that lists content.txt, signed by the test signer and counter-signed by the time-stamper
# (Wine judges a catalog's chain at the counter-signature's time, or else at 1601-01-01).
python3 make_catalog.py "$work/content.cat" leaf leaf.pem inter.pem root.pem tsa.pem -- content.txt
python3 p7edit.py countersign "$work/content.cat" tsa 261220120000Z content.cat
