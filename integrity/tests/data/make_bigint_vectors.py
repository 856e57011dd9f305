#!/usr/bin/env python3
"""Writes bigint_vectors.txt: big-number cases with results computed by Python's integers.

The operands are not stored; both this script and the test draw them from the same splitmix64
stream seeded by the case number, so the file stays small. Each result is stored as the 64-bit
FNV-1a hash of its sign character ('+' or '-') followed by its minimal big-endian magnitude bytes.

  python3 make_bigint_vectors.py > bigint_vectors.txt
  python3 make_bigint_vectors.py --show N     # operands and expected values of case N
"""
import random
import sys

MASK64 = (1 << 64) - 1


class Stream:
    def __init__(self, seed):
        self.state = (seed ^ 0x243F6A8885A308D3) & MASK64

    def next64(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def operand(self, bits, shape):
        """A value of exactly `bits` bits (0 bits: zero). Shape 0 random words, 1 all ones,
        2 each word zero, all ones or random."""
        if bits == 0:
            return 0
        n = (bits + 31) // 32
        words = [self.next64() & 0xFFFFFFFF for _ in range(n)]
        if shape == 1:
            words = [0xFFFFFFFF] * n
        elif shape == 2:
            for i in range(n):
                c = self.next64() % 3
                words[i] = 0 if c == 0 else (0xFFFFFFFF if c == 1 else words[i])
        v = sum(w << (32 * i) for i, w in enumerate(words))
        v &= (1 << bits) - 1
        return v | (1 << (bits - 1))


def fnv(value):
    h = 0xCBF29CE484222325
    data = (b'-' if value < 0 else b'+')
    m = abs(value)
    data += m.to_bytes((m.bit_length() + 7) // 8, 'big')
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & MASK64
    return '%016x' % h


def roundup(n):
    if n <= 8:
        return [2, 2, 2, 4, 4, 8, 8, 8, 8][n]
    r = 16
    while r < n:
        r *= 2
    return r


def mont_r(m):
    return 1 << (32 * roundup((m.bit_length() + 31) // 32))


def inverse(a, m):
    try:
        return pow(a, -1, m)
    except ValueError:
        return 0


def signed(v, negative):
    return -v if negative else v


def evaluate(fields):
    """Returns (operands, expected values) of one case line."""
    kind, seed = fields[0], int(fields[1])
    s = Stream(seed)
    if kind == 'arith':
        ba, bb, sa, sb, shape = map(int, fields[2:7])
        a = signed(s.operand(ba, shape), sa)
        b = signed(s.operand(bb, shape), sb)
        r = a % abs(b)
        q = (a - r) // b
        return {'a': a, 'b': b}, [a + b, a - b, a * b, q, r]
    if kind == 'inv':
        ba, bm, sa, shape = map(int, fields[2:6])
        a = signed(s.operand(ba, shape), sa)
        m = s.operand(bm, shape)
        return {'a': a, 'm': m}, [inverse(a, m)]
    if kind == 'mont':
        bm, shape = map(int, fields[2:4])
        m = s.operand(bm, shape) | 1
        a = s.operand(bm, shape) % m
        b = s.operand(bm, 0) % m
        ri = inverse(mont_r(m), m)
        return {'m': m, 'a': a, 'b': b}, [a * b * ri % m, a * a * ri % m]
    if kind in ('pow', 'modpow', 'mult'):
        bm, be1, be2, shape = map(int, fields[2:6])
        m = s.operand(bm, shape)
        if kind == 'pow':
            m |= 1
        x = s.operand(bm, shape) % m
        y = s.operand(bm, 0) % m
        e1 = s.operand(be1, shape)
        e2 = s.operand(be2, 0)
        ops = {'m': m, 'x': x, 'y': y, 'e1': e1, 'e2': e2}
        if kind == 'mult':
            return ops, [(e1 * x + e2 * y) % m]
        return ops, [pow(x, e1, m) * pow(y, e2, m) % m]
    raise ValueError(kind)


def cases(rnd):
    def bits(limit=4096):
        # Half uniform, half biased to small sizes where word boundaries are dense.
        if rnd.random() < 0.5:
            return rnd.randint(1, limit)
        return rnd.randint(1, min(limit, 300))

    def shape():
        return rnd.choice([0, 0, 0, 1, 2, 2])

    for _ in range(1200):
        ba = bits()
        bb = bits() if rnd.random() < 0.7 else rnd.randint(1, ba)
        yield ['arith', ba, bb, rnd.randint(0, 1), rnd.randint(0, 1), shape()]
    for _ in range(500):
        yield ['inv', bits(), bits(), rnd.randint(0, 1), shape()]
    for _ in range(500):
        yield ['mont', rnd.randint(2, 4096) if rnd.random() < 0.5 else rnd.randint(2, 300), shape()]
    for kind, count, limit in (('pow', 120, 4096), ('modpow', 40, 2048), ('mult', 200, 4096)):
        for _ in range(count):
            bm = rnd.randint(2, limit) if rnd.random() < 0.6 else rnd.randint(2, 300)
            e = rnd.choice([0, 1, rnd.randint(1, 46), rnd.randint(47, 260), rnd.randint(261, 1100)])
            e2 = rnd.choice([0, e, rnd.randint(1, 46), rnd.randint(47, 260), rnd.randint(261, 1100)])
            yield [kind, bm, e, e2, shape()]


def main():
    rnd = random.Random(20261218)
    lines = []
    for number, case in enumerate(cases(rnd)):
        fields = [case[0], str(number)] + [str(v) for v in case[1:]]
        lines.append(fields)
    if len(sys.argv) == 3 and sys.argv[1] == '--show':
        fields = lines[int(sys.argv[2])]
        ops, results = evaluate(fields)
        print(' '.join(fields))
        for k, v in ops.items():
            print('%s = %#x' % (k, v))
        for v in results:
            print('expected %#x  %s' % (v, fnv(v)))
        return
    print('# kind case parameters... result hashes; written by make_bigint_vectors.py')
    for fields in lines:
        ops, results = evaluate(fields)
        print(' '.join(fields + [fnv(v) for v in results]))


if __name__ == '__main__':
    main()
