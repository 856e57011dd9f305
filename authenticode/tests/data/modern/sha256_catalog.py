#!/usr/bin/env python3
"""sha256_catalog.py OUT.cat SIGNER NAME FILE...: a catalog of the newer format, signed by SIGNER of
../files, whose members are the SHA-256 digests of the files (whole files: flat files only)."""
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "files"))
import sigtool  # noqa: E402
from p7edit import tlv  # noqa: E402

SHA256_ALG = tlv(0x30, tlv(0x06, bytes.fromhex("608648016503040201")) + b"\x05\x00")


def main():
    out, signer, name, paths = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    digests = [hashlib.sha256(open(p, "rb").read()).digest() for p in paths]
    sigtool.catalog_of_digests(out, signer, name, digests, SHA256_ALG)


if __name__ == "__main__":
    main()
