"""Writes a system catalog (a signed certificate trust list) that lists files by their SHA-1 digest,
signed by a key of the test CA: make_catalog.py OUT.cat SIGNER CERT.pem... -- FILE...
(SIGNER's certificate first; every certificate goes into the message)."""
import hashlib
import subprocess
import sys

from p7edit import RSA_ALG, SHA1_ALG, cert_id, oid, rsa_sign, tlv

FLAT_SUBJECT = "{DE351A42-8E59-11D0-8C47-00C04FC295EE}"  # the subject form of a flat file
CTL = "1.3.6.1.4.1.311.10.1"


def seq(*items):
    return tlv(0x30, b"".join(items))


def attribute(kind, value):
    return seq(oid(kind), tlv(0x31, value))


def member(path):
    """One entry: the digest's hexadecimal text as its tag, the member information and the digest."""
    digest = hashlib.sha1(open(path, "rb").read()).digest()
    tag = digest.hex().upper().encode("utf-16-le") + b"\x00\x00"
    info = seq(tlv(0x1E, FLAT_SUBJECT.encode("utf-16-be")), tlv(0x02, b"\x02\x00"))
    indirect = seq(seq(oid("1.3.6.1.4.1.311.2.1.25")), seq(SHA1_ALG, tlv(0x04, digest)))
    attrs = tlv(0x31, attribute("1.3.6.1.4.1.311.12.2.2", info) + attribute("1.3.6.1.4.1.311.2.1.4", indirect))
    return seq(tlv(0x04, tag), attrs)


def main():
    out, signer, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    split = rest.index("--")
    pems, files = rest[:split], rest[split + 1:]
    ctl_body = (seq(oid("1.3.6.1.4.1.311.12.1.1")) + tlv(0x04, bytes(range(16))) + tlv(0x17, b"261220120000Z") +
                seq(oid("1.3.6.1.4.1.311.12.1.2"), b"\x05\x00") + seq(*[member(f) for f in files]))
    signed_attrs = (attribute("1.2.840.113549.1.9.3", oid(CTL)) +
                    attribute("1.2.840.113549.1.9.5", tlv(0x17, b"261220120000Z")) +
                    attribute("1.2.840.113549.1.9.4", tlv(0x04, hashlib.sha1(ctl_body).digest())))
    signature = rsa_sign("keys/%s.key" % signer, tlv(0x31, signed_attrs))
    certs = b"".join(subprocess.run(["openssl", "x509", "-in", p, "-outform", "DER"], check=True,
                                    capture_output=True).stdout for p in pems)
    signer_info = seq(tlv(0x02, b"\x01"), cert_id(pems[0]), SHA1_ALG, tlv(0xA0, signed_attrs), RSA_ALG,
                      tlv(0x04, signature))
    signed_data = seq(tlv(0x02, b"\x01"), tlv(0x31, SHA1_ALG), seq(oid(CTL), tlv(0xA0, tlv(0x30, ctl_body))),
                      tlv(0xA0, certs), tlv(0x31, signer_info))
    open(out, "wb").write(seq(oid("1.2.840.113549.1.7.2"), tlv(0xA0, signed_data)))


main()
