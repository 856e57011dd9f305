#!/usr/bin/env python3
"""Writes the signed-file fixtures (signed_*, stamp_*) beside this script, signed with openssl under
the built-in keys whose private halves are in KEY_FOLDER (dsa_key1.pem ... dsa_key4.pem). The keys
never enter the repository; only the files signed with them do.

  python3 sign_fixtures.py KEY_FOLDER

Digests: text blocks digest the signed range's bytes 0x20-0x7F only (MD5, or SHA-256 in the SHA
modes); binary blocks the MD5 of every byte. The verifier takes the whole digest as an integer, so a
SHA-256 digest is reduced mod q before openssl signs it.
"""
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def q_of(key):
    text = subprocess.run(['openssl', 'pkey', '-in', key, '-text', '-noout'], capture_output=True,
                          check=True).stdout.decode()
    m = re.search(r'^Q:\s*\n((?:\s+[0-9a-f:]+\n)+)', text, re.M)
    return int(re.sub(r'[\s:]', '', m.group(1)), 16)


def der_pair(der):
    pos = 2 if der[1] < 0x80 else 2 + (der[1] & 0x7F)
    out = []
    for _ in range(2):
        n = der[pos + 1]
        out.append(int.from_bytes(der[pos + 2:pos + 2 + n], 'big'))
        pos += 2 + n
    return out


def sign(key, digest):
    q = q_of(key)
    h = int.from_bytes(digest, 'big')
    data = digest if len(digest) <= 20 else (h % q).to_bytes(20, 'big')
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
        name = f.name
    try:
        der = subprocess.run(['openssl', 'pkeyutl', '-sign', '-inkey', key, '-in', name],
                             capture_output=True, check=True).stdout
    finally:
        os.unlink(name)
    r, s = der_pair(der)
    return r.to_bytes(20, 'big') + s.to_bytes(20, 'big')


def printable(data):
    return bytes(b for b in data if 0x20 <= b < 0x80)


def text_block(signature):
    return b'KDRSignA' + signature.hex().upper().encode() + b'KDRSignA'


def binary_block(signature):
    return signature + b'KDRSignd'


def md5_stamp(digest):
    return b'KDR_MD5a' + digest.hex().encode() + b'KDR_MD5a'


def uncommented(data, prefix):
    """The bytes an MD5 stamp covers with a comment prefix."""
    kept = bytearray()
    i, n = 0, len(data)
    while i < n:
        while i < n and (data[i] <= 0x20 or data[i] >= 0x80):
            i += 1
        if i >= n:
            break
        i += 1  # the line's first visible character is not hashed
        comment = data[i:i + len(prefix)] == prefix
        while i < n and data[i] not in (0x0D, 0x0A):
            if not comment and 0x20 <= data[i] < 0x80:
                kept.append(data[i])
            i += 1
    return bytes(kept)


TEXT = ('; Product rules, signed text\r\n'
        'version=5.0\r\n'
        '\tname = "Kodra caf\u00e9"\r\n'
        'rule.1 = block *.tmp\n'
        'rule.2 = allow *.txt\r\n').encode('utf-8')


def pe_image(machine, pad, key):
    """A minimal image: MZ header, PE signature, machine type and the certificate-table entry; the
    binary block ends `pad` zero bytes before the table."""
    e = 0x80
    entry = e + (168 if machine in (0x8664, 0x200, 0x284) else 152)
    head = bytearray(0x200)
    head[0:2] = b'MZ'
    head[0x3C:0x40] = struct.pack('<I', e)
    head[e:e + 4] = b'PE\0\0'
    head[e + 4:e + 6] = struct.pack('<H', machine)
    head[0x100:0x200] = bytes((i * 37 + 11) & 0xFF for i in range(0x100))
    table = len(head) + 48 + pad
    certificates = struct.pack('<IHH', 40, 0x200, 2) + bytes(range(32))
    head[entry:entry + 8] = struct.pack('<II', table, len(certificates))
    signature = sign(key, hashlib.md5(bytes(head)).digest())
    return bytes(head) + binary_block(signature) + bytes(pad) + certificates


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    keys = {i: os.path.join(sys.argv[1], 'dsa_key%d.pem' % i) for i in range(1, 5)}
    out = {}

    for k in (1, 2):
        out['signed_text_key%d.txt' % k] = TEXT + text_block(sign(keys[k], hashlib.md5(printable(TEXT)).digest())) + b'\r\n'

    payload = bytes((i * 131 + 7) & 0xFF for i in range(3000))
    out['signed_binary_key3.bin'] = payload + binary_block(sign(keys[3], hashlib.md5(payload).digest()))

    for machine, pad, name in ((0x14C, 0, 'signed_pe_pad0.exe'), (0x14C, 6, 'signed_pe_pad6.exe'),
                               (0x14C, 7, 'signed_pe_pad7.exe'), (0x8664, 3, 'signed_pe64_pad3.exe')):
        out[name] = pe_image(machine, pad, keys[2])

    sha = lambda data: hashlib.sha256(printable(data)).digest()
    out['signed_sha_key4.txt'] = TEXT + text_block(sign(keys[4], sha(TEXT))) + b'\n'
    out['signed_sha_key3.txt'] = TEXT + text_block(sign(keys[3], sha(TEXT))) + b'\n'
    earlier = TEXT + text_block(sign(keys[2], sha(TEXT))) + b'\r\n'
    out['signed_stacked.txt'] = earlier + text_block(sign(keys[4], sha(earlier))) + b'\r\n'

    out['stamp_plain.txt'] = TEXT + md5_stamp(hashlib.md5(printable(TEXT)).digest()) + b'\r\n-- trailer --\r\n'
    commented = (b'x// a comment: the prefix follows the first visible character\r\n'
                 b'//not a comment, hashed from the second slash\r\n'
                 b'///also a comment\r\n'
                 b'  value = 1\r\n'
                 b'\tvalue = 2 // kept\n')
    out['stamp_comment.txt'] = commented + md5_stamp(hashlib.md5(uncommented(commented, b'//')).digest()) + b'\n'

    for name, data in out.items():
        with open(os.path.join(HERE, name), 'wb') as f:
            f.write(data)
        print(name, len(data))


if __name__ == '__main__':
    main()
