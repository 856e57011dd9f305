#!/usr/bin/env python3
"""Time-stamp tokens and nested signatures attached to PKCS#7 signed data (the tokens themselves come
from `openssl ts` and `openssl cms`).

  encdigest IN.p7 OUT.bin                write the first signer's encrypted digest (what a stamp imprints)
  tstinfo TOKEN.der OUT.der TIME [flip]  the token's TSTInfo with genTime TIME (GeneralizedTime text, or
                                         "keep") and, with "flip", the last imprint byte changed
  attach IN.p7 TOKEN.der OUT.p7          add TOKEN as the first signer's RFC 3161 counter-signature
  nest OUTER.p7 OUT.p7 INNER.p7...       add the INNER signatures as nested signatures of OUTER's first
                                         signer (one attribute, one value each)
"""
import sys

from p7edit import children, enc, load, oid, read_tlv, save, signer_infos, tlv

TIME_STAMP_TOKEN = "1.3.6.1.4.1.311.3.3.1"
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"


def first_signer(path):
    ci_items, sd = load(path)
    idx, infos = signer_infos(sd)
    return ci_items, sd, idx, infos, children(infos[0][1])


def encdigest(src, dst):
    *_, si = first_signer(src)
    open(dst, "wb").write(next(b for t, b in si if t == 0x04))


def tstinfo(token, dst, when, flip=None):
    data = open(token, "rb").read()
    _, ci, _ = read_tlv(data, 0)
    sd = children(children(children(ci)[1][1])[0][1])
    encap = children(next(b for t, b in sd if t == 0x30))
    wrapped = children(encap[1][1])[0][1]  # [0] -> OCTET STRING contents
    _, body, _ = read_tlv(wrapped, 0)
    fields = children(body)
    if when != "keep":
        fields = [(0x18, when.encode()) if t == 0x18 else (t, b) for t, b in fields]
    if flip:
        imprint = children(fields[2][1])
        octets = bytearray(imprint[1][1])
        octets[-1] ^= 0x01
        fields[2] = (0x30, enc([imprint[0], (0x04, bytes(octets))]))
    open(dst, "wb").write(tlv(0x30, enc(fields)))


def add_unauth(src, dst, type_oid, values):
    ci_items, sd, idx, infos, si = first_signer(src)
    attribute = (0x30, oid(type_oid) + tlv(0x31, b"".join(values)))
    old = next((b for t, b in si if t == 0xA1), b"")
    si = [x for x in si if x[0] != 0xA1] + [(0xA1, old + tlv(*attribute))]
    infos[0] = (0x30, enc(si))
    sd[idx] = (0x31, enc(infos))
    save(dst, ci_items, sd)


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "encdigest":
        encdigest(*args)
    elif cmd == "tstinfo":
        tstinfo(*args)
    elif cmd == "attach":
        add_unauth(args[0], args[2], TIME_STAMP_TOKEN, [open(args[1], "rb").read()])
    elif cmd == "nest":
        add_unauth(args[0], args[1], NESTED_SIGNATURE, [open(p, "rb").read() for p in args[2:]])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
