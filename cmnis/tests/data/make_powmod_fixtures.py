#!/usr/bin/env python3
"""Regenerates powmod_cases.txt: base^exponent mod n computed by Python's pow, for moduli of the
shapes that stress the limb and digit boundaries (random, high limbs all ones, just above a power of
two, one limb, two limbs), each with a random base.

Format, one record a line:  case NAME MODULUS-HEX BASE-HEX EXPONENT-HEX RESULT-HEX
(every number big-endian, an even count of digits; the result has the modulus's byte length).
"""
import os, random

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20261218)


def hexbytes(x, length):
    return x.to_bytes(length, "big").hex()


def modulus(kind, bits):
    if kind == "random":
        return rng.getrandbits(bits) | (1 << (bits - 1)) | 1
    if kind == "ones":  # every bit set but a few low ones
        return (1 << bits) - 1 - (rng.getrandbits(min(16, bits - 2)) << 1)
    if kind == "pow2":  # just above a power of two
        return (1 << (bits - 1)) + (rng.getrandbits(min(12, bits - 2)) << 1) + 1
    raise ValueError(kind)


cases = []
shapes = [("random", 17), ("ones", 32), ("random", 33), ("pow2", 64), ("random", 255), ("ones", 256),
          ("random", 512), ("pow2", 1000), ("ones", 1024), ("random", 2047), ("random", 2048),
          ("ones", 2048), ("pow2", 2048), ("random", 2056), ("ones", 3072), ("random", 4096),
          ("pow2", 4096), ("ones", 4096)]
for kind, bits in shapes:
    n = modulus(kind, bits)
    length = (bits + 7) // 8
    base = rng.randrange(n)
    exps = [("e65537", 65537), ("long", rng.getrandbits(min(bits, 256)) | 1)]
    if bits < 1024:
        exps += [("e3", 3), ("e0", 0), ("e1", 1)]
    for exp_name, e in exps:
        elen = max(1, (e.bit_length() + 7) // 8)
        cases.append(f"case {kind}{bits}-{exp_name} {hexbytes(n, length)} {hexbytes(base, length)} "
                     f"{hexbytes(e, elen)} {hexbytes(pow(base, e, n), length)}\n")

with open(os.path.join(HERE, "powmod_cases.txt"), "w", newline="\n") as f:
    f.writelines(cases)
