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
# SHA-256 signers that the modern rules trust (openssl reads no stamp, and these need none).
for f in ts_valid.p7 ts_valid_imprint.p7 nested_sha1_outer.p7; do
  expect trusted "$f"
done
for f in signed_pathlen0.p7 signed_under_eku.p7 signed_under_any.p7; do
  expect trusted "$f"
done
for f in signed_nodigest.p7 signed_wrongdigest.p7 signed_rogue.p7 signed_expired.p7 signed_under_leaf.p7 \
  signed_publisher.p7 signed_pathlen.p7 signed_nocertsign.p7 signed_under_v1.p7 signed_twice.p7; do
  expect refused "$f"
done

# The chains of the trust rules, judged by `openssl verify`: CA file, untrusted certificates (comma
# separated, may be empty), certificate, then options. openssl 3.0 has no code-signing purpose, and its
# time-stamping purpose does not hold an authority's usage list against the purpose; for the usage
# rule the check takes the TLS client purpose, for which openssl does, and requires the refusal at
# the authority (depth 1).
judge() {
  local want=$1 ca=$2 untrusted=$3 cert=$4 got=refused
  shift 4
  local chain="${TMPDIR:-/tmp}/kdr_untrusted_$$.pem" c
  : >"$chain"
  for c in ${untrusted//,/ }; do cat "$c.pem" >>"$chain"; done
  local out
  [ -s "$chain" ] && set -- -untrusted "$chain" "$@"
  out=$(openssl verify -CAfile "$ca.pem" "$@" "$cert.pem" 2>&1) && got=trusted
  rm -f "$chain"
  if [ "$got" != "$want" ]; then echo "openssl verify: $cert is $got, expected $want: $out" >&2; fail=1; fi
  last_output=$out
}
signing_time=$(date -u -d 2011-06-01T12:00:00Z +%s)
# Who may issue.
judge refused root signer_nobc,inter leaf_publisher -purpose any
judge refused root inter_below_pathlen0,inter_pathlen0 leaf_pathlen -purpose any
judge trusted root inter_pathlen0 leaf_pathlen0 -purpose any
judge refused root inter_nocertsign leaf_nocertsign -purpose any
judge refused root inter_v1 leaf_under_v1 -purpose any
judge trusted root_v1 "" leaf_v1root -purpose any
judge trusted root inter leaf -purpose any
# Usages down the chain.
judge refused root inter_server leaf_under_server -purpose sslclient
case $last_output in *"at 1 depth"*) ;; *) echo "openssl verify: leaf_under_server not refused at its authority" >&2; fail=1 ;; esac
judge trusted root inter_eku leaf_under_eku -purpose any
judge trusted root inter_any leaf_under_any -purpose any
# An extension given twice.
judge refused root inter leaf_twice -purpose any
# Validity at the signing time of the stamps (2011-06-01), for both chains.
judge trusted root inter leaf_expired -attime "$signing_time"
judge trusted root inter tsa -attime "$signing_time" -purpose timestampsign
judge refused root inter tsa_expired -attime "$signing_time" -purpose timestampsign
judge refused root inter_late leaf_expired_late -attime "$signing_time"
judge refused root inter leaf_expired
osslsigncode verify -CAfile root.pem -in tiny_signed.exe >/dev/null 2>&1 ||
  { echo "osslsigncode: tiny_signed.exe is refused" >&2; fail=1; }
# Both signatures of the nested file, the inner one on its stamp of 2011.
osslsigncode verify -CAfile root.pem -TSA-CAfile root.pem -in tiny_nested.exe >/dev/null 2>&1 ||
  { echo "osslsigncode: tiny_nested.exe is refused" >&2; fail=1; }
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
