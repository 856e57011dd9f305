#!/usr/bin/env bash
# Makes the bundled signed sample that `bash scripts/main.sh` verifies: a tiny program signed with
# osslsigncode (SHA-1, as the library requires) by a signer under a test root made for the purpose.
# The root's and the signer's private keys live only in a temporary folder: the committed outputs
# are the root certificate (PEM and DER) and the signed program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat >ext.cnf <<'CNF'
[root]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[signer]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
CNF
openssl genrsa -out root.key 2048 2>/dev/null
openssl req -x509 -new -key root.key -subj "/O=Kodra Sample/CN=Kodra Sample Root" -sha1 -days 9000 \
  -set_serial 1 -config ext.cnf -extensions root -out root.pem
openssl genrsa -out signer.key 2048 2>/dev/null
openssl req -new -key signer.key -subj "/O=Kodra Sample/CN=Kodra Sample Publisher" -out signer.csr
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -set_serial 2 -days 7300 -sha1 \
  -extfile ext.cnf -extensions signer -out signer.pem 2>/dev/null
printf '#include <stdio.h>\nint main(void) { puts("hello from the signed sample"); return 0; }\n' >sample.c
i686-w64-mingw32-gcc -Os -s -o sample.exe sample.c
cat signer.pem root.pem >chain.pem
osslsigncode sign -certs chain.pem -key signer.key -h sha1 -n "Kodra Signed Sample" \
  -i https://example.test/kodra/sample -in sample.exe -out signed_sample.exe >/dev/null
osslsigncode verify -CAfile root.pem -in signed_sample.exe >/dev/null
cp root.pem "$here/sample_root.pem"
openssl x509 -in root.pem -outform DER -out "$here/sample_root.der"
cp signed_sample.exe "$here/signed_sample.exe"
