#!/usr/bin/env bash
# Regenerates the signed files and catalogs of the signature-details tests: a tiny PE image, a
# cabinet and an installer database, each signed with osslsigncode under this folder's test chain
# (root -> intermediate -> signer), with SHA-1 and MD5, with and without a time stamp; and catalog
# files listing flat files. The chain's keys belong to a throw-away test CA: they protect nothing and
# are committed so that the files can be rebuilt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The Debian python3-cryptography still signs certificates with SHA-1, which the test chain needs.
py=python3; [ -x /usr/bin/python3 ] && py=/usr/bin/python3
tool() { "$py" -W ignore "$here/sigtool.py" "$@"; }

# The chain of these files, of their own (the trust tests' chain in .. changes with their cases):
# root -> intermediate -> signers, all valid since before 2011 except the expired signer, so that a
# time stamp of 2011 finds the whole chain of the expired signer within its validity (as peers that
# check the chain at the time stamp's time require); and a rogue root with its signer.
tool issue ca_root "Kodra Files Root" self ca 20000101 20501231
tool issue ca_inter "Kodra Files Intermediate" ca_root ca 20050101 20451231
tool issue signer "Kodra Test Signer" ca_inter codesign 20200101 20451231
tool issue signer_md5 "Kodra MD5 Signer" ca_inter codesign 20200101 20451231
tool issue signer_expired "Kodra Expired Signer" ca_inter codesign 20100101 20121231
tool issue stamper "Kodra Time Stamper" ca_inter timestamp 20050101 20451231
tool issue rogue_root "Kodra Rogue Root" self ca 20000101 20501231
tool issue rogue_signer "Kodra Rogue Signer" rogue_root codesign 20200101 20451231

# The unsigned originals.
printf 'int main(void) { return 0; }\n' >"$work/tiny.c"
i686-w64-mingw32-gcc -Os -s -o unsigned.exe "$work/tiny.c"
printf 'cabinet member\n' >"$work/member.txt"
(cd "$work" && gcab -c -n cabinet.cab member.txt) && cp "$work/cabinet.cab" unsigned.cab
rm -f unsigned.msi
msibuild unsigned.msi -s "Kodra test package" "Kodra Test" ";1033" "{5E0B1C3A-7C55-4E2B-9D8E-1F2A3B4C5D6E}"
printf 'first stream\n' >"$work/alpha.bin"
printf 'second stream\n' >"$work/beta.bin"
msibuild unsigned.msi -a Beta "$work/beta.bin" -a Alpha "$work/alpha.bin"

# sign OUT SIGNER DIGEST IN: the signer's certificate and its issuer go into the signature.
sign() {
  local out=$1 signer=$2 md=$3 in=$4 chain="$work/chain.pem"
  cat "$signer.pem" ca_inter.pem >"$chain"
  [ "$signer" = rogue_signer ] && cat rogue_signer.pem rogue_root.pem >"$chain"
  rm -f "$out"
  osslsigncode sign -certs "$chain" -key keys/$signer.key -h "$md" -n "Kodra Sample" \
    -i https://example.test/kodra -in "$in" -out "$out" >/dev/null
}
# stamp OUT IN TIME [TSA]: IN with a time-stamp counter-signature of the time stamper at TIME.
stamp() {
  local out=$1 in=$2 when=$3 tsa=${4:-stamper} base
  case "$in" in *.exe) base=unsigned.exe ;; *.cab) base=unsigned.cab ;; *) base=unsigned.msi ;; esac
  rm -f "$work/sig.p7"
  osslsigncode extract-signature -in "$in" -out "$work/sig.p7" >/dev/null
  tool countersign "$work/sig.p7" "$tsa" "$when" "$work/stamped.p7"
  rm -f "$out"
  # attach-signature verifies what it attached and fails for an expired signer, but writes the file.
  osslsigncode attach-signature -sigin "$work/stamped.p7" -CAfile ca_root.pem -TSA-CAfile ca_root.pem \
    -in "$base" -out "$out" >/dev/null 2>&1 || [ -s "$out" ]
}

for kind in exe cab msi; do
  sign sha1.$kind signer sha1 unsigned.$kind
  sign md5.$kind signer_md5 md5 unsigned.$kind
  stamp sha1_ts.$kind sha1.$kind 250601120000Z
  sign "$work/expired.$kind" signer_expired sha1 unsigned.$kind
  stamp expired_ts.$kind "$work/expired.$kind" 110601120000Z
done
cp "$work/expired.exe" expired.exe
sign sha256.exe signer sha256 unsigned.exe
sign rogue.exe rogue_signer sha1 unsigned.exe
# A signer that expired, stamped at a time outside its validity: no time stamp saves it.
stamp expired_late_ts.exe "$work/expired.exe" 150601120000Z

# Flat files and the catalogs that list them.
printf 'listed in exactly one catalog, alone\n' >flat_one.txt
printf 'listed in the valid catalog and in the broken one\n' >flat_shared.txt
printf 'listed in two valid catalogs\n' >flat_dual.txt
printf 'listed only by an untrusted signer\n' >flat_rogue.txt
printf 'listed only in the broken catalog\n' >flat_broken.txt
printf 'listed nowhere\n' >flat_none.txt
tool catalog one.cat signer "Kodra One Catalog" flat_one.txt
tool catalog main.cat signer "Kodra Main Catalog" flat_shared.txt flat_dual.txt unsigned.exe unsigned.cab
tool catalog second.cat signer_md5 "Kodra Second Catalog" flat_dual.txt
tool catalog broken.cat signer "Kodra Broken Catalog" flat_shared.txt flat_broken.txt
tool break broken.cat
tool catalog rogue.cat rogue_signer "Kodra Rogue Catalog" flat_rogue.txt
