#!/usr/bin/env bash
# Makes the container fixtures into OUTDIR with public tools, and records the digest a second tool
# computes for each file:
#   make_fixtures.sh OUTDIR
# PE32 images are built with mingw-w64, PE32+ images with clang and lld for the mingw target;
# cabinets with gcab; installer databases with msibuild (msitools); all signed with osslsigncode
# under a key made here (nothing secret is committed). Compound files with nested storages and
# hostile ones come from cfb_fixtures.py, judged by olefile and osslsigncode. Real signed images of
# Debian's boot packages come from fetch_signed_packages.sh (skipped quietly without a mirror).
#
# OUTDIR/expected.txt: one line per file, "NAME ALGORITHM DIGEST", DIGEST being what osslsigncode
# computes (or "-" where no digest may come out, "python:" where osslsigncode cannot say, see below).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make_fixtures.sh OUTDIR}
rm -rf "$out"
mkdir -p "$out"
cd "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python=/usr/bin/python3  # Debian's, which has olefile

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 3650 \
  -subj "/CN=kdr container fixtures" >/dev/null 2>&1
sign() {  # sign IN OUT ALGORITHM
  osslsigncode sign -h "$3" -certs "$work/cert.pem" -key "$work/key.pem" -n fixture -in "$1" -out "$2" >/dev/null
}

# The digest osslsigncode computes: for a signed file what verify calculates, for an unsigned one the
# digest inside the data it would sign.
calculated() {  # calculated FILE
  { osslsigncode verify -in "$1" 2>/dev/null || true; } | tr -d '\r' |
    awk -F': ' '/^Calculated DigitalSignature/ {d=$2} /^Calculated message digest/ && d=="" {d=$2} END {print d}' |
    tr -d ' ' | tr 'A-F' 'a-f'
}
to_be_signed() {  # to_be_signed FILE ALGORITHM
  rm -f "$work/data.der"
  osslsigncode extract-data -h "$2" -in "$1" -out "$work/data.der" >/dev/null 2>&1
  openssl asn1parse -inform der -in "$work/data.der" | awk -F'[][]' '/OCTET STRING/ {d=$0} END {print d}' |
    sed 's/.*HEX DUMP\]://' | tr 'A-F' 'a-f'
}
record() { echo "$1 $2 $3" >> expected.txt; }
check_unsigned() { record "$1" "$2" "$(to_be_signed "$1" "$2")"; }
check_signed() { record "$1" "$2" "$(calculated "$1")"; }

# --- PE images ---
cat > "$work/tiny.c" <<'EOF'
static const char text[] = "a tiny image for the container tests";
int entry(void) { return (int)sizeof text; }
EOF
i686-w64-mingw32-gcc -O2 -s -nostdlib -Wl,-e,_entry -o pe32.exe "$work/tiny.c"
clang --target=x86_64-w64-mingw32 -O2 -nostdlib -fuse-ld=lld -Wl,-e,entry -o pe64.exe "$work/tiny.c"
for w in 32 64; do
  cp pe$w.exe pe${w}_odd.exe && printf 'abc' >> pe${w}_odd.exe          # size mod 8 = 3
  cp pe$w.exe pe${w}_odd7.exe && printf '1234567' >> pe${w}_odd7.exe   # size mod 8 = 7
  for f in pe$w.exe pe${w}_odd.exe pe${w}_odd7.exe; do check_unsigned $f sha1; check_unsigned $f sha256; done
  sign pe$w.exe pe${w}_sha1.exe sha1 && check_signed pe${w}_sha1.exe sha1
  sign pe$w.exe pe${w}_sha256.exe sha256 && check_signed pe${w}_sha256.exe sha256
  sign pe${w}_odd.exe pe${w}_odd_sha1.exe sha1 && check_signed pe${w}_odd_sha1.exe sha1
  # A certificate table followed by more bytes: no digest.
  cp pe${w}_sha1.exe pe${w}_trailing.exe && printf '12345678' >> pe${w}_trailing.exe
  record pe${w}_trailing.exe sha1 -
done

# --- cabinets ---
head -c 5000 /dev/urandom > "$work/a.bin"
printf 'hello, cabinet\n' > "$work/b.txt"
(cd "$work" && gcab -c "$out/cab_plain.cab" a.bin b.txt && gcab -c -z "$out/cab_zip.cab" a.bin b.txt)
# osslsigncode gives a cabinet without a reserve area one before it hashes it, so it cannot judge
# these: the digest is recomputed from its definition (the header without bytes 4 to 7, then the body).
for f in cab_plain.cab cab_zip.cab; do
  record $f sha1 "python:$($python -c '
import hashlib, struct, sys
b = open(sys.argv[1], "rb").read()
size = struct.unpack_from("<I", b, 8)[0]
print(hashlib.sha1(b[0:4] + b[8:size]).hexdigest())' $f)"
done
for f in cab_plain cab_zip; do
  sign $f.cab ${f}_sha1.cab sha1 && check_signed ${f}_sha1.cab sha1
  sign $f.cab ${f}_sha256.cab sha256 && check_signed ${f}_sha256.cab sha256
  # The signed cabinet with its signature cut off: a reserve area, no blob behind the cabinet.
  osslsigncode remove-signature -in ${f}_sha1.cab -out ${f}_removed.cab >/dev/null 2>&1 || true
done

# --- installer databases ---
msi=db.msi
msibuild $msi -s "Fixture" "kdr" "Intel;1033" "{6B0C2E1F-8F0B-4C8E-9E31-8D5A3B1C0A11}"
msibuild $msi -q "CREATE TABLE \`Files\` (\`Key\` CHAR(72) NOT NULL, \`Value\` CHAR(0) PRIMARY KEY \`Key\`)"
for k in $(seq 1 30); do
  msibuild $msi -q "INSERT INTO \`Files\` (\`Key\`, \`Value\`) VALUES ('key$k', 'value number $k')"
done
for n in 1 100 4095 4096 4097 70000; do
  head -c $n /dev/urandom > "$work/s$n"
  msibuild $msi -a "Stream$n" "$work/s$n"
done
for k in $(seq 1 40); do
  head -c $((k * 131)) /dev/urandom > "$work/m$k"
  msibuild $msi -a "many$k" "$work/m$k"
done
check_unsigned $msi sha1
sign $msi db_sha1.msi sha1 && check_signed db_sha1.msi sha1
sign $msi db_sha256.msi sha256 && check_signed db_sha256.msi sha256
$python "$here/cfb_fixtures.py" "$out"
for f in db.msi db_sha1.msi; do
  $python -c 'import sys; sys.path.insert(0, sys.argv[1]); import cfb_fixtures; cfb_fixtures.listing(sys.argv[2], sys.argv[3])' \
    "$here" $f ${f%.msi}.list
done
for f in cfb_nested cfb_nested_shuffled cfb_nested_4k cfb_many; do check_unsigned $f.cfb sha1; check_unsigned $f.cfb sha256; done

# --- real signed images ---
bash "$here/fetch_signed_packages.sh" "$out" "$work/debs" || echo "make_fixtures: no Debian packages fetched" >&2
# osslsigncode 2.9 refuses a certificate table of more than one entry (shimx64 has two): there the
# image digest is recomputed from its definition.
pe_digest() {  # pe_digest FILE ALGORITHM
  $python -c '
import hashlib, struct, sys
b = open(sys.argv[1], "rb").read()
e = struct.unpack_from("<I", b, 0x3C)[0]
entry = e + (152 if struct.unpack_from("<H", b, e + 24)[0] == 0x10B else 168)
t, n = struct.unpack_from("<II", b, entry)
h = hashlib.new(sys.argv[2])
h.update(b[:e + 88] + b[e + 92:entry] + b[entry + 8:t if n else len(b)] + b[t + n:])
h.update(b"\0" * (-len(b) % 8))
print(h.hexdigest())' "$1" "$2"
}
for f in real_*.efi; do
  [ -f "$f" ] || continue
  d=$(calculated "$f")
  if [ -n "$d" ]; then record "$f" sha256 "$d"; else record "$f" sha256 "python:$(pe_digest "$f" sha256)"; fi
done

# Every line must carry a digest: an empty one means a tool failed.
if awk 'NF < 3 || $3 == "" || $3 == "python:" {bad=1} END {exit !bad}' expected.txt; then
  echo "make_fixtures: a digest is missing:" >&2
  awk 'NF < 3' expected.txt >&2
  exit 1
fi
echo "make_fixtures: $(wc -l < expected.txt) digests in $out"
