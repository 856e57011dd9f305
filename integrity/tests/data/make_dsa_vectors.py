#!/usr/bin/env python3
"""Writes dsa_vectors.txt: signatures made by openssl under the test-only keys beside this script
(dsa_test_1024.pem, dsa_test_2048.pem; created when missing), for the verifier's arithmetic.

The verifier takes the whole digest as an integer (only H mod q matters), so 16-byte MD5 digests
are signed as they are and 32-byte digests are first reduced to H mod q (20 bytes).

Lines:  key NAME P Q G Y                  (hex, big-endian)
        sig NAME DIGEST SIGNATURE         (signature = r || s, 20 bytes each)
  python3 make_dsa_vectors.py > dsa_vectors.txt
"""
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(*args, data=None):
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def ensure_key(name, bits):
    path = os.path.join(HERE, name)
    if not os.path.exists(path):
        with tempfile.TemporaryDirectory() as tmp:
            params = os.path.join(tmp, 'params.pem')
            run('openssl', 'genpkey', '-genparam', '-algorithm', 'DSA', '-pkeyopt',
                'dsa_paramgen_bits:%d' % bits, '-pkeyopt', 'dsa_paramgen_q_bits:160', '-out', params)
            run('openssl', 'genpkey', '-paramfile', params, '-out', path)
    return path


def key_values(path):
    """p, q, g, y of a DSA key file as integers."""
    text = run('openssl', 'pkey', '-in', path, '-text', '-noout').decode()
    values = {}
    for label, field in (('P', 'p'), ('Q', 'q'), ('G', 'g'), ('pub', 'y')):
        m = re.search(r'^%s:\s*\n((?:\s+[0-9a-f:]+\n)+)' % label, text, re.M)
        values[field] = int(re.sub(r'[\s:]', '', m.group(1)), 16)
    return values


def der_signature(der):
    """r and s from the DER SEQUENCE of two INTEGERs."""
    assert der[0] == 0x30
    pos = 2 if der[1] < 0x80 else 2 + (der[1] & 0x7F)
    out = []
    for _ in range(2):
        assert der[pos] == 0x02
        n = der[pos + 1]
        out.append(int.from_bytes(der[pos + 2:pos + 2 + n], 'big'))
        pos += 2 + n
    return out


def sign(path, digest_int, length):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(digest_int.to_bytes(length, 'big'))
        name = f.name
    try:
        return der_signature(run('openssl', 'pkeyutl', '-sign', '-inkey', path, '-in', name))
    finally:
        os.unlink(name)


def main():
    rnd = random.Random(7160)
    print('# written by make_dsa_vectors.py from openssl signatures')
    for name, bits, count in (('dsa_test_1024.pem', 1024, 40), ('dsa_test_2048.pem', 2048, 10)):
        path = ensure_key(name, bits)
        k = key_values(path)
        label = name[:-4]
        print('key %s %x %x %x %x' % (label, k['p'], k['q'], k['g'], k['y']))
        for i in range(count):
            length = 16 if i % 2 == 0 else 32
            digest = rnd.randbytes(length)
            h = int.from_bytes(digest, 'big')
            if i == 2:
                digest = bytes(length)  # H = 0
                h = 0
            if length == 16:
                r, s = sign(path, h, 16)
            else:
                r, s = sign(path, h % k['q'], 20)
            sig = r.to_bytes(20, 'big') + s.to_bytes(20, 'big')
            print('sig %s %s %s' % (label, digest.hex(), sig.hex()))


if __name__ == '__main__':
    main()
