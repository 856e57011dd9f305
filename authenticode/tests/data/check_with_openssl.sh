#!/usr/bin/env bash
# The committed fixtures judged by openssl and osslsigncode, for the cases where their rules and ours
# agree (chain to the test root, signer signature, messageDigest binding, validity now). The trust
# tests expect the same verdicts from our own check.
set -euo pipefail
cd "$(dirname "$0")"
fail=0
expect() {
  local want=$1 file=$2 got=refused
  openssl cms -verify -binary -inform DER -in "$file" -CAfile root.pem -purpose any -out /dev/null 2>/dev/null &&
    got=trusted
  if [ "$got" != "$want" ]; then echo "openssl: $file is $got, expected $want" >&2; fail=1; fi
}
for f in signed_sha1.p7 signed_md5.p7 signed_noattr.p7 signed_sha1_ts.p7 signed_noeku.p7 signed_cross.p7; do
  expect trusted "$f"
done
for f in signed_nodigest.p7 signed_wrongdigest.p7 signed_rogue.p7 signed_expired.p7 signed_under_leaf.p7; do
  expect refused "$f"
done
osslsigncode verify -CAfile root.pem -in tiny_signed.exe >/dev/null 2>&1 ||
  { echo "osslsigncode: tiny_signed.exe is refused" >&2; fail=1; }
# The extracted blob is the one inside the signed file.
osslsigncode extract-signature -in tiny_signed.exe -out "${TMPDIR:-/tmp}/kdr_tiny_$$.sig" >/dev/null 2>&1
# Older osslsigncode (2.5, as in Debian 12) writes the whole certificate-table entry: an 8-byte
# header, the blob, zero padding.
python3 - tiny_signed.sig "${TMPDIR:-/tmp}/kdr_tiny_$$.sig" <<'PY' || fail=1
import sys
ours, theirs = (open(p, "rb").read() for p in sys.argv[1:3])
if theirs[:1] != b"\x30":
    theirs = theirs[8:]
    theirs = theirs[:len(ours)] if not theirs[len(ours):].strip(b"\0") else theirs
sys.exit(0 if theirs == ours else "extracted signature differs from tiny_signed.sig")
PY
rm -f "${TMPDIR:-/tmp}/kdr_tiny_$$.sig"
exit $fail
