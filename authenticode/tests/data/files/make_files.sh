#!/usr/bin/env bash
# Regenerates the signed files and catalogs of the signature-details tests: a tiny PE image, a
# cabinet and an installer database, each signed with osslsigncode under the test chain of ..
# (root -> intermediate -> leaf), with SHA-1 and MD5, with and without a time stamp; and catalog
# files listing flat files. Uses the throw-away test CA made by ../make_fixtures.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
data=..
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The Debian python3-cryptography still signs certificates with SHA-1, which the test chain needs.
py=python3; [ -x /usr/bin/python3 ] && py=/usr/bin/python3
tool() { "$py" -W ignore "$here/sigtool.py" "$@"; }

# A second intermediate and its signers, valid since 2005, so that a time stamp of 2011 finds the
# whole chain of an expired signer within its validity (as peers that check the chain at the time
# stamp's time require).
tool issue old_root "Kodra Old Root" self ca 20000101 20501231
tool issue old_inter "Kodra Old Intermediate" old_root ca 20050101 20451231
tool issue old_expired "Kodra Old Expired Signer" old_inter codesign 20100101 20121231
tool issue old_tsa "Kodra Old Time Stamper" old_inter timestamp 20050101 20451231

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

# sign OUT SIGNER DIGEST IN: the signer's certificate and the intermediate go into the signature.
sign() {
  local out=$1 signer=$2 md=$3 in=$4 chain="$work/chain.pem"
  cat "$data/$signer.pem" "$data/inter.pem" >"$chain" 2>/dev/null || true
  [ "$signer" = old_expired ] && cat old_expired.pem old_inter.pem >"$chain"
  [ "$signer" = rogue_leaf ] && cat "$data/rogue_leaf.pem" "$data/rogue_root.pem" >"$chain"
  rm -f "$out"
  osslsigncode sign -certs "$chain" -key "$(ls keys/$signer.key "$data/keys/$signer.key" 2>/dev/null | head -1)" -h "$md" -n "Kodra Sample" \
    -i https://example.test/kodra -in "$in" -out "$out" >/dev/null
}
# stamp OUT IN TIME [TSA]: IN with a time-stamp counter-signature of the time stamper at TIME.
stamp() {
  local out=$1 in=$2 when=$3 tsa=${4:-tsa} base
  case "$in" in *.exe) base=unsigned.exe ;; *.cab) base=unsigned.cab ;; *) base=unsigned.msi ;; esac
  rm -f "$work/sig.p7"
  osslsigncode extract-signature -in "$in" -out "$work/sig.p7" >/dev/null
  tool countersign "$work/sig.p7" "$tsa" "$when" "$work/stamped.p7"
  rm -f "$out"
  # attach-signature verifies what it attached and fails for an expired signer, but writes the file.
  osslsigncode attach-signature -sigin "$work/stamped.p7" -CAfile "$data/root.pem" -TSA-CAfile "$data/root.pem" \
    -in "$base" -out "$out" >/dev/null 2>&1 || [ -s "$out" ]
}

for kind in exe cab msi; do
  sign sha1.$kind leaf sha1 unsigned.$kind
  sign md5.$kind leaf_md5 md5 unsigned.$kind
  stamp sha1_ts.$kind sha1.$kind 250601120000Z
  sign "$work/expired.$kind" old_expired sha1 unsigned.$kind
  stamp expired_ts.$kind "$work/expired.$kind" 110601120000Z old_tsa
done
cp "$work/expired.exe" expired.exe
sign sha256.exe leaf sha256 unsigned.exe
sign rogue.exe rogue_leaf sha1 unsigned.exe
# A signer that expired, stamped at a time outside its validity: no time stamp saves it.
stamp expired_late_ts.exe "$work/expired.exe" 150601120000Z old_tsa

# Flat files and the catalogs that list them.
printf 'listed in exactly one catalog, alone\n' >flat_one.txt
printf 'listed in the valid catalog and in the broken one\n' >flat_shared.txt
printf 'listed in two valid catalogs\n' >flat_dual.txt
printf 'listed only by an untrusted signer\n' >flat_rogue.txt
printf 'listed only in the broken catalog\n' >flat_broken.txt
printf 'listed nowhere\n' >flat_none.txt
tool catalog one.cat leaf "Kodra One Catalog" flat_one.txt
tool catalog main.cat leaf "Kodra Main Catalog" flat_shared.txt flat_dual.txt unsigned.exe unsigned.cab
tool catalog second.cat leaf_md5 "Kodra Second Catalog" flat_dual.txt
tool catalog broken.cat leaf "Kodra Broken Catalog" flat_shared.txt flat_broken.txt
tool break broken.cat
tool catalog rogue.cat rogue_leaf "Kodra Rogue Catalog" flat_rogue.txt
