#!/usr/bin/env python3
"""extract_debian_ca.py SHIM.efi OUT.der: the certificate that Debian's shim image embeds as its vendor
certificate (the self-signed "Debian Secure Boot CA"), written as DER. Fails when there is none."""
import sys

from cryptography import x509
from cryptography.x509.oid import NameOID

WANTED = "Debian Secure Boot CA"


def main():
    data = open(sys.argv[1], "rb").read()
    at = 0
    while (at := data.find(b"\x30\x82", at)) >= 0:
        length = int.from_bytes(data[at + 2:at + 4], "big") + 4
        try:
            cert = x509.load_der_x509_certificate(data[at:at + length])
        except ValueError:
            at += 1
            continue
        names = [a.value for a in cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME)]
        if names == [WANTED] and cert.issuer == cert.subject:
            open(sys.argv[2], "wb").write(data[at:at + length])
            return 0
        at += 1
    print("extract_debian_ca: no %s certificate in %s" % (WANTED, sys.argv[1]), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
