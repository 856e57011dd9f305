#!/usr/bin/env python3
"""Prints the rows of the table in bignum_test.cpp: for each (seed, modulus bytes, exponent bytes), the
inputs drawn from the same generator as the test's, and Python's results of a^e mod n, a*b mod n and
w mod n. The modulus lengths are chosen so that the top 32-bit limb is only partly used."""


class Lcg:
    def __init__(self, seed):
        self.x = seed

    def byte(self):
        self.x = (self.x * 1103515245 + 12345) & 0xFFFFFFFF
        return self.x >> 24

    def bytes(self, n):
        return bytes(self.byte() for _ in range(n))


def case(seed, mod_len, exp_len):
    g = Lcg(seed)
    n = bytearray(g.bytes(mod_len)); n[0] |= 1; n[-1] |= 1
    a = bytearray(g.bytes(mod_len)); a[0] = n[0] >> 1
    b = bytearray(g.bytes(mod_len)); b[0] = n[0] >> 1
    e = bytearray(g.bytes(exp_len))
    if exp_len > 1:
        e[0] = 0
    w = g.bytes(2 * mod_len + 3)
    N, A, B, E, W = (int.from_bytes(v, "big") for v in (n, a, b, e, w))
    f = lambda v: v.to_bytes(mod_len, "big").hex()
    return f(pow(A, E, N)), f(A * B % N), f(W % N)


for seed, m, el in [(1, 3, 1), (2, 5, 3), (3, 6, 6), (4, 13, 13), (5, 125, 4), (6, 129, 129), (7, 131, 2)]:
    p, mm, r = case(seed, m, el)
    print(f'    {{{seed}, {m}, {el},\n     "{p}",\n     "{mm}",\n     "{r}"}},')
