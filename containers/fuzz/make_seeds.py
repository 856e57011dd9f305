#!/usr/bin/python3
"""Writes the seed corpora and dictionaries of the container fuzz targets: small compound files made
here with the fixture writer of the reader's tests (and read back with olefile, the independent
judge), and the small PE images and cabinets that containers/tests/data/make_fixtures.sh makes.

    /usr/bin/python3 make_seeds.py [FIXTURES]   (default build/containers-fixtures, made by the containers tests)"""
import os
import pathlib
import random
import struct
import sys

import olefile

here = pathlib.Path(__file__).resolve().parent
top = here.parents[1]
sys.path.insert(0, str(top / "containers" / "tests" / "data"))
import cfb_fixtures  # noqa: E402


def write(target, name, data):
    folder = here / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def rnd(seed, n):
    return random.Random(seed).randbytes(n)


def cfb(tree, **options):
    (here / "corpus").mkdir(exist_ok=True)
    path = here / "corpus" / ".tmp.cfb"
    cfb_fixtures.write_cfb(str(path), tree, **options)
    data = path.read_bytes()
    path.unlink()
    # Every stream reads back through olefile as written.
    ole = olefile.OleFileIO(data)
    def check(prefix, sub):
        for name, value in sub[1].items():
            if isinstance(value, tuple):
                check(prefix + [name], value)
            else:
                assert ole.openstream(prefix + [name]).read() == value, name
    check([], tree)
    return data


fixtures = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else top / "build" / "containers-fixtures")
clsid = bytes(range(16))
small = cfb((clsid, {"a": rnd(1, 100), "b": rnd(2, 700), "Stor": (b"\x11" * 16, {"x": rnd(3, 50), "y": b""})}))
regular = cfb((clsid, {"big": rnd(4, 4100), "m": rnd(5, 65)}))
signed_db = cfb((clsid, {"\x05DigitalSignature": b"\x30\x82\x00\x10" + rnd(6, 16), "data": rnd(7, 300),
                         "\u4840\u3b2f": rnd(8, 90)}))
# The same small file with a cycle among the root's children: the walks must stop.
cycle = bytearray(small)
directory = 512 * (struct.unpack_from("<I", small, 48)[0] + 1)
child = struct.unpack_from("<I", small, directory + 76)[0]
struct.pack_into("<I", cycle, directory + 128 * child + 68, child)
for name, data, piece in (("small", small, 0), ("small-pieces", small, 3), ("regular", regular, 1),
                          ("signed-db", signed_db, 7), ("sibling-cycle", bytes(cycle), 0)):
    write("compound_file", name, bytes([piece]) + data)

def fixture(name):
    return (fixtures / name).read_bytes()

for name in ("pe32_sha1.exe", "pe64_sha1.exe", "pe32_odd.exe", "pe64_trailing.exe", "cab_plain_sha1.cab",
             "cab_plain.cab"):
    write("container_digest", name, b"\x02" + fixture(name))
write("container_digest", "signed-db", b"\x02" + signed_db)
write("container_digest", "catalog-first", b"\x01" + fixture("pe32_odd_sha1.exe"))
write("container_digest", "flat", b"\x00" + b"plain data, no container\n" * 4)

for name, seed in (("pe32_sha1.exe", 1), ("pe64_odd_sha1.exe", 0x9E3779B9), ("cab_plain_sha1.cab", 77),
                   ("cab_zip.cab", 0)):
    write("stream_hash", name, struct.pack("<I", seed) + fixture(name))
write("stream_hash", "signed-db", struct.pack("<I", 5) + signed_db)
write("stream_hash", "short", struct.pack("<I", 3) + b"MZ\0\0")

magic = {
    "mz": b"MZ", "pe": b"PE\0\0", "mscf": b"MSCF", "cfb": bytes.fromhex("D0CF11E0A1B11AE1"),
    "pe32": b"\x0b\x01", "pe32plus": b"\x0b\x02", "signature_stream": "\x05DigitalSignature".encode("utf-16-le"),
    "root": "Root Entry".encode("utf-16-le"), "endofchain": b"\xfe\xff\xff\xff", "free": b"\xff\xff\xff\xff",
    "fatsect": b"\xfd\xff\xff\xff", "cutoff": b"\x00\x10\x00\x00", "reserve_flag": b"\x04\x00",
    "cert_revision": b"\x00\x02\x02\x00", "sequence": b"\x30\x82",
}
lines = "".join('%s="%s"\n' % (k, "".join("\\x%02X" % b for b in v)) for k, v in magic.items())
for target in ("compound_file", "container_digest", "stream_hash"):
    (here / (target + ".dict")).write_text("# The magic numbers and identifiers of the container formats.\n" + lines)
