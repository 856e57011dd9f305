#!/usr/bin/env python3
"""extract_cert.py FILE "COMMON NAME" OUT.der: the first DER certificate inside FILE (an EFI image's
embedded vendor certificate, or a signature's certificate set) whose subject's common name is the one
given, written as DER. Fails when there is none."""
import sys

from cryptography import x509
from cryptography.x509.oid import NameOID


def main():
    path, wanted, out = sys.argv[1:4]
    data = open(path, "rb").read()
    at = 0
    while (at := data.find(b"\x30\x82", at)) >= 0:
        length = int.from_bytes(data[at + 2:at + 4], "big") + 4
        try:
            cert = x509.load_der_x509_certificate(data[at:at + length])
        except ValueError:
            at += 1
            continue
        if [a.value for a in cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME)] == [wanted]:
            open(out, "wb").write(data[at:at + length])
            return 0
        at += 1
    print("extract_cert: no %s certificate in %s" % (wanted, path), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
