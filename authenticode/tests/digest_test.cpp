/*
 * Exercises the digest objects and the RSA signature check built on them, against known digests
 * and self-signed certificate fixtures. A digest is created from a kind or an object identifier,
 * fed with update, closed with finish, then read with result or compared with verify, and the
 * tests hold it to that order. The RSA tests digest a certificate's to-be-signed bytes and check
 * its signature with the key inside the same certificate. The later tests repeat this for SHA-2,
 * whose identifiers the classic lookup refuses and the modern one accepts.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "authenticode/digest.h"
#include "authenticode/tests/signature_fixture.h"

using namespace kdr::auth;
using authtest::Bytes;

// An identifier has to match as a whole string: the last entry is SHA-1's with a trailing space
// and must be unsupported. createDigestForOid has to agree with the lookup, giving null exactly
// where the kind is DigestUnsupported.
TEST(DigestFamily, IdentifierTable) {
    struct Case {
        const char* oid;
        uint32_t kind;
    } cases[] = {
        {"1.3.14.3.2.26", DigestSha1},        {"1.3.14.3.2.29", DigestSha1},
        {"1.2.840.113549.1.1.5", DigestSha1}, {"1.2.840.113549.2.5", DigestMd5},
        {"1.2.840.113549.1.1.4", DigestMd5},  {"1.2.840.113549.2.2", DigestMd2},
        {"1.3.14.7.2.2.1", DigestMd2},        {"1.2.840.113549.1.1.11", DigestUnsupported},
        {"2.16.840.1.101.3.4.2.1", DigestUnsupported}, {"1.3.14.3.2.26 ", DigestUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        EXPECT_EQ(digestKindFromOid(c.oid), c.kind);
        DigestPtr d = createDigestForOid(c.oid);
        EXPECT_EQ(d != nullptr, c.kind != DigestUnsupported);
    }
    EXPECT_EQ(createDigest(DigestUnsupported), nullptr);
}

TEST(DigestFamily, KnownDigestsAndStates) {
    struct Case {
        uint32_t kind;
        const char* hex;  // of "abc"
    } cases[] = {
        {DigestSha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestMd5, "900150983cd24fb0d6963f7d28e17f72"},
        {DigestMd2, "da853b0d3f88d99b30283a69e6ded6bb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        DigestPtr d = createDigest(c.kind);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->state(), DigestInitialized);
        EXPECT_EQ(d->finish(), 0);  // nothing fed yet
        const uint8_t* out = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(d->result(&out, &length), 0);
        // The refused finish and result calls above must leave the object usable. The input is
        // split 1 + 2 bytes, so the digest must not depend on how the data is cut up.
        EXPECT_EQ(d->update("a", 1), 1);
        EXPECT_EQ(d->update("bc", 2), 1);
        EXPECT_EQ(d->finish(), 1);
        // A repeated finish succeeds, but an update after it is refused, and the "x" must not
        // reach the digest read below.
        EXPECT_EQ(d->finish(), 1);
        EXPECT_EQ(d->update("x", 1), 0);
        ASSERT_EQ(d->result(&out, &length), 1);
        // 41 is two hex digits for each of SHA-1's 20 bytes plus the terminator. Each snprintf
        // writes a terminator that the next round overwrites; the 16-byte digests end after 32
        // digits.
        char hex[41] = {};
        for (uint32_t k = 0; k < length; ++k) snprintf(hex + 2 * k, 3, "%02x", out[k]);
        EXPECT_STREQ(hex, c.hex);
    }
}

// The last argument of verify set to 1 accepts the digest either bare or behind its DigestInfo
// prefix; 0 accepts only the bare digest.
TEST(DigestFamily, VerifyWithAndWithoutDigestInfo) {
    DigestPtr d = createDigest(DigestSha1);
    d->update("abc", 3);
    d->finish();
    const uint8_t* digest;
    uint32_t length;
    d->result(&digest, &length);
    static const uint8_t prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                     0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    // 15 prefix bytes and 20 digest bytes give the length 35 used below.
    Bytes wrapped(prefix, prefix + sizeof(prefix));
    wrapped.insert(wrapped.end(), digest, digest + length);
    Bytes bare(digest, digest + length);
    EXPECT_EQ(d->verify(bare.data(), 20, 0), 1);
    EXPECT_EQ(d->verify(bare.data(), 20, 1), 1);
    EXPECT_EQ(d->verify(wrapped.data(), 35, 1), 1);
    EXPECT_EQ(d->verify(wrapped.data(), 35, 0), 0);
    wrapped[5] ^= 1;  // the prefix itself is compared
    EXPECT_EQ(d->verify(wrapped.data(), 35, 1), 0);
    bare[19] ^= 1;
    EXPECT_EQ(d->verify(bare.data(), 20, 1), 0);
    // The flipped byte 19 lies outside these 19 bytes, which still match, so only the short length
    // can cause this refusal.
    EXPECT_EQ(d->verify(bare.data(), 19, 1), 0);
}

namespace {

// The certificate's public key, and its own signature bits and to-be-signed digest.
struct SelfSigned {
    DerPtr<CertEnvelope> envelope;
    DerPtr<CertInfo> info;
    // Has to live as long as the object: the envelope is decoded from it with DerDecodeShareInput,
    // and its blobs are read after the constructor has returned.
    Bytes der;
    explicit SelfSigned(const char* name) : der(authtest::readFixture(name)) {
        envelope = decodeAllocated<CertEnvelope>(decodeCertEnvelope, der.data(), static_cast<uint32_t>(der.size()),
                                                 DerDecodeShareInput);
        // info stays null when either decoding fails, so a test that asserts info has checked
        // envelope too.
        if (envelope) info = decodeAllocated<CertInfo>(decodeCertInfo, envelope->toBeSigned.pb, envelope->toBeSigned.cb);
    }
    // The contents of a BIT STRING start with an octet that counts the unused bits. It is skipped,
    // so 257 octets of contents give a 256-byte signature for a 2048-bit key. Needs a decoded
    // envelope and non-empty contents.
    DerBlob signature() const {
        DerBlob bits = contentsOf(envelope->signature);
        return DerBlob{bits.cb - 1, bits.pb + 1};
    }
    // Uses SHA-1 whatever algorithm the certificate names; the SHA-2 test relies on that to get a
    // digest that does not fit.
    DigestPtr tbsDigest() const {
        DigestPtr d = createDigest(DigestSha1);
        d->update(envelope->toBeSigned.pb, envelope->toBeSigned.cb);
        d->finish();
        return d;
    }
};

}  // namespace

TEST(RsaSignature, RootSignsItself) {
    SelfSigned root("root.der");
    ASSERT_TRUE(root.info);
    DerBlob sig = root.signature();
    DigestPtr d = root.tbsDigest();
    EXPECT_EQ(verifyRsaSignature(d.get(), &sig, &root.info->subjectPublicKey), 1);
    // A changed signature or a different key is refused.
    Bytes changed(sig.pb, sig.pb + sig.cb);
    // One flipped bit in a copy is enough to be refused. The original bytes stay intact because
    // sig is used again with the other key.
    changed[100] ^= 0x10;
    DerBlob bad{sig.cb, changed.data()};
    EXPECT_EQ(verifyRsaSignature(d.get(), &bad, &root.info->subjectPublicKey), 0);
    SelfSigned other("rogue_root.der");
    EXPECT_EQ(verifyRsaSignature(d.get(), &sig, &other.info->subjectPublicKey), 0);
    EXPECT_EQ(verifyRsaSignature(nullptr, &sig, &root.info->subjectPublicKey), 0);
}

TEST(RsaSignature, KeyBlobAndSizeLimit) {
    SelfSigned root("root.der");
    const DerBitBlob& key = root.info->subjectPublicKey.publicKey;
    auto blob = decodeAllocated<uint8_t>(derDecodeRsaPublicKey, key.pb, key.cb);
    ASSERT_TRUE(blob);
    uint32_t bits, exponent;
    // The blob has an 8-byte header, then the magic at 8, the bit length at 12 and the exponent at
    // 16. memcpy reads them without assuming alignment.
    memcpy(&bits, blob.get() + 12, 4);
    memcpy(&exponent, blob.get() + 16, 4);
    EXPECT_EQ(memcmp(blob.get() + 8, "RSA1", 4), 0);
    EXPECT_EQ(blob.get()[0], 6);
    EXPECT_EQ(bits, 2048u);  // the modulus has a leading zero octet in its encoding
    EXPECT_EQ(exponent, 65537u);

    // A 4104-bit modulus is refused before the RSA operation.
    Bytes big{0x30, 0x82, 0x02, 0x08, 0x02, 0x82, 0x02, 0x01};
    // The modulus takes 1 + 512 = 513 octets, the 0x0201 in the header above, and 513 * 8 = 4104
    // bits.
    big.push_back(0xC1);
    big.insert(big.end(), 512, 0x55);
    big.insert(big.end(), {0x02, 0x03, 0x01, 0x00, 0x01});
    // The total is 8 + 1 + 512 + 5 = 526 bytes, less the 4-byte outer header 522 = 0x020A. Only
    // the low byte needs setting; big[2] already holds 0x02.
    big[3] = static_cast<uint8_t>(big.size() - 4);
    PublicKeyInfo huge{};
    huge.publicKey = DerBitBlob{static_cast<uint32_t>(big.size()), big.data(), 0};
    DerBlob sig = root.signature();
    DigestPtr d = root.tbsDigest();
    // A return of 0 could also come from a failed RSA operation. The unchanged counter shows that
    // none was started.
    uint32_t before = rsaOperationCount();
    EXPECT_EQ(verifyRsaSignature(d.get(), &sig, &huge), 0);
    EXPECT_EQ(rsaOperationCount(), before);
}

// The last entry adds one more component to SHA-256's identifier, so a matching beginning must not
// be enough.
TEST(DigestFamilyModern, Sha2IdentifiersOnlyUnderTheModernRules) {
    struct Case {
        const char* oid;
        uint32_t kind;
    } cases[] = {
        {"2.16.840.1.101.3.4.2.1", DigestSha256}, {"1.2.840.113549.1.1.11", DigestSha256},
        {"2.16.840.1.101.3.4.2.2", DigestSha384}, {"1.2.840.113549.1.1.12", DigestSha384},
        {"2.16.840.1.101.3.4.2.3", DigestSha512}, {"1.2.840.113549.1.1.13", DigestSha512},
        {"1.3.14.3.2.26", DigestSha1},            {"1.2.840.113549.2.5", DigestMd5},
        {"2.16.840.1.101.3.4.2.4", DigestUnsupported},  // SHA-224 has no object
        {"2.16.840.1.101.3.4.2.1.0", DigestUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        // The classic expectation below relies on the SHA-2 kinds being numbered above
        // DigestUnsupported: a kind up to it is expected unchanged, a higher one becomes
        // DigestUnsupported.
        EXPECT_EQ(digestKindFromOidModern(c.oid), c.kind);
        // The classic rules keep refusing every SHA-2 identifier.
        EXPECT_EQ(digestKindFromOid(c.oid), c.kind <= DigestUnsupported ? c.kind : uint32_t{DigestUnsupported});
    }
    EXPECT_EQ(digestKindFromOidModern(nullptr), uint32_t{DigestUnsupported});
    EXPECT_EQ(createDigest(7), nullptr);
}

TEST(DigestFamilyModern, KnownDigestsAndDigestInfoPrefixes) {
    struct Case {
        uint32_t kind;
        const char* hex;  // of "abc"
        uint8_t prefixByte;  // the algorithm's last identifier byte in its DigestInfo
    } cases[] = {
        {DigestSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 0x01},
        {DigestSha384,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7", 0x02},
        {DigestSha512,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
         0x03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        DigestPtr d = createDigest(c.kind);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->update("ab", 2), 1);
        EXPECT_EQ(d->update("c", 1), 1);
        ASSERT_EQ(d->finish(), 1);
        const uint8_t* out = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(d->result(&out, &length), 1);
        // Room for SHA-512, the longest: 2 * 64 digits and the terminator.
        char hex[129] = {};
        for (uint32_t k = 0; k < length; ++k) snprintf(hex + 2 * k, 3, "%02x", out[k]);
        EXPECT_STREQ(hex, c.hex);
        // DigestInfo: SEQUENCE { SEQUENCE { OID 2.16.840.1.101.3.4.2.n, NULL }, OCTET STRING digest }.
        Bytes info = {0x30, static_cast<uint8_t>(17 + length), 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                      0x65, 0x03, 0x04, 0x02, c.prefixByte, 0x05, 0x00, 0x04, static_cast<uint8_t>(length)};
        // For SHA-256 the outer length is 17 + 32 = 49 and the whole 19 + 32 = 51 bytes. Even
        // SHA-512's 17 + 64 = 81 is below 128, so one length octet is enough.
        info.insert(info.end(), out, out + length);
        EXPECT_EQ(d->verify(info.data(), static_cast<uint32_t>(info.size()), 1), 1);
        EXPECT_EQ(d->verify(info.data(), static_cast<uint32_t>(info.size()), 0), 0);
        // Index 14 is prefixByte: 1 becomes 2, 2 becomes 1 and 3 becomes 0. The digest bytes are
        // still right, so the refusal must come from comparing the prefix.
        info[14] ^= 3;  // another SHA-2's identifier
        EXPECT_EQ(d->verify(info.data(), static_cast<uint32_t>(info.size()), 1), 0);
    }
}

TEST(DigestFamilyModern, RsaSignaturesWithSha2Digests) {
    for (const char* name : {"selfsigned_sha256.der", "selfsigned_sha384.der", "selfsigned_sha512.der"}) {
        SCOPED_TRACE(name);
        SelfSigned cert(name);
        ASSERT_TRUE(cert.info);
        // This identifier names RSA together with a hash, and the lookup reduces it to the digest
        // kind. An unsupported kind has to stop the test here, since createDigest would return
        // null.
        uint32_t kind = digestKindFromOidModern(cert.info->signatureAlgorithm.oid);
        ASSERT_NE(kind, uint32_t{DigestUnsupported});
        EXPECT_EQ(digestKindFromOid(cert.info->signatureAlgorithm.oid), uint32_t{DigestUnsupported});
        DerBlob sig = cert.signature();
        DigestPtr d = createDigest(kind);
        d->update(cert.envelope->toBeSigned.pb, cert.envelope->toBeSigned.cb);
        d->finish();
        EXPECT_EQ(verifyRsaSignature(d.get(), &sig, &cert.info->subjectPublicKey), 1);
        // The same signature checked with a SHA-1 digest of the same bytes fails.
        EXPECT_EQ(verifyRsaSignature(cert.tbsDigest().get(), &sig, &cert.info->subjectPublicKey), 0);
        Bytes tbs(cert.envelope->toBeSigned.pb, cert.envelope->toBeSigned.pb + cert.envelope->toBeSigned.cb);
        // The signature stays genuine while one bit of the signed bytes changes, so the digest no
        // longer matches what was signed.
        tbs[tbs.size() / 2] ^= 1;
        DigestPtr changed = createDigest(kind);
        changed->update(tbs.data(), static_cast<uint32_t>(tbs.size()));
        changed->finish();
        EXPECT_EQ(verifyRsaSignature(changed.get(), &sig, &cert.info->subjectPublicKey), 0);
    }
}
