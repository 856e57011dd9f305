#!/usr/bin/env python3
"""Regenerates rsa_cases.txt: three RSA keys made by openssl (the private halves stay in a temporary
folder and are thrown away), signatures made by openssl, blocks with broken padding raised to the
private exponent by openssl, and forgeries against the e=3 key computed from its public half alone.

Format, one record a line:
  key  NAME BITS EXPONENT-HEX MODULUS-HEX
  case NAME KEY RESULT SIGNATURE-HEX DATA-HEX   (DATA '-' when RESULT is not 0; RESULT 'data' is 0
                                                 with data other than the DigestInfo of MESSAGE)
"""
import hashlib, os, re, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MESSAGE = b"The signed text of the RSA tests.\n"
SHA1_PREFIX = bytes.fromhex("3021300906052b0e03021a05000414")
SHA256_PREFIX = bytes.fromhex("3031300d060960864801650304020105000420")


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def public_half(path):
    text = openssl("pkey", "-in", path, "-noout", "-text_pub").decode()
    modulus = int("".join(re.search(r"Modulus:\s*\n((?:\s+[0-9a-f:]+\n)+)", text).group(1).split()).replace(":", ""), 16)
    exponent = int(re.search(r"Exponent: (\d+)", text).group(1))
    return modulus, exponent


def raw_sign(path, block):
    # The bare private operation: openssl offers it as decryption without padding.
    return openssl("pkeyutl", "-decrypt", "-inkey", path, "-pkeyopt", "rsa_padding_mode:none", data=block)


def icbrt(x):
    lo, hi = 0, 1 << ((x.bit_length() + 2) // 3 + 1)
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if mid ** 3 <= x:
            lo = mid
        else:
            hi = mid - 1
    return lo


def cbrt_mod_2k(d, bits):
    """x with x^3 = d (mod 2^bits), d odd (cubing is a bijection on odd residues)."""
    x = 1
    for i in range(1, bits):
        if (x ** 3 - d) % (1 << (i + 1)):
            x |= 1 << i
    return x


def forge_garbage_after(k, digest_info):
    # 00 01 FF*8 00 DigestInfo, then whatever the cube root leaves: only a parser that ignores what
    # follows the DigestInfo is fooled.
    prefix = b"\x00\x01" + b"\xff" * 8 + b"\x00" + digest_info
    top = int.from_bytes(prefix + b"\xff" * (k - len(prefix)), "big")
    s = icbrt(top)
    em = (s ** 3).to_bytes(k, "big")
    assert em.startswith(prefix)
    return s.to_bytes(k, "big")


def forge_garbage_inside(k, suffix, ff_count):
    # 00 01 FF*ff_count, garbage, then 00 DigestInfo at the very end: the top bytes come from a cube
    # root, the bottom bytes from a cube root modulo a power of two.
    low_bits = 8 * len(suffix)
    low = cbrt_mod_2k(int.from_bytes(suffix, "big"), low_bits)
    prefix = b"\x00\x01" + b"\xff" * ff_count
    high = icbrt(int.from_bytes(prefix + b"\x80" + b"\x00" * (k - len(prefix) - 1), "big"))
    s = ((high >> low_bits) << low_bits) + low
    em = (s ** 3).to_bytes(k, "big")
    assert em.startswith(prefix) and em.endswith(suffix)
    return s.to_bytes(k, "big"), em


def main():
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        keys = {}
        for name, bits, e in [("rsa1024", 1024, 65537), ("rsa2048", 2048, 65537), ("rsa4096e3", 4096, 3)]:
            path = os.path.join(tmp, name + ".pem")
            openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", f"rsa_keygen_bits:{bits}",
                    "-pkeyopt", f"rsa_keygen_pubexp:{e}", "-out", path)
            n, e = public_half(path)
            keys[name] = (path, n, e, (n.bit_length() + 7) // 8)
            out.append(f"key {name} {bits} {e:x} {n:0{2 * keys[name][3]}x}")
        msg = os.path.join(tmp, "message.txt")
        open(msg, "wb").write(MESSAGE)

        def case(name, key, result, sig, data):
            out.append(f"case {name} {key} {result} {sig.hex()} {data.hex() if data is not None else '-'}")

        # Signatures as openssl makes them.
        sha1_info = SHA1_PREFIX + hashlib.sha1(MESSAGE).digest()
        sha256_info = SHA256_PREFIX + hashlib.sha256(MESSAGE).digest()
        for key, md, info in [("rsa1024", "-sha1", sha1_info), ("rsa2048", "-sha256", sha256_info),
                              ("rsa4096e3", "-sha1", sha1_info)]:
            sig = openssl("dgst", md, "-sign", keys[key][0], msg)
            case(f"openssl{md}", key, 0, sig, info)

        # Blocks laid out by hand, raised to the private exponent.
        path, n, e, k = keys["rsa2048"]

        def make(head, pad, sep, data):
            b = head + pad + sep + data
            assert len(b) == k, (len(b), k)
            return b

        short = sha1_info
        cases = [
            ("empty-data", 0, make(b"\x00\x01", b"\xff" * (k - 3), b"\x00", b"")),
            ("eight-ff", 0, make(b"\x00\x01", b"\xff" * 8, b"\x00", b"\x5a" * (k - 11))),
            ("seven-ff", 13, make(b"\x00\x01", b"\xff" * 7, b"\x00", b"\x5a" * (k - 10))),
            ("block-type-2", 13, make(b"\x00\x02", b"\xff" * (k - 3 - len(short)), b"\x00", short)),
            ("block-type-0", 13, make(b"\x00\x00", b"\xff" * (k - 3 - len(short)), b"\x00", short)),
            ("no-leading-zero", 13, make(b"\x01\x01", b"\xff" * (k - 3 - len(short)), b"\x00", short)),
            ("no-separator", 13, make(b"\x00\x01", b"\xff" * (k - 2), b"", b"")),
            ("non-ff-in-padding", 13, make(b"\x00\x01", b"\xff" * 20 + b"\xfe" + b"\xff" * (k - 24 - len(short)), b"\x00", short)),
            ("separator-not-zero", 13, make(b"\x00\x01", b"\xff" * (k - 3 - len(short)), b"\x01", short)),
        ]
        for name, result, b in cases:
            data = b[dataOffset(b):] if result == 0 else None
            case(name, "rsa2048", result, raw_sign(path, b), data)

        # Forgeries against e=3 from the public half only.
        path, n, e, k = keys["rsa4096e3"]
        sig = forge_garbage_after(k, sha1_info)
        em = pow(int.from_bytes(sig, "big"), 3, n).to_bytes(k, "big")
        case("forged-garbage-after-digestinfo", "rsa4096e3", "data", sig, em[11:])
        # The suffix must be odd for the cube root modulo 2^m; vary the message until it is.
        counter = 0
        while True:
            info = SHA1_PREFIX + hashlib.sha1(MESSAGE + str(counter).encode()).digest()
            if info[-1] & 1:
                break
            counter += 1
        for ff in (8, 0):
            sig, em = forge_garbage_inside(k, b"\x00" + info, ff)
            assert em[2 + ff] not in (0x00, 0xff)
            case(f"forged-garbage-before-digestinfo-{ff}ff", "rsa4096e3", 13, sig, None)
    open(os.path.join(HERE, "rsa_cases.txt"), "w").write("\n".join(out) + "\n")


def dataOffset(b):
    i = 2
    while b[i] == 0xff:
        i += 1
    return i + 1


if __name__ == "__main__":
    sys.exit(main())
