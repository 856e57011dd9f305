#!/usr/bin/env python3
"""Signature edits and catalog files for the signature-details tests (RSA through python3-cryptography).

  issue NAME CN ISSUER KIND START END   a certificate (and, when missing, a key in keys/) of KIND ca,
                                         codesign or timestamp, valid from START to END (YYYYMMDD);
                                         ISSUER "self" makes a root
  countersign IN.p7 TSA TIME OUT.p7      add a time-stamp counter-signature by TSA (cert and key of
                                         the test CA in ..) with the UTCTime TIME, and TSA's cert
  catalog OUT.cat SIGNER NAME FILE...    a catalog signed by SIGNER listing the SHA-1 digests of the
                                         files (a PE image by its Authenticode digest); NAME is its
                                         program name
  break OUT.cat                          flip one bit of the catalog's signature
"""
import datetime
import hashlib
import os
import struct
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..")
sys.path.insert(0, DATA)
from p7edit import RSA_ALG, SHA1_ALG, cert_id, children, enc, oid, read_tlv, tlv  # noqa: E402  (the DER helpers of the trust fixtures)


def find(name):
    """A certificate or key of this folder's own chain, else of the test CA beside it."""
    mine = os.path.join(HERE, name)
    return mine if os.path.exists(mine) else os.path.join(DATA, name)


def sign(name, data):
    with open(find(os.path.join("keys", name + ".key")), "rb") as f:
        key = serialization.load_pem_private_key(f.read(), None)
    return key.sign(data, padding.PKCS1v15(), hashes.SHA1())


def cert_der(name):
    return open(find(name + ".der"), "rb").read()


def issuer_serial(name):
    return cert_id(find(name + ".pem"))


def signed_data_parts(blob):
    _, ci, _ = read_tlv(blob, 0)
    ci_items = children(ci)
    sd = children(children(ci_items[1][1])[0][1])
    return ci_items, sd


def countersign(src, tsa, when, dst):
    blob = open(src, "rb").read()
    if blob[:1] != b"\x30":  # a whole certificate-table entry: 8-byte header, blob, padding
        blob = blob[8:]
    _, _, end = read_tlv(blob, 0)
    ci_items, sd = signed_data_parts(blob[:end])
    idx = max(i for i, (t, _) in enumerate(sd) if t == 0x31)
    infos = children(sd[idx][1])
    si = children(infos[0][1])
    enc_digest = next(b for t, b in si if t == 0x04)
    attrs = enc([
        (0x30, oid("1.2.840.113549.1.9.3") + tlv(0x31, oid("1.2.840.113549.1.7.1"))),
        (0x30, oid("1.2.840.113549.1.9.5") + tlv(0x31, tlv(0x17, when.encode()))),
        (0x30, oid("1.2.840.113549.1.9.4") + tlv(0x31, tlv(0x04, hashlib.sha1(enc_digest).digest()))),
    ])
    counter = tlv(0x30, tlv(0x02, b"\x01") + issuer_serial(tsa) + SHA1_ALG + tlv(0xA0, attrs) + RSA_ALG +
                  tlv(0x04, sign(tsa, tlv(0x31, attrs))))
    unauth = tlv(0x30, oid("1.2.840.113549.1.9.6") + tlv(0x31, counter))
    si = [x for x in si if x[0] != 0xA1] + [(0xA1, unauth)]
    infos[0] = (0x30, enc(si))
    sd[idx] = (0x31, enc(infos))
    k = next(i for i, (t, _) in enumerate(sd) if t == 0xA0)
    sd[k] = (0xA0, sd[k][1] + cert_der(tsa))
    ci_items[1] = (0xA0, tlv(0x30, enc(sd)))
    open(dst, "wb").write(tlv(0x30, enc(ci_items)))


def pe_digest(data):
    """The Authenticode SHA-1 of a PE image (checksum and certificate entry left out, padded to 8)."""
    e = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, e + 24)[0]
    entry = e + (152 if magic == 0x10B else 168)
    t, n = struct.unpack_from("<II", data, entry)
    h = hashlib.sha1()
    h.update(data[:e + 88])
    h.update(data[e + 92:entry])
    rest = data[entry + 8:t] + data[t + n:] if n else data[entry + 8:]
    h.update(rest)
    if len(data) % 8:
        h.update(b"\0" * (8 - len(data) % 8))
    return h.digest()


def cab_digest(data):
    """The Authenticode SHA-1 of a cabinet without a reserve area (the field at 4..7 left out)."""
    size, flags = struct.unpack_from("<I", data, 8)[0], struct.unpack_from("<H", data, 30)[0]
    if flags & 4:
        raise SystemExit("cabinets with a reserve area are not listed by this tool")
    return hashlib.sha1(data[:4] + data[8:36] + data[36:size]).digest()


def file_digest(path):
    """The SHA-1 that a catalog lists for a file: a PE image's or a cabinet's Authenticode digest, else
    the digest of the whole file."""
    data = open(path, "rb").read()
    if data[:4] == b"MSCF":
        return cab_digest(data)
    if data[:2] == b"MZ" and len(data) > 0x40:
        e = struct.unpack_from("<I", data, 0x3C)[0]
        if e + 248 < len(data) and data[e:e + 4] == b"PE\0\0":
            return pe_digest(data)
    return hashlib.sha1(data).digest()


def bmp(text):
    return text.encode("utf-16-be")


def catalog(dst, signer, name, files):
    catalog_of_digests(dst, signer, name, [file_digest(path) for path in files])


def catalog_of_digests(dst, signer, name, digests, member_alg=SHA1_ALG):
    """A catalog signed by signer whose members are the given digests, SHA-1 unless member_alg (an
    AlgorithmIdentifier) names another."""
    certs = [signer, "rogue_root" if signer == "rogue_signer" else "ca_inter"]
    entries = []
    for digest in digests:
        # SpcIndirectDataContent with PE-image data and the SHA-1 DigestInfo.
        pe_data = tlv(0x30, oid("1.3.6.1.4.1.311.2.1.15") + tlv(0x30, tlv(0x03, b"\x00") +
                                                                tlv(0xA0, tlv(0xA2, tlv(0x80, b"")))))
        indirect = tlv(0x30, pe_data + tlv(0x30, member_alg + tlv(0x04, digest)))
        member = tlv(0x30, oid("1.3.6.1.4.1.311.2.1.4") + tlv(0x31, indirect))
        entries.append(tlv(0x30, tlv(0x04, digest.hex().upper().encode("utf-16-le")) + tlv(0x31, member)))
    ctl_body = (tlv(0x30, oid("1.3.6.1.4.1.311.12.1.1")) + tlv(0x04, hashlib.md5(name.encode()).digest()) +
                tlv(0x17, b"250101000000Z") + tlv(0x30, oid("1.3.6.1.4.1.311.12.1.2") + b"\x05\x00") +
                tlv(0x30, b"".join(entries)))
    opus = tlv(0x30, tlv(0xA0, tlv(0x80, bmp(name))) + tlv(0xA1, tlv(0x80, b"https://example.test/catalog")))
    attrs = enc([
        (0x30, oid("1.2.840.113549.1.9.3") + tlv(0x31, oid("1.3.6.1.4.1.311.10.1"))),
        (0x30, oid("1.3.6.1.4.1.311.2.1.12") + tlv(0x31, opus)),
        (0x30, oid("1.2.840.113549.1.9.4") + tlv(0x31, tlv(0x04, hashlib.sha1(ctl_body).digest()))),
    ])
    signer_info = tlv(0x30, tlv(0x02, b"\x01") + issuer_serial(signer) + SHA1_ALG + tlv(0xA0, attrs) + RSA_ALG +
                      tlv(0x04, sign(signer, tlv(0x31, attrs))))
    signed = tlv(0x30, tlv(0x02, b"\x01") + tlv(0x31, SHA1_ALG) +
                 tlv(0x30, oid("1.3.6.1.4.1.311.10.1") + tlv(0xA0, tlv(0x30, ctl_body))) +
                 tlv(0xA0, b"".join(cert_der(c) for c in certs)) + tlv(0x31, signer_info))
    open(dst, "wb").write(tlv(0x30, oid("1.2.840.113549.1.7.2") + tlv(0xA0, signed)))


def load_key(name):
    path = os.path.join(HERE, "keys", name + ".key")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        open(path, "wb").write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                 serialization.NoEncryption()))
    with open(find(os.path.join("keys", name + ".key")), "rb") as f:
        return serialization.load_pem_private_key(f.read(), None)


def issue(name, cn, issuer, kind, start, end):
    key = load_key(name)
    subject = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Kodra Test"),
                         x509.NameAttribute(NameOID.COMMON_NAME, cn)])
    if issuer == "self":
        issuer_name, issuer_key = subject, key
    else:
        issuer_name = x509.load_der_x509_certificate(cert_der(issuer)).subject
        issuer_key = load_key(issuer)
    day = lambda t: datetime.datetime.strptime(t, "%Y%m%d").replace(tzinfo=datetime.timezone.utc)
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer_name)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(day(start)).not_valid_after(day(end)))
    authority = kind == "ca"
    builder = builder.add_extension(x509.BasicConstraints(ca=authority, path_length=None), critical=True)
    builder = builder.add_extension(x509.KeyUsage(
        digital_signature=not authority, content_commitment=False, key_encipherment=False, data_encipherment=False,
        key_agreement=False, key_cert_sign=authority, crl_sign=authority, encipher_only=False,
        decipher_only=False), critical=True)
    if kind != "ca":
        usage = ExtendedKeyUsageOID.CODE_SIGNING if kind == "codesign" else ExtendedKeyUsageOID.TIME_STAMPING
        builder = builder.add_extension(x509.ExtendedKeyUsage([usage]), critical=kind == "timestamp")
    cert = builder.sign(issuer_key, hashes.SHA1())
    open(os.path.join(HERE, name + ".der"), "wb").write(cert.public_bytes(serialization.Encoding.DER))
    open(os.path.join(HERE, name + ".pem"), "wb").write(cert.public_bytes(serialization.Encoding.PEM))


def break_signature(path):
    data = bytearray(open(path, "rb").read())
    data[-5] ^= 0x01  # inside the signer's encrypted digest, the last element of the file
    open(path, "wb").write(bytes(data))


def main():
    cmd = sys.argv[1]
    if cmd == "issue":
        issue(*sys.argv[2:8])
    elif cmd == "countersign":
        countersign(*sys.argv[2:6])
    elif cmd == "catalog":
        catalog(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    elif cmd == "break":
        break_signature(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
