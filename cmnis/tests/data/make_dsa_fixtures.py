#!/usr/bin/env python3
"""Regenerates dsa_signatures.txt: for each built-in key, signatures made by openssl over an MD5 and a
SHA-256 digest, for checking the public values GetKeyData hands out.

Needs the private keys (KDR_DSA_KEYS, default /work/keys, files dsa_key1.pem .. dsa_key4.pem); they
are never in the repository. The product's DSA takes the whole digest as a number, only its value
modulo q mattering, so a 32-byte digest is reduced modulo q before openssl signs it (openssl keeps all
160 bits of a 20-byte input).

Format, one signature a line: sig KEY-INDEX DIGEST-HEX R-HEX S-HEX
"""
import hashlib, os, re, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = os.environ.get("KDR_DSA_KEYS", "/work/keys")
MESSAGE = b"A file signed with the product's own key.\n"


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def q_of(path):
    text = openssl("pkey", "-in", path, "-noout", "-text_pub").decode()
    return int("".join(re.search(r"Q:\s*\n((?:\s+[0-9a-f:]+\n)+)", text).group(1).split()).replace(":", ""), 16)


def der_ints(der):
    # SEQUENCE { INTEGER r, INTEGER s }, short lengths (a 160-bit q keeps them below 128 bytes).
    assert der[0] == 0x30
    i, out = 2, []
    while i < len(der):
        assert der[i] == 0x02
        n = der[i + 1]
        out.append(int.from_bytes(der[i + 2:i + 2 + n], "big"))
        i += 2 + n
    return out


def main():
    lines = []
    for index in range(1, 5):
        path = os.path.join(KEYS, f"dsa_key{index}.pem")
        q = q_of(path)
        for digest in (hashlib.md5(MESSAGE).digest(), hashlib.sha256(MESSAGE).digest()):
            h = (int.from_bytes(digest, "big") % q).to_bytes(20, "big") if len(digest) > 20 else digest
            r, s = der_ints(openssl("pkeyutl", "-sign", "-inkey", path, data=h))
            lines.append(f"sig {index} {digest.hex()} {r:040x} {s:040x}")
    open(os.path.join(HERE, "dsa_signatures.txt"), "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    sys.exit(main())
