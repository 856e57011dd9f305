// Thousands of damaged signature blobs and certificates, each decoded and judged from an exact-size
// copy that ends where an inaccessible page begins (half of the messages start where one ends): no
// crash, no read outside the input, and never a "trusted" verdict when the bytes the signature covers
// changed.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>

#include "authenticode/modern_trust.h"
#include "authenticode/tests/signature_fixture.h"
#include "authenticode/timestamp_token.h"
#include "testing/guard_page.h"

using namespace kdr::auth;
using authtest::Bytes;
using kdrtest::GuardedPages;

namespace {

// What the signer's signature covers, as decoded.
struct SignedBytes {
    Bytes content, authAttributes, encryptedDigest;
    bool operator==(const SignedBytes&) const = default;
};

Bytes bytesOf(const DerBlob& b) { return b.pb ? Bytes(b.pb, b.pb + b.cb) : Bytes(); }

// Decodes and judges every signer; returns how many were trusted and what the first trusted signer
// had signed.
int judge(CertStore& store, const uint8_t* data, uint32_t size, SignedBytes* trustedBytes) {
    authtest::Message m;
    if (!m.decode(data, size)) return 0;
    decodeAllocated<DigestInfo>(decodeIndirectDigest, m.parts.inner->content.pb, m.parts.inner->content.cb);
    int trusted = 0;
    const DerArray& signers = m.parts.signedData->signerInfos;
    for (uint32_t k = 0; k < signers.count; ++k) {
        const SignerInfo& signer = static_cast<const SignerInfo*>(signers.elements)[k];
        wchar_t subject[8], issuer[80], program[4], link[40];
        KdrCalendarTime when;
        SignerOutputs out;
        out.subject = subject, out.subjectCapacity = 8;
        out.issuer = issuer, out.issuerCapacity = 80;
        out.signingTime = &when;
        out.programName = program, out.programNameCapacity = 4;
        out.moreInfo = link, out.moreInfoCapacity = 40;
        readSignerDetails(m.certs, signer, out);
        if (verifySignerTrust(store, m.certs, signer, m.content, m.content, out) == 1) {
            if (trusted++ == 0 && trustedBytes)
                *trustedBytes = SignedBytes{bytesOf(m.content), bytesOf(signer.authAttributes),
                                            bytesOf(signer.encryptedDigest)};
        }
    }
    return trusted;
}

// Offsets of every header in a DER tree, with their header and content lengths.
struct Header {
    size_t offset;
    uint32_t header, length;
};

void headers(const Bytes& in, size_t start, size_t end, int depth, std::vector<Header>* out) {
    size_t pos = start;
    while (pos < end && depth < 24) {
        uint32_t length, header;
        if (!derGetLength(in.data() + pos, static_cast<uint32_t>(end - pos), &length, &header) ||
            length == DerIndefiniteLength)
            return;
        out->push_back(Header{pos, header, length});
        if (in[pos] & 0x20) headers(in, pos + header, pos + header + length, depth + 1, out);
        pos += header + length;
    }
}

Bytes withLength(const Bytes& in, const Header& h, const Bytes& lengthOctets) {
    Bytes out(in.begin(), in.begin() + h.offset + 1);
    out.insert(out.end(), lengthOctets.begin(), lengthOctets.end());
    out.insert(out.end(), in.begin() + h.offset + h.header, in.end());
    return out;
}

// Truncations, single-bit flips and length edits of one seed.
std::vector<Bytes> mutations(const Bytes& seed, std::mt19937& random, size_t flips) {
    std::vector<Bytes> out;
    for (size_t n = 0; n < seed.size(); n += 1 + n / 512) out.emplace_back(seed.begin(), seed.begin() + n);
    for (size_t k = 0; k < flips; ++k) {
        Bytes b = seed;
        size_t at = random() % seed.size();
        b[at] ^= static_cast<uint8_t>(1u << (random() % 8));
        out.push_back(std::move(b));
    }
    std::vector<Header> all;
    headers(seed, 0, seed.size(), 0, &all);
    for (const Header& h : all) {
        uint32_t n = h.length;
        std::vector<Bytes> forms = {{0x80}, {0x85, 0, 0, 0, 0, 1}, {0x84, 0xFF, 0xFF, 0xFF, 0xFF},
                                    {0x84, 0x7F, 0xFF, 0xFF, 0xFF}, {0x00}};
        for (uint32_t v : {n + 1, n - 1, n + 2, n ? n - 2 : 0, n * 2})
            forms.push_back({0x84, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        for (const Bytes& f : forms) out.push_back(withLength(seed, h, f));
    }
    return out;
}

// What a signature trusted under the modern rules had signed, its stamp's signed bytes included.
struct ModernTrusted {
    uint32_t depth = 0;
    SignedBytes bytes;
    authtest::TokenSignedBytes token;
    bool operator==(const ModernTrusted&) const = default;
};

// Walks a blob's signatures under the modern rules; keeps the first trusted one, or with `all` every
// trusted one.
struct ModernJudge {
    CertStore* store;
    bool all = false;
    std::vector<ModernTrusted> trusted;

    static bool visit(void* context, const EmbeddedSignature* parts, uint32_t depth) {
        auto* j = static_cast<ModernJudge*>(context);
        CertList certs;
        if (!parts || parts->signedData->signerInfos.count == 0 ||
            !decodeCertArray(parts->signedData->certificates, &certs))
            return false;
        const auto& signer = *static_cast<const SignerInfo*>(parts->signedData->signerInfos.elements);
        DerBlob content = contentsOf(parts->inner->content);
        wchar_t subject[8];
        KdrCalendarTime when;
        SignerOutputs out;
        out.subject = subject, out.subjectCapacity = 8;
        out.signingTime = &when;
        if (verifySignerTrustModern(*j->store, certs, signer, content, content, out) != KDR_SIGN_REASON_NONE) return false;
        ModernTrusted t;
        t.depth = depth;
        t.bytes = SignedBytes{bytesOf(content), bytesOf(signer.authAttributes), bytesOf(signer.encryptedDigest)};
        DerBlob stamp = findTimeStampToken(signer.unauthAttributes);
        if (stamp.pb) t.token.read(stamp.pb, stamp.cb);
        j->trusted.push_back(std::move(t));
        return !j->all;
    }

    // Authenticode blobs also have their DigestInfo decoded.
    bool judge(const uint8_t* data, uint32_t size, bool authenticode) {
        trusted.clear();
        forEachSignature(data, size, authenticode, visit, this);
        return !trusted.empty();
    }
};

class Mutation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(guard.ok());
        ASSERT_EQ(store.rc, 0u);
    }
    GuardedPages guard{1 << 16};
    authtest::StoreOwner store{authtest::storeBlob({{0, "root"}, {1, "inter"}, {2, "rogue_leaf"}})};
};

}  // namespace

TEST_F(Mutation, SignedMessagesNeverTrustedWhenSignedBytesChange) {
    std::mt19937 random(20261218);
    size_t judged = 0, trustedWithSameBytes = 0;
    for (const char* name : {"tiny_signed.sig", "signed_sha1.p7", "signed_noattr.p7", "signed_expired_ts.p7"}) {
        SCOPED_TRACE(name);
        Bytes seed = authtest::readFixture(name);
        ASSERT_FALSE(seed.empty());
        SignedBytes original;
        ASSERT_EQ(judge(*store.store, guard.place(seed), static_cast<uint32_t>(seed.size()), &original), 1);
        for (const Bytes& m : mutations(seed, random, 2500)) {
            SignedBytes seen;
            // Every other input starts right after a guard page, so that a read before it faults too.
            int trusted = judge(*store.store, guard.place(m, judged % 2 == 1), static_cast<uint32_t>(m.size()), &seen);
            ++judged;
            if (!trusted) continue;
            // A trusted verdict is fine only when the mutation hit bytes that nothing signs (for
            // example the message's own copy of the root).
            ASSERT_TRUE(seen == original) << "trusted after a change of signed bytes";
            ++trustedWithSameBytes;
        }
    }
    EXPECT_GT(judged, 10000u);
    RecordProperty("judged", static_cast<int>(judged));
    RecordProperty("trustedUnsignedChanges", static_cast<int>(trustedWithSameBytes));
}

TEST_F(Mutation, CertificatesAndStoreBlobs) {
    std::mt19937 random(7);
    Bytes message = authtest::readFixture("signed_sha1.p7");
    for (const char* name : {"leaf.der", "inter.der", "root.der"}) {
        SCOPED_TRACE(name);
        Bytes seed = authtest::readFixture(name);
        for (const Bytes& m : mutations(seed, random, 1500)) {
            const uint8_t* p = guard.place(m);
            uint32_t n = static_cast<uint32_t>(m.size());
            auto envelope = decodeAllocated<CertEnvelope>(decodeCertEnvelope, p, n, DerDecodeShareInput);
            if (envelope) {
                auto info = decodeAllocated<CertInfo>(decodeCertInfo, envelope->toBeSigned.pb, envelope->toBeSigned.cb);
                if (info) {
                    uint32_t flags;
                    wchar_t text[16];
                    getUsageFlags(*info, &flags);
                    nameDisplayText(info->subject, text, 16);
                    nameDisplayText(info->issuer, text, 1);
                }
            }
            // The damaged certificate as a stored root, then a message judged against that store.
            Bytes blob{0};
            blob.insert(blob.end(), m.begin(), m.end());
            const uint8_t* q = guard.place(blob);
            CertStore* s = nullptr;
            createCertStore(&s, q, static_cast<uint32_t>(blob.size()));
            ASSERT_NE(s, nullptr);
            if (s->roots.count) judge(*s, message.data(), static_cast<uint32_t>(message.size()), nullptr);
            delete s;
        }
    }
}

// The same under the modern rules, over a stamped SHA-256 signature, an untrusted outer signature with
// a nested one, and an Authenticode file with a nested stamped signature. A change that breaks one
// signature may leave the file trusted through another, never through changed bytes.
TEST_F(Mutation, ModernRulesNeverTrustChangedSignedBytes) {
    std::mt19937 random(20270102);
    size_t judged = 0, trustedWithSameBytes = 0;
    for (const char* name : {"ts_expired_2011.p7", "nested_rogue_outer.p7", "tiny_nested.sig"}) {
        SCOPED_TRACE(name);
        Bytes seed = authtest::readFixture(name);
        ASSERT_FALSE(seed.empty());
        bool authenticode = std::string(name).ends_with(".sig");
        ModernJudge original{store.store, true, {}};
        ASSERT_TRUE(original.judge(guard.place(seed), static_cast<uint32_t>(seed.size()), authenticode));
        for (const Bytes& m : mutations(seed, random, 2000)) {
            ModernJudge seen{store.store, false, {}};
            bool trusted = seen.judge(guard.place(m, judged % 2 == 1), static_cast<uint32_t>(m.size()), authenticode);
            ++judged;
            if (!trusted) continue;
            const auto& o = original.trusted;
            ASSERT_NE(std::find(o.begin(), o.end(), seen.trusted[0]), o.end()) << "trusted after a change of signed bytes";
            ++trustedWithSameBytes;
        }
    }
    EXPECT_GT(judged, 8000u);
    RecordProperty("judged", static_cast<int>(judged));
    RecordProperty("trustedUnsignedChanges", static_cast<int>(trustedWithSameBytes));
}
