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
