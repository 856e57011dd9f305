#!/usr/bin/env bash
# Regenerates the committed fixtures of the codec tests with the public tools (coreutils base64, gzip,
# python3). The data is pseudo-random from a fixed seed, so a rerun gives the same files.
set -euo pipefail
cd "$(dirname "$0")"

python3 - <<'PY'
import random, binascii
random.seed(20261218)
data = bytes(random.getrandbits(8) for _ in range(1001))
open('random1001.bin', 'wb').write(data)
# uuencode lines as the library writes them: '`' for 0 and CR LF line ends, no begin/end lines.
lines = [binascii.b2a_uu(data[i:i + 45], backtick=True).rstrip(b'\n') + b'\r\n' for i in range(0, len(data), 45)]
open('random1001.uu', 'wb').write(b''.join(lines))
PY
base64 random1001.bin > random1001.b64

# gzip files made by gzip itself, read back by the stream layer.
python3 - <<'PY'
import random
random.seed(7)
words = "scan engine update signature quarantine heuristic archive volume kernel driver".split()
lines = []
for i in range(1400):
    lines.append(" ".join(random.choice(words) for _ in range(random.randint(3, 9))) + " %d\n" % i)
open('sample.txt', 'w').write("".join(lines))
PY
touch -d '2020-01-02 03:04:05 UTC' sample.txt
gzip -1 -n -c sample.txt > sample-1.gz          # no name, no time
gzip -9 -N -c sample.txt > sample-9-name.gz     # name and time in the header
head -c 20000 sample.txt > part1.tmp
tail -c +20001 sample.txt > part3.tmp
: > empty.tmp
# Members one after another, one of them empty.
{ gzip -n -c part1.tmp; gzip -n -c empty.tmp; gzip -n -c part3.tmp; } > multi.gz
rm -f part1.tmp part3.tmp empty.tmp
# A member with an extra field, a comment and a header CRC, which gzip reads but does not write.
python3 - <<'PY'
import struct, zlib
data = b"fields in the header are skipped\n" * 20
c = zlib.compressobj(9, zlib.DEFLATED, -15)
body = c.compress(data) + c.flush()
head = b"\x1f\x8b\x08" + bytes([0x02 | 0x04 | 0x08 | 0x10]) + b"\0\0\0\0\0\x03"
head += struct.pack("<H", 5) + b"extra" + b"name.txt\0" + b"a comment\0"
head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
open('fields.gz', 'wb').write(head + body + struct.pack("<II", zlib.crc32(data), len(data)))
open('fields.txt', 'wb').write(data)
PY
gzip -t fields.gz
# The first trailer byte (of the CRC-32) altered.
python3 - <<'PY'
b = bytearray(open('sample-1.gz', 'rb').read())
b[-8] ^= 0x01
open('badcrc.gz', 'wb').write(bytes(b))
PY
