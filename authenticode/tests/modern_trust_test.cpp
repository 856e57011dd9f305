// The modern signer trust check: SHA-2 signers, RFC 3161 stamps beside the old counter-signature, the
// whole chain valid at the stamp's time, nested signatures, and the reason of every refusal; the
// classic check keeps refusing every SHA-2 signature.
#include <gtest/gtest.h>

#include <algorithm>

#include "authenticode/modern_trust.h"
#include "authenticode/tests/signature_fixture.h"

using namespace kdr::auth;
using authtest::Bytes;
using authtest::Message;
using authtest::StoreOwner;
using authtest::storeBlob;

namespace {

using StoreEntries = std::vector<std::pair<uint8_t, std::string>>;
const StoreEntries kRoot = {{0, "root"}};

uint32_t modern(const Message& m, CertStore& store, const SignerOutputs& outputs = {}) {
    return verifySignerTrustModern(store, m.certs, *m.signer, m.content, m.content, outputs);
}

struct ModernCase {
    const char* message;
    StoreEntries store;
    uint32_t reason;
};

void PrintTo(const ModernCase& c, std::ostream* os) {
    *os << c.message << " with " << c.store.size() << " stored certificates";
}

class ModernTrust : public ::testing::TestWithParam<ModernCase> {};

}  // namespace

TEST_P(ModernTrust, Reason) {
    const ModernCase& c = GetParam();
    Message m;
    ASSERT_TRUE(m.load(c.message));
    StoreOwner s(storeBlob(c.store));
    ASSERT_EQ(s.rc, 0u);
    EXPECT_EQ(modern(m, *s.store), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ModernTrust,
    ::testing::Values(
        // SHA-256 signers, with and without an RFC 3161 stamp; the classic fixtures keep their verdicts.
        ModernCase{"ts_valid.p7", kRoot, KDR_SIGN_REASON_NONE}, ModernCase{"signed_sha256.p7", kRoot, KDR_SIGN_REASON_NONE},
        ModernCase{"signed_sha1.p7", kRoot, KDR_SIGN_REASON_NONE}, ModernCase{"tiny_signed.sig", kRoot, KDR_SIGN_REASON_NONE},
        ModernCase{"signed_md5.p7", kRoot, KDR_SIGN_REASON_NONE},
        // Expired signers: an RFC 3161 stamp of 2011 holds; one made now, one over another imprint, one
        // by a stamper without time-stamping usage, one whose stamper or whose stamper's authority was
        // not valid at genTime, and one by a disallowed stamper do not.
        ModernCase{"ts_expired_2011.p7", kRoot, KDR_SIGN_REASON_NONE},
        ModernCase{"ts_expired_stamped_now.p7", kRoot, KDR_SIGN_REASON_EXPIRED},
        ModernCase{"ts_expired_imprint.p7", kRoot, KDR_SIGN_REASON_EXPIRED},
        ModernCase{"ts_expired_codesign_tsa.p7", kRoot, KDR_SIGN_REASON_EXPIRED},
        ModernCase{"ts_expired_tsa_expired.p7", kRoot, KDR_SIGN_REASON_EXPIRED},
        ModernCase{"ts_expired_tsa_late.p7", kRoot, KDR_SIGN_REASON_EXPIRED},
        ModernCase{"ts_expired_2011.p7", {{0, "root"}, {2, "tsa"}}, KDR_SIGN_REASON_EXPIRED},
        // The stamp holds, but the signer's intermediate was not yet valid at its time.
        ModernCase{"ts_expired_late_inter.p7", kRoot, KDR_SIGN_REASON_EXPIRED},
        // A signer valid now does not need its stamp, even a broken one.
        ModernCase{"ts_valid_imprint.p7", kRoot, KDR_SIGN_REASON_NONE},
        // The old counter-signature still counts, under the same whole-chain rule.
        ModernCase{"signed_expired_ts.p7", kRoot, KDR_SIGN_REASON_NONE},
        ModernCase{"signed_expired.p7", kRoot, KDR_SIGN_REASON_EXPIRED},
        ModernCase{"signed_expired_ts_late_inter.p7", kRoot, KDR_SIGN_REASON_EXPIRED},
        ModernCase{"signed_expired_ts_expired_tsa.p7", kRoot, KDR_SIGN_REASON_EXPIRED},
        ModernCase{"signed_lifetime_ts.p7", kRoot, KDR_SIGN_REASON_EXPIRED},
        // One reason per refusal.
        ModernCase{"signed_wrongdigest.p7", kRoot, KDR_SIGN_REASON_SIGNER_SIGNATURE},
        ModernCase{"signed_nodigest.p7", kRoot, KDR_SIGN_REASON_SIGNER_SIGNATURE},
        ModernCase{"signed_rogue.p7", kRoot, KDR_SIGN_REASON_UNTRUSTED_ROOT},
        ModernCase{"ts_valid.p7", {}, KDR_SIGN_REASON_UNTRUSTED_ROOT},
        ModernCase{"signed_under_leaf.p7", kRoot, KDR_SIGN_REASON_UNTRUSTED_ROOT},
        ModernCase{"ts_valid.p7", {{0, "root"}, {2, "inter"}}, KDR_SIGN_REASON_DISALLOWED},
        ModernCase{"signed_sha256.p7", {{0, "root"}, {2, "root"}}, KDR_SIGN_REASON_DISALLOWED},
        ModernCase{"signed_tsonly.p7", kRoot, KDR_SIGN_REASON_USAGE},
        ModernCase{"signed_under_server.p7", kRoot, KDR_SIGN_REASON_USAGE},
        ModernCase{"signed_noeku_under_eku.p7", kRoot, KDR_SIGN_REASON_USAGE},
        ModernCase{"signed_twice.p7", kRoot, KDR_SIGN_REASON_MALFORMED},
        ModernCase{"signed_ecdsa.p7", kRoot, KDR_SIGN_REASON_UNSUPPORTED},
        // The outer signature of a nested pair on its own.
        ModernCase{"nested_rogue_outer.p7", kRoot, KDR_SIGN_REASON_UNTRUSTED_ROOT},
        ModernCase{"nested_sha1_outer.p7", kRoot, KDR_SIGN_REASON_NONE}),
    [](const auto& info) {
        std::string name = info.param.message;
        return name.substr(0, name.find('.')) + "_" + std::to_string(info.index);
    });

TEST(ModernTrust, ClassicRulesStillRefuseEverySha2Signature) {
    StoreOwner s(authtest::rootOnly());
    for (const char* name : {"signed_sha256.p7", "ts_valid.p7", "ts_valid_imprint.p7", "ts_expired_2011.p7",
                             "ts_expired_stamped_now.p7", "ts_expired_imprint.p7", "ts_expired_codesign_tsa.p7",
                             "ts_expired_tsa_expired.p7", "ts_expired_tsa_late.p7", "ts_expired_late_inter.p7",
                             "signed_ecdsa.p7"}) {
        SCOPED_TRACE(name);
        Message m;
        ASSERT_TRUE(m.load(name));
        // Before and after the modern check: links it verified must not let the classic one through.
        EXPECT_EQ(m.judge(*s.store), 0);
        modern(m, *s.store);
        EXPECT_EQ(m.judge(*s.store), 0);
    }
}

// Certificates signed with SHA-256 link under the modern rules only, and the relation table they share
// learns no such link.
TEST(ModernTrust, Sha256CertificateLinksStayOutOfTheClassicCache) {
    for (const char* name : {"selfsigned_sha256.der", "selfsigned_sha384.der", "selfsigned_sha512.der"}) {
        SCOPED_TRACE(name);
        Bytes der = authtest::readFixture(name);
        ASSERT_FALSE(der.empty());
        CertSource source{static_cast<uint32_t>(der.size()), der.data()};
        CertList list;
        ASSERT_TRUE(decodeCertList(1, &source, &list));
        Bytes blob{0};
        blob.insert(blob.end(), der.begin(), der.end());
        StoreOwner s(blob);
        ChainWindow window;
        EXPECT_EQ(judgeChain(*s.store, list, 0, UsageCodeSigning, DigestRules::Modern, &window), ChainVerdict::Trusted);
        EXPECT_EQ(judgeChain(*s.store, list, 0, UsageCodeSigning, DigestRules::Classic, &window), ChainVerdict::Trusted)
            << "a self-signed trusted root needs no link";
        EXPECT_EQ(s.store->relationCount, 0u);
    }
    // The SHA-256 signature of the ECDSA signer's certificate links it to the intermediate.
    Message ec;
    ASSERT_TRUE(ec.load("signed_ecdsa.p7"));
    StoreOwner s(authtest::rootOnly());
    uint32_t relations = s.store->relationCount;
    EXPECT_EQ(judgeChain(*s.store, ec.certs, 0, UsageCodeSigning, DigestRules::Classic, nullptr),
              ChainVerdict::Unsupported);
    EXPECT_EQ(judgeChain(*s.store, ec.certs, 0, UsageCodeSigning, DigestRules::Modern, nullptr), ChainVerdict::Trusted);
    // Only the intermediate -> root link (SHA-1) was recorded.
    EXPECT_EQ(s.store->relationCount, relations + 1);
}

TEST(ModernTrustOutputs, OnlyATrustedVerdictWritesThem) {
    struct Case {
        const char* message;
        uint32_t reason;
        const wchar_t* subject;
        uint16_t year, month, day, hour, millis;
    } cases[] = {
        {"ts_expired_2011.p7", KDR_SIGN_REASON_NONE, L"Kodra Expired Signer", 2011, 6, 1, 12, 500},
        {"signed_expired_ts.p7", KDR_SIGN_REASON_NONE, L"Kodra Expired Signer", 2011, 6, 1, 12, 0},
        // A stamp that does not hold reports no time beside a signature valid now.
        {"ts_valid_imprint.p7", KDR_SIGN_REASON_NONE, L"Kodra Test Signer", 0, 0, 0, 0, 0},
        {"ts_expired_imprint.p7", KDR_SIGN_REASON_EXPIRED, L"", 0, 0, 0, 0, 0},
        {"ts_expired_stamped_now.p7", KDR_SIGN_REASON_EXPIRED, L"", 0, 0, 0, 0, 0},
        {"signed_rogue.p7", KDR_SIGN_REASON_UNTRUSTED_ROOT, L"", 0, 0, 0, 0, 0},
    };
    StoreOwner s(authtest::rootOnly());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Message m;
        ASSERT_TRUE(m.load(c.message));
        wchar_t subject[64] = L"", issuer[64] = L"";
        KdrCalendarTime when{};
        SignerOutputs out;
        out.subject = subject, out.subjectCapacity = 64;
        out.issuer = issuer, out.issuerCapacity = 64;
        out.signingTime = &when;
        EXPECT_EQ(modern(m, *s.store, out), c.reason);
        EXPECT_STREQ(subject, c.subject);
        EXPECT_STREQ(issuer, c.reason == KDR_SIGN_REASON_NONE ? L"Kodra Test Intermediate" : L"");
        EXPECT_EQ(when.year, c.year);
        EXPECT_EQ(when.month, c.month);
        EXPECT_EQ(when.day, c.day);
        EXPECT_EQ(when.hour, c.hour);
        EXPECT_EQ(when.milliseconds, c.millis);
    }
    // The token of a signer valid now: `openssl ts` stamped it when the fixtures were made.
    Message m;
    ASSERT_TRUE(m.load("ts_valid.p7"));
    KdrCalendarTime when{};
    SignerOutputs out;
    out.signingTime = &when;
    ASSERT_EQ(modern(m, *s.store, out), KDR_SIGN_REASON_NONE);
    EXPECT_GE(when.year, 2026);
}

namespace {

struct Seen {
    uint32_t depth, reason;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) { *os << "{depth " << s.depth << ", reason " << s.reason << "}"; }

// Judges each signature it is handed under both rules; accepts the first the modern rules trust,
// unless it is to see them all.
struct Walker {
    explicit Walker(CertStore* s) : store(s) {}
    CertStore* store;
    std::vector<Seen> seen;
    bool acceptNone = false;
    std::vector<int> classic;
    std::vector<std::string> digests;  // the DigestInfo's algorithm of each signature

    static bool visit(void* context, const EmbeddedSignature* parts, uint32_t depth) {
        auto* w = static_cast<Walker*>(context);
        uint32_t reason = KDR_SIGN_REASON_MALFORMED;
        CertList certs;
        if (parts && parts->signedData->signerInfos.count && decodeCertArray(parts->signedData->certificates, &certs)) {
            const auto& signer = *static_cast<const SignerInfo*>(parts->signedData->signerInfos.elements);
            DerBlob content = contentsOf(parts->inner->content);
            reason = verifySignerTrustModern(*w->store, certs, signer, content, content, {});
            w->classic.push_back(verifySignerTrust(*w->store, certs, signer, content, content, {}));
            if (parts->digest) w->digests.push_back(parts->digest->digestAlgorithm.oid);
        }
        w->seen.push_back(Seen{depth, reason});
        return !w->acceptNone && reason == KDR_SIGN_REASON_NONE;
    }

    bool walk(const Bytes& blob, bool wantDigest = false) {
        seen.clear(), classic.clear(), digests.clear();
        return forEachSignature(blob.data(), static_cast<uint32_t>(blob.size()), wantDigest, visit, this);
    }
};

// The blob with one byte of `inner`'s signer signature changed where it lies nested inside.
Bytes withNestedSignatureChanged(const Bytes& outer, const char* inner) {
    Message m;
    EXPECT_TRUE(m.load(inner));
    const DerBlob& sig = m.signer->encryptedDigest;
    auto at = std::search(outer.begin(), outer.end(), sig.pb, sig.pb + sig.cb);
    EXPECT_NE(at, outer.end());
    Bytes out = outer;
    out[(at - outer.begin()) + sig.cb / 2] ^= 0x01;
    return out;
}

}  // namespace

TEST(NestedSignatures, FoundAndVerifiedBesideTheOuterOne) {
    StoreOwner s(authtest::rootOnly());
    Walker w(s.store);
    constexpr uint32_t untrusted = KDR_SIGN_REASON_UNTRUSTED_ROOT, none = KDR_SIGN_REASON_NONE;
    // The outer SHA-1 signature is untrusted; the nested time-stamped SHA-256 one (expired signer) holds.
    Bytes rogueOuter = authtest::readFixture("nested_rogue_outer.p7");
    EXPECT_TRUE(w.walk(rogueOuter));
    EXPECT_EQ(w.seen, (std::vector<Seen>{{0, untrusted}, {1, none}}));
    Message outer;
    ASSERT_TRUE(outer.load("nested_rogue_outer.p7"));
    EXPECT_EQ(outer.judge(*s.store), 0);
    // A valid SHA-1 outer signature ends the walk before the nested one is read.
    Bytes sha1Outer = authtest::readFixture("nested_sha1_outer.p7");
    EXPECT_TRUE(w.walk(sha1Outer));
    EXPECT_EQ(w.seen, (std::vector<Seen>{{0, none}}));
    // The nested signature altered: the intact outer one still carries the file, the untrusted one not.
    EXPECT_TRUE(w.walk(withNestedSignatureChanged(sha1Outer, "ts_valid.p7")));
    EXPECT_FALSE(w.walk(withNestedSignatureChanged(rogueOuter, "ts_expired_2011.p7")));
    EXPECT_EQ(w.seen, (std::vector<Seen>{{0, untrusted}, {1, KDR_SIGN_REASON_SIGNER_SIGNATURE}}));
}

TEST(NestedSignatures, DepthAndCountAreBounded) {
    StoreOwner s(authtest::rootOnly());
    Walker w(s.store);
    constexpr uint32_t untrusted = KDR_SIGN_REASON_UNTRUSTED_ROOT, none = KDR_SIGN_REASON_NONE;
    EXPECT_TRUE(w.walk(authtest::readFixture("nested_depth2.p7")));
    EXPECT_EQ(w.seen, (std::vector<Seen>{{0, untrusted}, {1, untrusted}, {2, none}}));
    // One level deeper than is followed.
    EXPECT_FALSE(w.walk(authtest::readFixture("nested_depth3.p7")));
    EXPECT_EQ(w.seen, (std::vector<Seen>{{0, untrusted}, {1, untrusted}, {2, untrusted}}));
    // Eight nested values are read, the ninth is not.
    EXPECT_TRUE(w.walk(authtest::readFixture("nested_eighth.p7")));
    EXPECT_EQ(w.seen.size(), 9u);
    EXPECT_FALSE(w.walk(authtest::readFixture("nested_many.p7")));
    EXPECT_EQ(w.seen.size(), 9u);
    Message many;
    ASSERT_TRUE(many.load("nested_many.p7"));
    DerBlob found[MaxNestedPerSigner + 2];
    EXPECT_EQ(nestedSignatures(*many.signer, found, MaxNestedPerSigner + 2), MaxNestedPerSigner);
    EXPECT_EQ(nestedSignatures(*many.signer, found, 3), 3u);
    Message plain;
    ASSERT_TRUE(plain.load("signed_sha1_ts.p7"));
    EXPECT_EQ(nestedSignatures(*plain.signer, found, MaxNestedPerSigner), 0u);
    // A nested value that is no signature is visited as malformed.
    EXPECT_FALSE(w.walk(Bytes{0x30, 0x03, 0x02, 0x01, 0x00}));
    EXPECT_EQ(w.seen, (std::vector<Seen>{{0, KDR_SIGN_REASON_MALFORMED}}));
}

// A real Authenticode signature (osslsigncode): SHA-1 by the test signer, with a nested SHA-256 one by
// the expired signer that stands on its RFC 3161 stamp.
TEST(NestedSignatures, AuthenticodeSha1WithNestedStampedSha256) {
    StoreOwner s(authtest::rootOnly());
    Walker w(s.store);
    w.acceptNone = true;
    Bytes sig = authtest::readFixture("tiny_nested.sig");
    EXPECT_FALSE(w.walk(sig, true));
    EXPECT_EQ(w.seen, (std::vector<Seen>{{0, KDR_SIGN_REASON_NONE}, {1, KDR_SIGN_REASON_NONE}}));
    EXPECT_EQ(w.classic, (std::vector<int>{1, 0}));
    EXPECT_EQ(w.digests, (std::vector<std::string>{"1.3.14.3.2.26", "2.16.840.1.101.3.4.2.1"}));
    // Without the stamper's chain the nested one is expired; without the signer's, both are untrusted.
    StoreOwner noStamper(storeBlob({{0, "root"}, {2, "tsa"}}));
    w.store = noStamper.store;
    w.walk(sig, true);
    EXPECT_EQ(w.seen, (std::vector<Seen>{{0, KDR_SIGN_REASON_NONE}, {1, KDR_SIGN_REASON_EXPIRED}}));
    StoreOwner empty(Bytes{});
    w.store = empty.store;
    w.walk(sig, true);
    EXPECT_EQ(w.seen, (std::vector<Seen>{{0, KDR_SIGN_REASON_UNTRUSTED_ROOT}, {1, KDR_SIGN_REASON_UNTRUSTED_ROOT}}));
}

namespace {

// The file digests a test pretends to have computed, by kind.
struct FakeFile {
    std::vector<std::pair<uint32_t, Bytes>> digests;

    static uint32_t digest(void* context, uint32_t kind, uint8_t* out, uint32_t capacity) {
        for (const auto& [k, bytes] : static_cast<FakeFile*>(context)->digests) {
            if (k != kind || bytes.size() > capacity) continue;
            memcpy(out, bytes.data(), bytes.size());
            return static_cast<uint32_t>(bytes.size());
        }
        return 0;
    }
};

// The DigestInfo digest of each signature of a blob, in the walk's order.
std::vector<Bytes> signedDigests(const Bytes& blob) {
    std::vector<Bytes> out;
    forEachSignature(
        blob.data(), static_cast<uint32_t>(blob.size()), true,
        [](void* context, const EmbeddedSignature* parts, uint32_t) {
            const DerBlob& d = parts->digest->digest;
            static_cast<std::vector<Bytes>*>(context)->emplace_back(d.pb, d.pb + d.cb);
            return false;
        },
        &out);
    return out;
}

}  // namespace

TEST(EmbeddedModern, AnySignatureWithTheFileDigestAndATrustedSigner) {
    Bytes sig = authtest::readFixture("tiny_nested.sig");
    std::vector<Bytes> real = signedDigests(sig);
    ASSERT_EQ(real.size(), 2u);
    ASSERT_EQ(real[0].size(), 20u);
    ASSERT_EQ(real[1].size(), 32u);
    StoreOwner s(authtest::rootOnly());
    struct Case {
        const char* what;
        bool sha1Right, sha256Right, sha256Known;
        uint32_t reason;
        const wchar_t* subject;
        uint16_t year;
    } cases[] = {
        {"both match", true, true, true, KDR_SIGN_REASON_NONE, L"Kodra Test Signer", 0},
        {"only the outer matches", true, false, true, KDR_SIGN_REASON_NONE, L"Kodra Test Signer", 0},
        {"only the nested matches", false, true, true, KDR_SIGN_REASON_NONE, L"Kodra Expired Signer", 2011},
        {"neither matches", false, false, true, KDR_SIGN_REASON_DIGEST_MISMATCH, L"", 0},
        {"no SHA-256 of the file", false, false, false, KDR_SIGN_REASON_DIGEST_MISMATCH, L"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes wrong1 = real[0], wrong256 = real[1];
        wrong1[3] ^= 1, wrong256[30] ^= 1;
        FakeFile file;
        file.digests.push_back({DigestSha1, c.sha1Right ? real[0] : wrong1});
        if (c.sha256Known) file.digests.push_back({DigestSha256, c.sha256Right ? real[1] : wrong256});
        wchar_t subject[64] = L"", program[32] = L"", link[64] = L"";
        KdrCalendarTime when{};
        SignerOutputs out;
        out.subject = subject, out.subjectCapacity = 64;
        out.programName = program, out.programNameCapacity = 32;
        out.moreInfo = link, out.moreInfoCapacity = 64;
        out.signingTime = &when;
        EXPECT_EQ(verifyEmbeddedModern(*s.store, sig.data(), static_cast<uint32_t>(sig.size()), FakeFile::digest, &file,
                                       out),
                  c.reason);
        bool valid = c.reason == KDR_SIGN_REASON_NONE;
        EXPECT_STREQ(subject, c.subject);
        EXPECT_STREQ(program, valid ? L"Kodra Tiny" : L"");
        EXPECT_STREQ(link, valid ? L"https://example.test/tiny" : L"");
        EXPECT_EQ(when.year, c.year);
    }
    // The first refusal names the file's fault: here the signer of the outer signature.
    FakeFile right{{{DigestSha1, real[0]}, {DigestSha256, real[1]}}};
    StoreOwner empty(Bytes{});
    EXPECT_EQ(verifyEmbeddedModern(*empty.store, sig.data(), static_cast<uint32_t>(sig.size()), FakeFile::digest, &right,
                                   {}),
              KDR_SIGN_REASON_UNTRUSTED_ROOT);
    Bytes junk{0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_EQ(verifyEmbeddedModern(*s.store, junk.data(), static_cast<uint32_t>(junk.size()), FakeFile::digest, &right,
                                   {}),
              KDR_SIGN_REASON_MALFORMED);
    EXPECT_EQ(verifyEmbeddedModern(*s.store, nullptr, 0, FakeFile::digest, &right, {}), KDR_SIGN_REASON_NOT_SIGNED);
}
