#!/usr/bin/env bash
# Feeds kdrtool's output (run under Wine) to the Linux tools and the Linux tools' output to kdrtool:
#   bash interop.sh KDRTOOL_EXE SCRATCH_DIR
# Fails on the first difference.
set -euo pipefail
. "$(dirname "$0")/../../testing/tool_script.sh" interop "$@"

for n in 0 1 2 3 57 1000 1048577; do
  head -c "$n" /dev/urandom > "r$n.bin"

  # base64: ours is coreutils' text without line breaks; both decode the other's text.
  kdr b64 enc "$(win r$n.bin)" "$(win r$n.ours.b64)"
  base64 -w 0 "r$n.bin" > "r$n.peer.b64"
  check "r$n.peer.b64" "r$n.ours.b64" "base64 text of $n bytes differs from coreutils"
  base64 -d "r$n.ours.b64" > "r$n.b64.back"
  check "r$n.bin" "r$n.b64.back" "coreutils cannot decode our base64 of $n bytes"
  base64 "r$n.bin" > "r$n.wrapped.b64"
  kdr b64 dec "$(win r$n.wrapped.b64)" "$(win r$n.b64.ours.back)"
  check "r$n.bin" "r$n.b64.ours.back" "we cannot decode coreutils' base64 of $n bytes"

  # uuencode: Python's binascii reads our lines, and we read ours back.
  kdr uu enc "$(win r$n.bin)" "$(win r$n.uu)"
  python3 -c '
import binascii, sys
text = open(sys.argv[1], "rb").read()
assert all(line.endswith(b"\r") for line in text.split(b"\n")[:-1]), "lines must end in CR LF"
sys.stdout.buffer.write(b"".join(binascii.a2b_uu(l) for l in text.split(b"\r\n") if l))' "r$n.uu" > "r$n.uu.back"
  check "r$n.bin" "r$n.uu.back" "binascii cannot decode our uuencode of $n bytes"
  kdr uu dec "$(win r$n.uu)" "$(win r$n.uu.ours.back)"
  check "r$n.bin" "r$n.uu.ours.back" "we cannot decode our uuencode of $n bytes"
done
# Compressed streams: gzip reads what we write, we read what gzip writes.
head -c 300000 /dev/urandom | base64 > text.txt  # compressible
cat text.txt r1048577.bin text.txt > mixed.bin
for f in r0.bin r1.bin r1000.bin text.txt mixed.bin; do
  kdr gz c "$(win $f)" "$(win $f.gz)"
  gzip -t "$f.gz" || { echo "interop: gzip -t rejects our $f.gz" >&2; exit 1; }
  gzip -d -c "$f.gz" > "$f.gzip.back"
  check "$f" "$f.gzip.back" "gzip -d gives other bytes for our $f.gz"
  zcat "$f.gz" > "$f.zcat.back"
  check "$f" "$f.zcat.back" "zcat gives other bytes for our $f.gz"
  for fmt in zlib raw; do
    kdr gz c "$(win $f)" "$(win $f.$fmt)" --format $fmt
    # The engine's framing, then the CRC-32 and length trailer, read by Python's zlib.
    python3 -c '
import sys, zlib, struct
data = open(sys.argv[1], "rb").read()
d = zlib.decompressobj(15 if sys.argv[3] == "zlib" else -15)
out = d.decompress(data) + d.flush()
assert d.eof and len(d.unused_data) == 8, "bad framing"
crc, n = struct.unpack("<II", d.unused_data)
assert crc == zlib.crc32(out) and n == len(out) % 2**32, "bad trailer"
open(sys.argv[2], "wb").write(out)' "$f.$fmt" "$f.$fmt.back" "$fmt"
    check "$f" "$f.$fmt.back" "Python's zlib reads other bytes from our $fmt stream of $f"
    kdr gz d "$(win $f.$fmt)" "$(win $f.$fmt.ours.back)" --format $fmt
    check "$f" "$f.$fmt.ours.back" "we cannot read our own $fmt stream of $f"
  done
done
for level in 1 9; do
  gzip -$level -n -c mixed.bin > "mixed.$level.gz"
  kdr gz d "$(win mixed.$level.gz)" "$(win mixed.$level.back)"
  check mixed.bin "mixed.$level.back" "we read other bytes from gzip -$level"
done
cp text.txt named.txt && gzip -9 -N -f named.txt
kdr gz d "$(win named.txt.gz)" "$(win named.back)"
check text.txt named.back "we read other bytes from gzip with a name"
{ gzip -c r1000.bin; gzip -1 -c text.txt; gzip -c r0.bin; gzip -9 -c r57.bin; } > members.gz
cat r1000.bin text.txt r0.bin r57.bin > members.txt
kdr gz d "$(win members.gz)" "$(win members.back)"
check members.txt members.back "we read other bytes from concatenated gzip members"
kdr gz d "$(win text.txt)" "$(win plain.back)"
check text.txt plain.back "a file that is not gzip does not pass through unchanged"
python3 -c '
import sys
b = bytearray(open(sys.argv[1], "rb").read()); b[-8] ^= 1
open(sys.argv[2], "wb").write(bytes(b))' mixed.1.gz flipped.gz
if kdr gz d "$(win flipped.gz)" "$(win flipped.back)" 2> flipped.err; then
  echo "interop: a flipped trailer byte was not noticed" >&2; exit 1
fi
grep -q -- "-3" flipped.err || { echo "interop: a flipped trailer is not reported as a data error" >&2; exit 1; }
echo "interop: all files agree"
