#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target from the committed test fixtures, in the layout of the
target's input (a mode byte or the call's small arguments first, then the body)."""
import base64
import os
import pathlib

top = pathlib.Path(__file__).resolve().parents[2]


def utf16(text):
    return text.encode("utf-16-le")


def write(folder, name, data):
    path = top / folder / "fuzz" / "corpus" / name.split("/")[0]
    path.mkdir(parents=True, exist_ok=True)
    (path / name.split("/")[1]).write_bytes(data)


codec = top / "codec" / "tests" / "data"
binary = (codec / "random1001.bin").read_bytes()
write("codec", "base64/fixture-text", b"\x01" + (codec / "random1001.b64").read_bytes())
write("codec", "base64/fixture-bytes", b"\x00" + binary[:300])
write("codec", "base64/padding", b"\x01QUJD\r\nRA==\x00tail")
write("codec", "uu/fixture-text", b"\x00" + utf16((codec / "random1001.uu").read_text()))
write("codec", "uu/fixture-bytes", b"\x01" + binary[:200])
for capacity in (6, 64):
    marked = "b?" + base64.b64encode(utf16("Geheimnis \u00e9\u4e2d")).decode()
    write("codec", f"marked/capacity{capacity}", bytes([capacity, 0]) + utf16(marked))
write("codec", "marked/plain", b"\x20\x00" + utf16("not marked"))

write("str", "strutil/pattern", b"\x03" + utf16("*.e?e\0<<:\\DIR\\*") + b"\0\0" + utf16("FILE.exe"))
write("str", "strutil/search", b"\x00" + b"e\x03\x04name" + (codec / "sample.txt").read_bytes()[:2000])

ini = "; comment\r\n[General]\r\nName=kodra\r\n\r\n[Settings]\r\nPath = C:\\Program Files\\x\r\nLevel=3\r\n[Empty]\r\n"
names = b"\x08\x04" + b"Settings" + b"Path"
write("config", "ini_reader/narrow", names + ini.encode("cp1252"))
write("config", "ini_reader/utf16", names + b"\xff\xfe" + utf16(ini))
write("config", "ini_reader/utf16-nomark", names + utf16(ini))
write("config", "ini_reader/utf8", names + b"\xef\xbb\xbf" + ini.encode())
write("config", "ini_reader/section-only", b"\x07\x00" + b"General" + ini.encode())

for name, line in {
    "switches": 'kdrscan.exe -v --level=3 /c:12 "C:\\Program Files\\x" -O=out.txt -q --unknown',
    "quotes": 'a "b c" "d\\"e" \\\\server\\share\\ "" -x="quoted value" -V',
    "values": "p -l=300 -c=4294967296 -c=12x --count -verbose=1 /Output:C:\\a\\b -x:",
}.items():
    write("system", f"cmdline/{name}", bytes([len(name) & 1]) + utf16(line) + b"\0\0" + bytes(range(1, 40)))

# DER and PKCS#7: the selector byte picks the routine (der_fuzz.cpp's table order), bit 7 shares blobs
# with the input.


def der_elements(data):
    """The whole encodings of the DER elements one after another in data."""
    out, pos = [], 0
    while pos < len(data):
        length, header = data[pos + 1], 2
        if length & 0x80:
            count = length & 0x7F
            length, header = int.from_bytes(data[pos + 2:pos + 2 + count], "big"), 2 + count
        out.append(data[pos:pos + header + length])
        pos += header + length
    return out


def der_children(element):
    """The elements inside a constructed element."""
    return der_elements(element[2 + (element[1] & 0x7F if element[1] & 0x80 else 0):])


auth = top / "authenticode" / "tests" / "data"
CERT_INFO, ENVELOPE, SIGNED_DATA, AUTHENTICODE, SIGNER_INFO, CONTENT_INFO, NAME, EXTENSIONS, PUBLIC_KEY = (
    0, 1, 2, 3, 4, 6, 8, 10, 16)
for name in ("root", "leaf", "inter_eku", "leaf_publisher", "tsa", "selfsigned_sha512", "root_v1"):
    der = (auth / f"{name}.der").read_bytes()
    tbs = der_children(der)[0]
    fields = der_children(tbs)
    if fields[0][0] == 0xA0:
        fields = fields[1:]  # the version
    # serial, signature, issuer, validity, subject, key, then the optional parts
    write("authenticode", f"der/{name}-envelope", bytes([ENVELOPE]) + der)
    write("authenticode", f"der/{name}-info", bytes([CERT_INFO | 0x80]) + tbs)
    write("authenticode", f"der/{name}-name", bytes([NAME]) + fields[4])
    write("authenticode", f"der/{name}-key", bytes([PUBLIC_KEY]) + fields[5])
    extensions = [f for f in fields[6:] if f[0] == 0xA3]
    if extensions:
        write("authenticode", f"der/{name}-extensions", bytes([EXTENSIONS]) + der_children(extensions[0])[0])
for name in ("signed_sha256", "signed_sha1_ts", "signed_noattr", "signed_publisher", "signed_expired_ts_gentime"):
    p7 = (auth / f"{name}.p7").read_bytes()
    signed = der_children(der_children(p7)[1])[0]
    write("authenticode", f"der/{name}", bytes([CONTENT_INFO]) + p7)
    write("authenticode", f"der/{name}-signed", bytes([SIGNED_DATA]) + signed)
    write("authenticode", f"der/{name}-signer", bytes([SIGNER_INFO]) + der_children(der_children(signed)[-1])[0])
# The PKCS#7 inside the PE certificate table (after the 8-byte WIN_CERTIFICATE header).
exe = (auth / "tiny_signed.exe").read_bytes()
pe = int.from_bytes(exe[0x3C:0x40], "little")
table, table_size = (int.from_bytes(exe[pe + 152 + k:pe + 156 + k], "little") for k in (0, 4))
embedded = der_elements(exe[table + 8:table + table_size].rstrip(b"\0"))[0]
write("authenticode", "der/tiny_signed", bytes([CONTENT_INFO]) + embedded)
write("authenticode", "der/tiny_signed-authenticode", bytes([AUTHENTICODE]) + der_children(der_children(embedded)[1])[0])

# ggz: mode (format | window16 | name | write piece), fault, chunk count and chunk sizes, the stream.
GZIP, ZLIB, RAW, RAW_NOTAIL, PASS = range(5)
import zlib  # noqa: E402

sample = (codec / "sample.txt").read_bytes()
for name in ("sample-1.gz", "sample-9-name.gz", "multi.gz", "fields.gz", "badcrc.gz"):
    write("codec", f"ggz/{name}", bytes([GZIP, 0x00, 0x02, 3, 200]) + (codec / name).read_bytes())
write("codec", "ggz/fault", bytes([GZIP, 0x80 | 64, 0]) + (codec / "multi.gz").read_bytes())


def framed(window_bits, data):
    c = zlib.compressobj(6, zlib.DEFLATED, window_bits)
    return c.compress(data) + c.flush()


trailer = zlib.crc32(sample[:5000]).to_bytes(4, "little") + (5000).to_bytes(4, "little")
write("codec", "ggz/zlib", bytes([ZLIB | 0x10, 0x00, 0]) + framed(15, sample[:5000]) + trailer)
write("codec", "ggz/raw", bytes([RAW | 0x08, 0x00, 0]) + framed(-15, sample[:5000]) + trailer)
write("codec", "ggz/raw-notail", bytes([RAW_NOTAIL | 0x20, 0x40, 1, 7]) + framed(-15, sample[:3000]))
write("codec", "ggz/pass", bytes([PASS, 0x00, 0]) + sample[:700])
write("codec", "ggz/plain-as-gzip", bytes([GZIP, 0x00, 0]) + sample[:300])

# Block searches: mode, fault, the file.
integrity = top / "integrity" / "tests" / "data"
for name in ("signed_binary_key3.bin", "signed_pe_pad6.exe", "signed_pe64_pad3.exe", "signed_stacked.txt",
             "signed_text_key2.txt", "stamp_comment.txt", "signed_sha_key4.txt"):
    data = (integrity / name).read_bytes()
    write("integrity", f"block_search/{name}", b"\x00\x00" + data)
write("integrity", "block_search/stacked-several", b"\x01\x00" + (integrity / "signed_stacked.txt").read_bytes())
write("integrity", "block_search/fault", b"\x00\xc0" + (integrity / "signed_text_key1.txt").read_bytes())

# Signed ranges: mode (low 2 bits: a file, or one of three fixtures changed; then the comment prefix),
# the piece size (0: the DLL's), a fault, then the range length and the file, or the changes (offset,
# value).
for name, prefix in (("stamp_plain.txt", 5), ("stamp_comment.txt", 0), ("signed_text_key1.txt", 5),
                     ("signed_sha_key4.txt", 1), ("signed_binary_key3.bin", 5)):
    data = (integrity / name).read_bytes()
    write("integrity", f"signed_range/{name}", bytes([prefix << 2, 0, 0]) + b"\xff\xff\xff\xff" + data)
    write("integrity", f"signed_range/{name}-pieces", bytes([prefix << 2, 5, 0]) + b"\xff\xff\xff\xff" + data)
write("integrity", "signed_range/fault", bytes([0, 3, 0xc0]) + b"\xff\xff\xff\xff" +
      (integrity / "signed_text_key2.txt").read_bytes())
for which, name in ((1, "stamp_plain"), (2, "stamp_comment"), (3, "signed_text")):
    write("integrity", f"signed_range/{name}-unchanged", bytes([which, 0, 0]))
    write("integrity", f"signed_range/{name}-changed", bytes([which, 7, 0, 5, 0, ord("Z"), 9, 0, 0x0a]))

# Certificate store and trust: mode (low 2 bits: blob, message, changed fixture, changed fixture after
# the unchanged one; bits 2 and up: the fixture), then the blob, the message or the changes.
def store_blob(entries):
    return b"".join(bytes([kind]) + (auth / f"{name}.der").read_bytes() for kind, name in entries)


write("authenticode", "cert_store/blob-root", b"\x00" + store_blob([(0, "root")]))
write("authenticode", "cert_store/blob-mixed",
      b"\x04" + store_blob([(0, "root"), (1, "inter"), (2, "rogue_root"), (3, "leaf"), (0x84, "cross_root")]) + b"\x00")
write("authenticode", "cert_store/blob-disallowed", b"\x08" + store_blob([(0, "root"), (2, "leaf")]))
for name in ("signed_sha1.p7", "tiny_signed.sig", "signed_sha1_ts.p7", "signed_publisher.p7", "signed_cross.p7"):
    write("authenticode", f"cert_store/message-{name}", b"\x01" + (auth / name).read_bytes())
for fixture in range(5):
    for mode in (2, 3):
        changes = b"".join((p * 977 + fixture).to_bytes(4, "little") + bytes([1 << p]) for p in range(4))
        write("authenticode", f"cert_store/changed-{fixture}-{mode}", bytes([fixture << 2 | mode]) + changes)

# DSA check: the vector (dsa_vectors.txt order), the mode (bit 0: hostile digest and signature, else
# changes to a vector's digest or r || s), then the digest length and bytes or the changes.
vectors = [line.split() for line in (integrity / "dsa_vectors.txt").read_text().splitlines() if line.startswith("sig ")]


def unhex(text):
    return bytes.fromhex(text if len(text) % 2 == 0 else "0" + text)


for index in (0, 2, 41, 49):
    digest, signature = unhex(vectors[index][2]), unhex(vectors[index][3])
    write("integrity", f"dsa_verify/hostile-{index}", bytes([index, 1, len(digest)]) + digest + signature)
    write("integrity", f"dsa_verify/changed-{index}", bytes([index, 0]) + bytes([index, 0, 1, len(digest), 0, 0x80]))
