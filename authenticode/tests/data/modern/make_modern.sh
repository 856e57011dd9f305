#!/usr/bin/env bash
# Regenerates the files of the modern-rules tests from the unsigned originals and the test chain of
# ../files (root -> intermediate -> signers, time stamper): SHA-256 signatures with RFC 3161 time
# stamps made by osslsigncode's built-in authority, nested signatures, an expired signer stamped
# within and outside its chain's validity, and catalogs that list SHA-256 member digests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
files=$here/../files
cd "$here"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=python3; [ -x /usr/bin/python3 ] && py=/usr/bin/python3
tool() { (cd "$files" && "$py" -W ignore "$files/sigtool.py" "$@"); }

# A signer of 2010-2012 under an intermediate valid only from 2012: a stamp of 2011 finds the signer
# valid and its intermediate not yet. Made in ../files (where sigtool keeps its chain), kept here.
if [ ! -f inter_late.pem ]; then
  tool issue modern_inter_late "Kodra Late Intermediate" ca_root ca 20120101 20451231
  tool issue modern_signer_early "Kodra Early Signer" modern_inter_late codesign 20100101 20121231
  for n in modern_inter_late modern_signer_early; do
    mv "$files/$n.pem" "${n#modern_}.pem"
    mv "$files/$n.der" "${n#modern_}.der"
    mv "$files/keys/$n.key" "${n#modern_}.key"
  done
fi

cat "$files/stamper.pem" "$files/ca_inter.pem" >"$work/tsa.pem"
unix() { date -u -d "$1" +%s; }
# sign OUT SIGNER DIGEST IN [STAMP-TIME] [-nest]: SIGNER's certificate and its issuer go into the signature.
sign() {
  local out=$1 signer=$2 md=$3 in=$4 when=${5:-} nest=${6:-} chain="$work/chain.pem" key
  case "$signer" in
    signer_early) cat signer_early.pem inter_late.pem >"$chain"; key=signer_early.key ;;
    rogue_signer) cat "$files/rogue_signer.pem" "$files/rogue_root.pem" >"$chain"; key=$files/keys/rogue_signer.key ;;
    *) cat "$files/$signer.pem" "$files/ca_inter.pem" >"$chain"; key=$files/keys/$signer.key ;;
  esac
  local stamp=()
  [ -n "$when" ] && stamp=(-TSA-certs "$work/tsa.pem" -TSA-key "$files/keys/stamper.key" -TSA-time "$(unix "$when")")
  rm -f "$out"
  osslsigncode sign ${nest:+-nest} -certs "$chain" -key "$key" -h "$md" -n "Kodra Sample" \
    -i https://example.test/kodra "${stamp[@]}" -in "$in" -out "$out" >/dev/null
}

for kind in exe cab msi; do
  sign sha256_ts.$kind signer sha256 "$files/unsigned.$kind" "2025-06-01 12:00:00"
done
sign sha512.exe signer sha512 "$files/unsigned.exe"
# Expired long ago: saved by an RFC 3161 stamp of 2011, not by one of 2015, nor by one of 2011 at
# which its intermediate was not valid yet.
sign expired_sha256_ts.exe signer_expired sha256 "$files/unsigned.exe" "2011-06-01 12:00:00"
sign expired_sha256_late_ts.exe signer_expired sha256 "$files/unsigned.exe" "2015-06-01 12:00:00"
sign early_sha256_ts.exe signer_early sha256 "$files/unsigned.exe" "2011-06-01 12:00:00"
# A SHA-1 signature with a nested SHA-256 one, both of the test signer; and a rogue outer signature
# whose nested one is good.
sign "$work/sha1.exe" signer sha1 "$files/unsigned.exe"
sign nested.exe signer sha256 "$work/sha1.exe" "2025-06-01 12:00:00" nest
sign "$work/rogue.exe" rogue_signer sha1 "$files/unsigned.exe"
sign rogue_outer_nested.exe signer sha256 "$work/rogue.exe" "2025-06-01 12:00:00" nest

# Flat files listed by SHA-256 only.
printf 'listed by its SHA-256 in a valid catalog\n' >flat_sha256.txt
printf 'listed by its SHA-256 in a broken catalog only\n' >flat_sha256_broken.txt
"$py" -W ignore "$here/sha256_catalog.py" sha256.cat signer "Kodra SHA-256 Catalog" flat_sha256.txt
"$py" -W ignore "$here/sha256_catalog.py" sha256_broken.cat signer "Kodra Broken SHA-256 Catalog" flat_sha256_broken.txt
(cd "$files" && "$py" -W ignore sigtool.py break "$here/sha256_broken.cat")
