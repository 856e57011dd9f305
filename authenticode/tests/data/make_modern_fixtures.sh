#!/usr/bin/env bash
# Regenerates the fixtures of the modern rules: SHA-256 signatures with RFC 3161 time stamps and nested
# signatures. Builds on the certificates and keys of make_fixtures.sh; the one new certificate (a
# stamper under an authority that became valid late) gets a key that lives only while this runs.
# Tokens come from `openssl ts` (stamped now) and, where the time, the imprint or the stamper must be
# chosen, from `openssl cms -sign` over an edited TSTInfo; stamp_edit.py attaches them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tst=1.2.840.113549.1.9.16.1.4

# The stamper under the late intermediate (valid from 2020): its chain was not valid in 2011.
. "$here/test_ca.sh"
test_ca "$work" 2000
cat >>"$work/ca.cnf" <<CNF
[timestamp]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
[codesign]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
CNF
openssl genrsa -out "$work/tsa_late.key" 2048 2>/dev/null
openssl req -new -key "$work/tsa_late.key" -subj "/CN=Kodra Stamper Under Late" -out "$work/tsa_late.csr"
openssl ca -batch -config "$work/ca.cnf" -cert inter_late.pem -keyfile keys/inter_late.key -in "$work/tsa_late.csr" \
  -out "$work/tsa_late.pem" -notext -md sha256 -startdate 20050101000000Z -enddate 20451231235959Z \
  -extfile "$work/ca.cnf" -extensions timestamp 2>/dev/null

# A code signer with an ECDSA key under the test intermediate.
openssl ecparam -name prime256v1 -genkey -noout -out "$work/ec.key"
openssl req -new -key "$work/ec.key" -subj "/CN=Kodra ECDSA Signer" -out "$work/ec.csr"
openssl ca -batch -config "$work/ca.cnf" -cert inter.pem -keyfile keys/inter.key -in "$work/ec.csr" \
  -out "$work/ec.pem" -notext -md sha256 -startdate 20200101000000Z -enddate 20451231235959Z \
  -extfile "$work/ca.cnf" -extensions codesign 2>/dev/null
cat inter.pem root.pem >"$work/chain.pem"
openssl cms -sign -binary -nodetach -nosmimecap -in content.txt -signer "$work/ec.pem" -inkey "$work/ec.key" \
  -certfile "$work/chain.pem" -md sha256 -outform DER -out signed_ecdsa.p7

# sign OUT SIGNER DIGEST [INTERMEDIATE]: content.txt signed with attributes, the signer's chain in the
# message.
sign() {
  cat "${4:-inter}.pem" root.pem >"$work/chain.pem"
  openssl cms -sign -binary -nodetach -nosmimecap -in content.txt -signer "$2.pem" -inkey keys/$2.key \
    -certfile "$work/chain.pem" -md "$3" -outform DER -out "$work/$1.p7"
}
sign sha256_leaf leaf sha256
sign sha256_expired leaf_expired sha256
sign sha256_expired_late leaf_expired_late sha256 inter_late

# A token from `openssl ts` over the signer's encrypted digest, stamped now by the test stamper.
cat >"$work/ts.cnf" <<CNF
[tsa]
default_tsa=kodra
[kodra]
serial=$work/tsaserial
crypto_device=builtin
signer_digest=sha256
default_policy=1.3.6.1.4.1.99999.1
other_policies=1.3.6.1.4.1.99999.2
digests=sha1,sha256,sha384,sha512
accuracy=secs:1,millisecs:500
clock_precision_digits=3
ordering=yes
tsa_name=yes
ess_cert_id_chain=no
ess_cert_id_alg=sha256
CNF
echo 01 >"$work/tsaserial"
ts_token() {  # ts_token MESSAGE OUT
  python3 stamp_edit.py encdigest "$work/$1.p7" "$work/$1.digest"
  openssl ts -query -data "$work/$1.digest" -sha256 -cert -out "$work/$1.tsq" 2>/dev/null
  openssl ts -reply -config "$work/ts.cnf" -queryfile "$work/$1.tsq" -signer tsa.pem -inkey keys/tsa.key \
    -chain inter.pem -token_out -out "$work/$2" 2>/dev/null
}
# cms_token MESSAGE OUT STAMPER KEY TIME [flip]: the TSTInfo of a `openssl ts` token with another genTime
# (and imprint), signed by any stamper.
cms_token() {
  ts_token "$1" "$1.base"
  python3 stamp_edit.py tstinfo "$work/$1.base" "$work/$2.tst" "$5" ${6:-}
  cat inter.pem inter_late.pem >"$work/tsachain.pem"
  openssl cms -sign -binary -nodetach -nosmimecap -econtent_type $tst -in "$work/$2.tst" -signer "$3" -inkey "$4" \
    -certfile "$work/tsachain.pem" -md sha256 -outform DER -out "$work/$2"
}
stamp() {  # stamp MESSAGE TOKEN OUT
  python3 stamp_edit.py attach "$work/$1.p7" "$work/$2" "$3.p7"
}

ts_token sha256_leaf now_leaf.tok
stamp sha256_leaf now_leaf.tok ts_valid
ts_token sha256_expired now_expired.tok
stamp sha256_expired now_expired.tok ts_expired_stamped_now
cms_token sha256_expired at2011.tok tsa.pem keys/tsa.key 20110601120000.5Z
stamp sha256_expired at2011.tok ts_expired_2011
cms_token sha256_expired imprint.tok tsa.pem keys/tsa.key 20110601120000Z flip
stamp sha256_expired imprint.tok ts_expired_imprint
cms_token sha256_leaf imprint_leaf.tok tsa.pem keys/tsa.key 20250601120000Z flip
stamp sha256_leaf imprint_leaf.tok ts_valid_imprint
cms_token sha256_expired noeku.tok leaf.pem keys/leaf.key 20110601120000Z
stamp sha256_expired noeku.tok ts_expired_codesign_tsa
cms_token sha256_expired tsaexp.tok tsa_expired.pem keys/tsa_expired.key 20110601120000Z
stamp sha256_expired tsaexp.tok ts_expired_tsa_expired
# The signer's own intermediate was not valid at the stamp's time.
cms_token sha256_expired_late late_inter.tok tsa.pem keys/tsa.key 20110601120000Z
stamp sha256_expired_late late_inter.tok ts_expired_late_inter
cms_token sha256_expired late.tok "$work/tsa_late.pem" "$work/tsa_late.key" 20110601120000Z
stamp sha256_expired late.tok ts_expired_tsa_late

# Nested signatures: a SHA-1 outer signature by the untrusted rogue signer or by the test signer, with
# the time-stamped SHA-256 signature inside; deeper nestings; more nested values than are read.
python3 stamp_edit.py nest signed_rogue.p7 nested_rogue_outer.p7 ts_expired_2011.p7
python3 stamp_edit.py nest signed_sha1.p7 nested_sha1_outer.p7 ts_valid.p7
python3 stamp_edit.py nest signed_rogue.p7 nested_depth2.p7 nested_rogue_outer.p7
python3 stamp_edit.py nest signed_rogue.p7 nested_depth3.p7 nested_depth2.p7
python3 stamp_edit.py nest signed_rogue.p7 nested_many.p7 signed_rogue.p7 signed_rogue.p7 signed_rogue.p7 \
  signed_rogue.p7 signed_rogue.p7 signed_rogue.p7 signed_rogue.p7 signed_rogue.p7 ts_valid.p7
python3 stamp_edit.py nest signed_rogue.p7 nested_eighth.p7 signed_rogue.p7 signed_rogue.p7 signed_rogue.p7 \
  signed_rogue.p7 signed_rogue.p7 signed_rogue.p7 signed_rogue.p7 ts_valid.p7

# openssl's own verdict on the stamped messages and the tokens that openssl ts made.
for f in ts_valid.p7 ts_valid_imprint.p7; do
  openssl cms -verify -binary -inform DER -in $f -CAfile root.pem -purpose any -out /dev/null 2>/dev/null
done
openssl ts -verify -data "$work/sha256_leaf.digest" -in "$work/now_leaf.tok" -token_in -CAfile root.pem \
  -untrusted inter.pem >/dev/null

# Authenticode: the tiny PE signed with SHA-1 by the test signer, and a nested SHA-256 signature by the
# expired signer that stands on an RFC 3161 stamp of 2011 from osslsigncode's built-in stamper.
printf 'int main(void) { return 0; }\n' >"$work/tiny.c"
i686-w64-mingw32-gcc -Os -s -o "$work/tiny.exe" "$work/tiny.c"
cat leaf.pem inter.pem root.pem >"$work/chain.pem"
cat leaf_expired.pem inter.pem root.pem >"$work/expired_chain.pem"
cat tsa.pem inter.pem >"$work/tsachain.pem"
osslsigncode sign -certs "$work/chain.pem" -key keys/leaf.key -h sha1 -n "Kodra Tiny" -i https://example.test/tiny \
  -in "$work/tiny.exe" -out "$work/tiny_sha1.exe" >/dev/null
rm -f tiny_nested.exe tiny_nested.sig
osslsigncode sign -nest -certs "$work/expired_chain.pem" -key keys/leaf_expired.key -h sha256 -n "Kodra Tiny" \
  -i https://example.test/tiny -TSA-certs "$work/tsachain.pem" -TSA-key keys/tsa.key -TSA-time 1306929600 \
  -in "$work/tiny_sha1.exe" -out tiny_nested.exe >/dev/null
osslsigncode extract-signature -in tiny_nested.exe -out tiny_nested.sig >/dev/null
osslsigncode verify -CAfile root.pem -TSA-CAfile root.pem -in tiny_nested.exe >/dev/null 2>&1 ||
  { echo "osslsigncode: tiny_nested.exe is refused" >&2; exit 1; }
