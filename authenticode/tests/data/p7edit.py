#!/usr/bin/env python3
"""Edits of PKCS#7 signed data that openssl's commands cannot make; RSA signatures come from openssl.

  countersign IN.p7 TSA TIME OUT.p7 [TYPE]
                                         add a counter-signature by TSA with the given signing time
                                         (12 digits and Z: UTCTime, 14: GeneralizedTime) and
                                         content type (default: data)
  drop-digest IN.p7 SIGNER OUT.p7        remove the messageDigest attribute and sign again
  wrong-digest IN.p7 SIGNER OUT.p7       replace the messageDigest value and sign again
"""
import hashlib
import subprocess
import sys


def read_tlv(data, pos):
    tag = data[pos]
    n = data[pos + 1]
    head = 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(data[pos + 2:pos + 2 + k], "big")
        head += k
    return tag, data[pos + head:pos + head + n], pos + head + n


def children(content):
    out, pos = [], 0
    while pos < len(content):
        tag, body, pos = read_tlv(content, pos)
        out.append((tag, body))
    return out


def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        head = bytes([tag, n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([tag, 0x80 | len(b)]) + b
    return head + body


def enc(items):
    return b"".join(tlv(t, b) for t, b in items)


def oid(text):
    arcs = [int(a) for a in text.split(".")]
    out = bytes([arcs[0] * 40 + arcs[1]])
    for a in arcs[2:]:
        chunk = [a & 0x7F]
        a >>= 7
        while a:
            chunk.append(0x80 | (a & 0x7F))
            a >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, out)


def rsa_sign(key, data, md="sha1"):
    return subprocess.run(["openssl", "dgst", "-" + md, "-sign", key], input=data, check=True,
                          capture_output=True).stdout


def load(path):
    """Returns the path of nested lists down to the first SignerInfo."""
    data = open(path, "rb").read()
    _, ci, _ = read_tlv(data, 0)
    ci_items = children(ci)
    sd = children(children(ci_items[1][1])[0][1])  # [0] -> SignedData SEQUENCE contents
    return ci_items, sd


def save(path, ci_items, sd):
    ci_items[1] = (0xA0, tlv(0x30, enc(sd)))
    open(path, "wb").write(tlv(0x30, enc(ci_items)))


def signer_infos(sd):
    idx = max(i for i, (t, _) in enumerate(sd) if t == 0x31)
    return idx, children(sd[idx][1])


def cert_id(pem):
    der = subprocess.run(["openssl", "x509", "-in", pem, "-outform", "DER"], check=True,
                         capture_output=True).stdout
    _, cert, _ = read_tlv(der, 0)
    tbs = children(children(cert)[0][1])
    if tbs[0][0] == 0xA0:
        tbs = tbs[1:]
    serial, issuer = tbs[0], tbs[2]
    return tlv(0x30, enc([issuer, serial]))


SHA1_ALG = tlv(0x30, oid("1.3.14.3.2.26") + b"\x05\x00")
RSA_ALG = tlv(0x30, oid("1.2.840.113549.1.1.1") + b"\x05\x00")


def countersign(src, tsa, when, dst, content_type="1.2.840.113549.1.7.1"):
    ci_items, sd = load(src)
    idx, infos = signer_infos(sd)
    si = children(infos[0][1])
    enc_digest = next(b for t, b in si if t == 0x04)
    attrs = enc([
        (0x30, oid("1.2.840.113549.1.9.3") + tlv(0x31, oid(content_type))),
        (0x30, oid("1.2.840.113549.1.9.5") + tlv(0x31, tlv(0x17 if len(when) == 13 else 0x18, when.encode()))),
        (0x30, oid("1.2.840.113549.1.9.4") + tlv(0x31, tlv(0x04, hashlib.sha1(enc_digest).digest()))),
    ])
    sig = rsa_sign("keys/%s.key" % tsa, tlv(0x31, attrs))
    counter = tlv(0x30, tlv(0x02, b"\x01") + cert_id(tsa + ".pem") + SHA1_ALG + tlv(0xA0, attrs) + RSA_ALG +
                  tlv(0x04, sig))
    unauth = tlv(0x30, oid("1.2.840.113549.1.9.6") + tlv(0x31, counter))
    si = [x for x in si if x[0] != 0xA1] + [(0xA1, unauth)]
    infos[0] = (0x30, enc(si))
    sd[idx] = (0x31, enc(infos))
    save(dst, ci_items, sd)


def resign(src, signer, dst, edit):
    ci_items, sd = load(src)
    idx, infos = signer_infos(sd)
    si = children(infos[0][1])
    k = next(i for i, (t, _) in enumerate(si) if t == 0xA0)
    attrs = []
    for t, body in children(si[k][1]):
        a = children(body)
        name = a[0][1]
        if name == oid("1.2.840.113549.1.9.4")[2:]:
            a = edit(a)
            if a is None:
                continue
        attrs.append((t, enc(a)))
    si[k] = (0xA0, enc(attrs))
    sig = rsa_sign("keys/%s.key" % signer, tlv(0x31, enc(attrs)))
    si = [(0x04, sig) if t == 0x04 else (t, b) for t, b in si]
    infos[0] = (0x30, enc(si))
    sd[idx] = (0x31, enc(infos))
    save(dst, ci_items, sd)


def main():
    cmd = sys.argv[1]
    if cmd == "countersign":
        countersign(*sys.argv[2:])
    elif cmd == "drop-digest":
        resign(sys.argv[2], sys.argv[3], sys.argv[4], lambda a: None)
    elif cmd == "wrong-digest":
        resign(sys.argv[2], sys.argv[3], sys.argv[4],
               lambda a: [a[0], (0x31, tlv(0x04, hashlib.sha1(b"other content").digest()))])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
