#!/usr/bin/env bash
# Regenerates the signature fixtures of the authenticode tests with openssl, osslsigncode and the
# mingw compiler. The private keys written here belong to a throw-away test CA: they protect nothing
# and are committed only so that the fixtures can be rebuilt and extended.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

key() { [ -f keys/$1.key ] || openssl genrsa -out keys/$1.key ${2:-2048} 2>/dev/null; }
mkdir -p keys

# Extension sections of the certificates.
cat >"$work/ext.cnf" <<'CNF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[ca_codesign]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
extendedKeyUsage=codeSigning
[codesign]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
[lifetime]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning,1.3.6.1.4.1.311.10.3.13
[timestamp]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
[plain]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
[codesign_nobc]
extendedKeyUsage=codeSigning
[ca_pathlen0]
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
[ca_nocertsign]
basicConstraints=critical,CA:TRUE
keyUsage=critical,digitalSignature,cRLSign
[ca_server]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
extendedKeyUsage=serverAuth
[ca_anyeku]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
extendedKeyUsage=anyExtendedKeyUsage
[codesign_client]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning,clientAuth
CNF

# A minimal CA database so that certificates get explicit validity dates.
. "$here/test_ca.sh"
test_ca "$work" 1000

# issue NAME SUBJECT ISSUER EXTENSION START END [DIGEST]; an empty EXTENSION makes a version 1 certificate
issue() {
  key "$1"
  openssl req -new -key keys/$1.key -subj "$2" -out "$work/$1.csr" 2>/dev/null
  openssl ca -batch -config "$work/ca.cnf" -cert "$3.pem" -keyfile keys/$(basename "$3").key \
    -in "$work/$1.csr" -out "$1.pem" -notext -md "${7:-sha1}" -startdate "$5" -enddate "$6" \
    ${4:+-extfile "$work/ext.cnf" -extensions "$4"} 2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}
# root NAME SUBJECT SERIAL [EXTENSION]: self-signed, valid 2000 to 2049 so that time stamps of the
# 2010s can be judged; without an extension section it is a version 1 certificate.
root() {
  key "$1"
  openssl req -new -key keys/$1.key -subj "$2" -out "$work/$1.csr" 2>/dev/null
  local saved; saved=$(cat "$work/serial")
  echo "$3" >"$work/serial"
  openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile keys/$1.key -in "$work/$1.csr" -out "$1.pem" \
    -notext -md sha1 -startdate 20000101000000Z -enddate 20491231235959Z \
    ${4:+-extfile "$work/ext.cnf" -extensions "$4"} 2>/dev/null
  echo "$saved" >"$work/serial"
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

root root "/O=Kodra Test/OU=Test Roots/CN=Kodra Test Root" 01 ca
root rogue_root "/CN=Kodra Rogue Root" 02 ca
root root_v1 "/CN=Kodra Version 1 Root" 03
issue inter "/O=Kodra Test/CN=Kodra Test Intermediate" root ca 20050101000000Z 20451231235959Z
issue inter_eku "/O=Kodra Test/CN=Kodra Code Intermediate" root ca_codesign 20200101000000Z 20451231235959Z
issue leaf "/O=Kodra Test/OU=Builds/CN=Kodra Test Signer" inter codesign 20200101000000Z 20451231235959Z
issue leaf_md5 "/CN=Kodra MD5 Signer" inter codesign 20200101000000Z 20451231235959Z md5
issue leaf_expired "/CN=Kodra Expired Signer" inter codesign 20100101000000Z 20121231235959Z
issue leaf_lifetime "/CN=Kodra Lifetime Signer" inter lifetime 20100101000000Z 20121231235959Z
issue leaf_noeku "/CN=Kodra Plain Signer" inter plain 20200101000000Z 20451231235959Z
issue leaf_noeku_under_eku "/CN=Kodra Plain Under Code" inter_eku plain 20200101000000Z 20451231235959Z
issue leaf_tsonly "/CN=Kodra Stamp Only" inter timestamp 20200101000000Z 20451231235959Z
issue tsa "/CN=Kodra Test Time Stamper" inter timestamp 20050101000000Z 20451231235959Z
issue rogue_leaf "/CN=Kodra Rogue Signer" rogue_root codesign 20200101000000Z 20451231235959Z
# A signer certified by an end-entity certificate (basic constraints say it is no authority).
issue leaf_sub "/CN=Kodra Signer Under A Signer" leaf codesign 20200101000000Z 20451231235959Z
# Who may issue: an ordinary code signer without basic constraints that names a publisher of its
# choice; an authority with a path length of 0 above another authority (and, allowed, directly above a
# signer); an authority whose key usage lacks certificate signing; a version 1 intermediate; a signer
# directly under a trusted version 1 root.
issue signer_nobc "/CN=Kodra Signer Without Constraints" inter codesign_nobc 20200101000000Z 20451231235959Z
issue leaf_publisher "/O=Any Publisher/CN=Any Publisher" signer_nobc codesign 20200101000000Z 20451231235959Z
issue inter_pathlen0 "/CN=Kodra Path Length 0" root ca_pathlen0 20200101000000Z 20451231235959Z
issue inter_below_pathlen0 "/CN=Kodra Below Path Length 0" inter_pathlen0 ca 20200101000000Z 20451231235959Z
issue leaf_pathlen "/CN=Kodra Signer Past The Path Length" inter_below_pathlen0 codesign 20200101000000Z 20451231235959Z
issue leaf_pathlen0 "/CN=Kodra Signer Within The Path Length" inter_pathlen0 codesign 20200101000000Z 20451231235959Z
issue inter_nocertsign "/CN=Kodra No Certificate Signing" root ca_nocertsign 20200101000000Z 20451231235959Z
issue leaf_nocertsign "/CN=Kodra Signer Under No Certificate Signing" inter_nocertsign codesign 20200101000000Z 20451231235959Z
issue inter_v1 "/CN=Kodra Version 1 Intermediate" root "" 20200101000000Z 20451231235959Z
issue leaf_under_v1 "/CN=Kodra Signer Under Version 1" inter_v1 codesign 20200101000000Z 20451231235959Z
issue leaf_v1root "/CN=Kodra Signer Under Version 1 Root" root_v1 codesign 20200101000000Z 20451231235959Z
# Usages down the chain: an authority for server authentication only (above a signer for code
# signing and client authentication, and above a time stamper), one for code signing, one for any use.
issue inter_server "/CN=Kodra Server Authority" root ca_server 20050101000000Z 20451231235959Z
issue leaf_under_server "/CN=Kodra Signer Under Server Authority" inter_server codesign_client 20200101000000Z 20451231235959Z
issue tsa_under_server "/CN=Kodra Stamper Under Server Authority" inter_server timestamp 20050101000000Z 20451231235959Z
issue leaf_under_eku "/CN=Kodra Signer Under Code" inter_eku codesign 20200101000000Z 20451231235959Z
issue inter_any "/CN=Kodra Any Use Authority" root ca_anyeku 20200101000000Z 20451231235959Z
issue leaf_under_any "/CN=Kodra Signer Under Any Use" inter_any codesign 20200101000000Z 20451231235959Z
# The same extension twice: a server-authentication list before the code-signing one.
issue leaf_twice "/CN=Kodra Signer With Two Usage Lists" inter codesign 20200101000000Z 20451231235959Z
python3 p7edit.py twice-eku leaf_twice.der inter leaf_twice.der
openssl x509 -inform DER -in leaf_twice.der -out leaf_twice.pem
# Time stamps: a stamper that expired before the time it claims, and an intermediate that became valid
# only after the signing time.
issue tsa_expired "/CN=Kodra Expired Time Stamper" inter timestamp 20050101000000Z 20091231235959Z
issue inter_late "/O=Kodra Test/CN=Kodra Late Intermediate" root ca 20200101000000Z 20451231235959Z
issue leaf_expired_late "/CN=Kodra Expired Signer Under Late" inter_late codesign 20100101000000Z 20121231235959Z
# The test root's name and key, certified by the rogue root: a chain through it must fall back to
# the trusted root itself.
openssl req -new -key keys/root.key -subj "/O=Kodra Test/OU=Test Roots/CN=Kodra Test Root" -out "$work/cross.csr"
openssl x509 -req -in "$work/cross.csr" -CA rogue_root.pem -CAkey keys/rogue_root.key -set_serial 77 -days 9000 \
  -sha1 -extfile "$work/ext.cnf" -extensions ca -out cross_root.pem 2>/dev/null
openssl x509 -in cross_root.pem -outform DER -out cross_root.der

printf 'hello, signed world\n' >content.txt
# smime NAME SIGNER DIGEST [extra options]
smime() {
  local out=$1 signer=$2 md=$3; shift 3
  cat inter.pem root.pem >"$work/chain.pem"
  [ "$signer" = rogue_leaf ] && cp rogue_root.pem "$work/chain.pem"
  [ "$signer" = leaf_noeku_under_eku ] && cat inter_eku.pem root.pem >"$work/chain.pem"
  [ "$out" = signed_cross ] && cat inter.pem cross_root.pem >"$work/chain.pem"
  [ "$signer" = leaf_sub ] && cat leaf.pem inter.pem root.pem >"$work/chain.pem"
  [ "$signer" = leaf_expired ] || [ "$signer" = leaf_lifetime ] && cat inter.pem root.pem tsa.pem >"$work/chain.pem"
  openssl smime -sign -binary -nodetach -noattr -in content.txt -signer "$signer.pem" -inkey keys/$signer.key \
    -certfile "$work/chain.pem" -md "$md" -outform DER -out "$out.p7" "$@" 2>/dev/null
}
smime_attrs() {
  local out=$1 signer=$2 md=$3
  cat inter.pem root.pem >"$work/chain.pem"
  [ "$signer" = leaf_expired ] || [ "$signer" = leaf_lifetime ] &&
    cat inter.pem root.pem tsa.pem tsa_expired.pem tsa_under_server.pem inter_server.pem >"$work/chain.pem"
  openssl cms -sign -binary -nodetach -nosmimecap -in content.txt -signer "$signer.pem" -inkey keys/$signer.key \
    -certfile "$work/chain.pem" -md "$md" -outform DER -out "$out.p7" 2>/dev/null
}
smime_attrs signed_sha1 leaf sha1
smime_attrs signed_md5 leaf_md5 md5
smime_attrs signed_sha256 leaf sha256
smime signed_noattr leaf sha1
smime_attrs signed_expired leaf_expired sha1
smime_attrs signed_lifetime leaf_lifetime sha1
smime_attrs signed_noeku leaf_noeku sha1
smime signed_noeku_under_eku leaf_noeku_under_eku sha1
smime_attrs signed_tsonly leaf_tsonly sha1
smime signed_rogue rogue_leaf sha1
smime signed_cross leaf sha1
smime signed_under_leaf leaf_sub sha1
# signed_chain NAME SIGNER CERTIFICATE...: signed with attributes, the given certificates in the message.
signed_chain() {
  local out=$1 signer=$2; shift 2
  local c
  : >"$work/chain.pem"
  for c in "$@"; do cat "$c.pem" >>"$work/chain.pem"; done
  openssl cms -sign -binary -nodetach -nosmimecap -in content.txt -signer "$signer.pem" -inkey keys/$signer.key \
    -certfile "$work/chain.pem" -md sha1 -outform DER -out "$out.p7" 2>/dev/null
}
signed_chain signed_publisher leaf_publisher signer_nobc inter root
signed_chain signed_pathlen leaf_pathlen inter_below_pathlen0 inter_pathlen0 root
signed_chain signed_pathlen0 leaf_pathlen0 inter_pathlen0 root
signed_chain signed_nocertsign leaf_nocertsign inter_nocertsign root
signed_chain signed_under_v1 leaf_under_v1 inter_v1 root
signed_chain signed_v1root leaf_v1root root_v1
signed_chain signed_under_server leaf_under_server inter_server root
signed_chain signed_under_eku leaf_under_eku inter_eku root
signed_chain signed_under_any leaf_under_any inter_any root
signed_chain signed_twice leaf_twice inter root
signed_chain signed_expired_late leaf_expired_late inter_late root tsa inter

# Edits that the openssl commands cannot make: a time-stamp counter-signature with a chosen time,
# and authenticated attributes without or with a wrong messageDigest (re-signed, so that only the
# digest binding is wrong).
python3 p7edit.py countersign signed_expired.p7 tsa 110601120000Z signed_expired_ts.p7
python3 p7edit.py countersign signed_lifetime.p7 tsa 110601120000Z signed_lifetime_ts.p7
python3 p7edit.py countersign signed_expired.p7 tsa 090601120000Z signed_expired_ts_early.p7
python3 p7edit.py countersign signed_expired.p7 tsa 20110601120000Z signed_expired_ts_gentime.p7
python3 p7edit.py countersign signed_expired.p7 tsa 110601120000Z signed_expired_ts_type.p7 1.2.840.113549.1.7.2
python3 p7edit.py countersign signed_expired.p7 leaf_expired 110601120000Z signed_expired_ts_nostamp.p7
python3 p7edit.py countersign signed_sha1.p7 tsa 250601120000Z signed_sha1_ts.p7
python3 p7edit.py countersign signed_expired.p7 tsa_expired 110601120000Z signed_expired_ts_expired_tsa.p7
python3 p7edit.py countersign signed_expired.p7 tsa_under_server 110601120000Z signed_expired_ts_server_tsa.p7
python3 p7edit.py countersign signed_expired_late.p7 tsa 110601120000Z signed_expired_ts_late_inter.p7
python3 p7edit.py drop-digest signed_sha1.p7 leaf signed_nodigest.p7
python3 p7edit.py wrong-digest signed_sha1.p7 leaf signed_wrongdigest.p7

# Authenticode: a tiny PE signed by the test signer, and its extracted PKCS#7 blob.
cat >"$work/tiny.c" <<'C'
int main(void) { return 0; }
C
i686-w64-mingw32-gcc -Os -s -o "$work/tiny.exe" "$work/tiny.c"
cat leaf.pem inter.pem root.pem >"$work/chain.pem"
rm -f tiny_signed.exe tiny_signed.sig
osslsigncode sign -certs "$work/chain.pem" -key keys/leaf.key -h sha1 -n "Kodra Tiny" -i https://example.test/tiny \
  -in "$work/tiny.exe" -out tiny_signed.exe >/dev/null
osslsigncode extract-signature -in tiny_signed.exe -out tiny_signed.sig >/dev/null
rm -f ./*.pem.tmp

bash "$here/check_with_openssl.sh"
