#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "authenticode/tests/signature_fixture.h"
#include "kdrbs/authenticode.h"

using namespace kdr::auth;
using authtest::Bytes;
using authtest::Message;
using authtest::StoreOwner;
using authtest::storeBlob;

TEST(StoredCertificates, OneListPerTypeAndTrailingByteIgnored) {
    Bytes blob = storeBlob({{0, "root"}, {1, "inter"}, {2, "rogue_root"}, {3, "leaf"}});
    blob.push_back(0x00);
    StoreOwner s(blob);
    ASSERT_EQ(s.rc, 0u);
    EXPECT_EQ(s.store->roots.count, 1u);
    EXPECT_EQ(s.store->intermediates.count, 1u);
    EXPECT_EQ(s.store->disallowed.count, 1u);
    // The whole type octet is kept; the envelopes point into the caller's blob.
    Bytes typed = storeBlob({{0x84, "root"}});
    StoreOwner t(typed);
    ASSERT_EQ(t.rc, 0u);
    ASSERT_EQ(t.store->roots.count, 1u);
    EXPECT_EQ(t.store->roots.typeOctets[0], 0x84);
    EXPECT_EQ(t.store->roots.envelopes[0].toBeSigned.pb, t.blob.data() + 1 + 4);
}

TEST(StoredCertificates, BrokenEntriesEmptyTheirLists) {
    Bytes good = storeBlob({{0, "root"}, {1, "inter"}});
    struct Case {
        const char* what;
        Bytes blob;
    };
    Bytes notSequence = storeBlob({{0, "root"}});
    notSequence.push_back(1);
    notSequence.push_back(0x31);  // an entry that is not a SEQUENCE
    notSequence.push_back(0x00);
    Bytes indefinite = good;
    indefinite.insert(indefinite.end(), {1, 0x30, 0x80, 0, 0});
    Bytes beyond = good;
    beyond.resize(beyond.size() - 1);  // the last certificate runs past the end
    Bytes badCert = storeBlob({{0, "root"}});
    badCert.insert(badCert.end(), {1, 0x30, 0x03, 0x02, 0x01, 0x00});  // a SEQUENCE that is no certificate
    for (const Case& c : std::vector<Case>{{"not 0x30", notSequence},
                                           {"indefinite", indefinite},
                                           {"beyond blob", beyond},
                                           {"not a certificate", badCert}}) {
        SCOPED_TRACE(c.what);
        StoreOwner s(c.blob);
        EXPECT_EQ(s.rc, 13u);
        ASSERT_NE(s.store, nullptr);
        EXPECT_EQ(s.store->intermediates.count, 0u);
    }
    // A certificate that reads as an element but does not decode empties only its own list.
    StoreOwner s(badCert);
    EXPECT_EQ(s.store->roots.count, 1u);
}

TEST(StoredCertificates, Exports) {
    void* store = reinterpret_cast<void*>(1);
    EXPECT_EQ(InitStoredCertificates(nullptr, nullptr, 0), 160u);
    EXPECT_EQ(InitStoredCertificates(&store, nullptr, 10), 13u);
    ASSERT_NE(store, nullptr);
    FreeCertificatesAndCache(store);
    EXPECT_EQ(InitStoredCertificates(&store, nullptr, 0), 0u);
    FreeCertificatesAndCache(store);
    FreeCertificatesAndCache(nullptr);
}

struct TrustCase {
    const char* message;
    std::vector<std::pair<uint8_t, std::string>> store;
    int expected;
};

void PrintTo(const TrustCase& c, std::ostream* os) {
    *os << c.message << " with " << c.store.size() << " stored certificates";
}

class SignerTrust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(SignerTrust, Verdict) {
    const TrustCase& c = GetParam();
    Message m;
    ASSERT_TRUE(m.load(c.message));
    StoreOwner s(storeBlob(c.store));
    ASSERT_EQ(s.rc, 0u);
    EXPECT_EQ(m.judge(*s.store), c.expected);
}

const std::vector<std::pair<uint8_t, std::string>> kRoot = {{0, "root"}};

INSTANTIATE_TEST_SUITE_P(
    Messages, SignerTrust,
    ::testing::Values(TrustCase{"signed_sha1.p7", kRoot, 1}, TrustCase{"signed_md5.p7", kRoot, 1},
                      TrustCase{"signed_noattr.p7", kRoot, 1}, TrustCase{"signed_sha256.p7", kRoot, 0}, TrustCase{"tiny_signed.sig", kRoot, 1},
                      TrustCase{"signed_sha1_ts.p7", kRoot, 1},
                      // The messageDigest binding.
                      TrustCase{"signed_nodigest.p7", kRoot, 0}, TrustCase{"signed_wrongdigest.p7", kRoot, 0},
                      // Trust anchors and disallowed certificates.
                      TrustCase{"signed_sha1.p7", {}, 0}, TrustCase{"signed_rogue.p7", kRoot, 0},
                      TrustCase{"signed_rogue.p7", {{0, "rogue_root"}}, 1},
                      // A chain that ends in a certificate of the root's name that the root did not
                      // issue falls back to the trusted root.
                      TrustCase{"signed_cross.p7", kRoot, 1}, TrustCase{"signed_cross.p7", {{0, "rogue_leaf"}}, 0},
                      TrustCase{"signed_sha1.p7", {{0, "root"}, {2, "inter"}}, 0},
                      TrustCase{"signed_sha1.p7", {{0, "root"}, {2, "leaf"}}, 0},
                      TrustCase{"signed_sha1.p7", {{0, "root"}, {2, "leaf_md5"}}, 1},
                      // Who may issue: an end-entity certificate does not certify others, nor does
                      // a code signer without basic constraints ("publisher" certificates of any
                      // name); an authority's path length and key usage bind; a version 1
                      // certificate issues only as a trusted root.
                      TrustCase{"signed_under_leaf.p7", kRoot, 0}, TrustCase{"signed_publisher.p7", kRoot, 0},
                      TrustCase{"signed_pathlen.p7", kRoot, 0}, TrustCase{"signed_pathlen0.p7", kRoot, 1},
                      TrustCase{"signed_nocertsign.p7", kRoot, 0}, TrustCase{"signed_under_v1.p7", kRoot, 0},
                      TrustCase{"signed_v1root.p7", {{0, "root_v1"}}, 1},
                      // The path length counts the authorities below, also when they come from the store.
                      TrustCase{"signed_pathlen.p7", {{0, "root"}, {1, "inter_pathlen0"}}, 0},
                      // An extension given twice.
                      TrustCase{"signed_twice.p7", kRoot, 0},
                      // Usages.
                      TrustCase{"signed_noeku.p7", kRoot, 1}, TrustCase{"signed_noeku_under_eku.p7", kRoot, 0},
                      TrustCase{"signed_tsonly.p7", kRoot, 0},
                      // Usage lists of the authorities bind the signer chain.
                      TrustCase{"signed_under_server.p7", kRoot, 0}, TrustCase{"signed_under_eku.p7", kRoot, 1},
                      TrustCase{"signed_under_any.p7", kRoot, 1},
                      // Validity and time stamps.
                      TrustCase{"signed_expired.p7", kRoot, 0}, TrustCase{"signed_expired_ts.p7", kRoot, 1},
                      TrustCase{"signed_expired_ts_early.p7", kRoot, 0},
                      TrustCase{"signed_expired_ts_gentime.p7", kRoot, 0},
                      TrustCase{"signed_expired_ts_type.p7", kRoot, 0},
                      TrustCase{"signed_expired_ts_nostamp.p7", kRoot, 0},
                      // Both chains must have been valid at the signing time, and the stamper's chain
                      // must allow time stamping.
                      TrustCase{"signed_expired_ts_expired_tsa.p7", kRoot, 0},
                      TrustCase{"signed_expired_ts_late_inter.p7", kRoot, 0},
                      TrustCase{"signed_expired_ts_server_tsa.p7", kRoot, 0},
                      TrustCase{"signed_lifetime.p7", kRoot, 0}, TrustCase{"signed_lifetime_ts.p7", kRoot, 0},
                      TrustCase{"signed_expired_ts.p7", {{0, "root"}, {2, "tsa"}}, 0}),
    [](const auto& info) {
        std::string name = info.param.message;
        name = name.substr(0, name.find('.')) + "_" + std::to_string(info.index);
        return name;
    });

TEST(SignerTrustOutputs, NamesAndSigningTime) {
    Message m;
    ASSERT_TRUE(m.load("signed_expired_ts.p7"));
    StoreOwner s(authtest::rootOnly());
    wchar_t subject[64], issuer[8];
    KdrCalendarTime when{};
    SignerOutputs out;
    out.subject = subject, out.subjectCapacity = 64;
    out.issuer = issuer, out.issuerCapacity = 8;
    out.signingTime = &when;
    ASSERT_EQ(m.judge(*s.store, out), 1);
    EXPECT_STREQ(subject, L"Kodra Expired Signer");
    EXPECT_STREQ(issuer, L"Kodra T");  // truncated to the capacity, NUL-terminated
    EXPECT_EQ(when.year, 2011);
    EXPECT_EQ(when.month, 6);
    EXPECT_EQ(when.day, 1);
    EXPECT_EQ(when.hour, 12);
}

// A refused signature leaves every output as the caller cleared it, even when its own signature,
// names and stamp time read well; a trusted one fills them.
TEST(SignerTrustOutputs, OnlyATrustedVerdictWritesThem) {
    struct Case {
        const char* message;
        int expected;
        const wchar_t* subject;
        uint16_t year;
    } cases[] = {
        {"signed_expired_ts_late_inter.p7", 0, L"", 0},
        {"signed_expired_ts_expired_tsa.p7", 0, L"", 0},
        {"signed_publisher.p7", 0, L"", 0},
        {"signed_expired_ts.p7", 1, L"Kodra Expired Signer", 2011},
        // Valid now: the stamp's time is reported only because its stamp holds.
        {"signed_sha1_ts.p7", 1, L"Kodra Test Signer", 2025},
    };
    StoreOwner s(authtest::rootOnly());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Message m;
        ASSERT_TRUE(m.load(c.message));
        wchar_t subject[64] = L"", issuer[64] = L"", program[16] = L"", link[16] = L"";
        KdrCalendarTime when{};
        SignerOutputs out;
        out.subject = subject, out.subjectCapacity = 64;
        out.issuer = issuer, out.issuerCapacity = 64;
        out.programName = program, out.programNameCapacity = 16;
        out.moreInfo = link, out.moreInfoCapacity = 16;
        out.signingTime = &when;
        EXPECT_EQ(m.judge(*s.store, out), c.expected);
        EXPECT_STREQ(subject, c.subject);
        EXPECT_STREQ(issuer, c.expected ? L"Kodra Test Intermediate" : L"");
        EXPECT_STREQ(program, L"");
        EXPECT_STREQ(link, L"");
        EXPECT_EQ(when.year, c.year);
        if (!c.expected) {
            KdrCalendarTime cleared{};
            EXPECT_EQ(memcmp(&when, &cleared, sizeof when), 0);
        }
    }
    // A stamp that does not hold reports no time beside a signature that is valid now.
    Message m;
    ASSERT_TRUE(m.load("signed_sha1_ts.p7"));
    StoreOwner withoutStamper(storeBlob({{0, "root"}, {2, "tsa"}}));
    KdrCalendarTime when{};
    SignerOutputs out;
    out.signingTime = &when;
    EXPECT_EQ(m.judge(*withoutStamper.store, out), 1);
    EXPECT_EQ(when.year, 0);
}

TEST(SignerTrustChain, IntermediateFromTheStore) {
    Message m;
    ASSERT_TRUE(m.load("signed_sha1.p7"));
    // Only the signer's own certificate comes with the message.
    Bytes leafDer = authtest::readFixture("leaf.der");
    CertSource only{static_cast<uint32_t>(leafDer.size()), leafDer.data()};
    CertList single;
    ASSERT_TRUE(decodeCertList(1, &only, &single));
    StoreOwner without(authtest::rootOnly());
    EXPECT_EQ(verifySignerTrust(*without.store, single, *m.signer, m.content, m.content, {}), 0);
    StoreOwner with(storeBlob({{0, "root"}, {1, "inter"}}));
    EXPECT_EQ(verifySignerTrust(*with.store, single, *m.signer, m.content, m.content, {}), 1);
}

TEST(SignerTrustCache, RepeatTakesLinksFromTheRelationTable) {
    StoreOwner s(authtest::rootOnly());
    Message first, authenticode;
    ASSERT_TRUE(first.load("signed_sha1.p7"));
    ASSERT_TRUE(authenticode.load("tiny_signed.sig"));
    uint32_t before = rsaOperationCount();
    ASSERT_EQ(first.judge(*s.store), 1);
    // The signer, leaf <- intermediate and intermediate <- root.
    EXPECT_EQ(rsaOperationCount() - before, 3u);
    EXPECT_EQ(s.store->relationCount, 2u);
    before = rsaOperationCount();
    ASSERT_EQ(first.judge(*s.store), 1);
    EXPECT_EQ(rsaOperationCount() - before, 1u);
    // Another message with the same certificates finds them in the cache by their bytes.
    before = rsaOperationCount();
    ASSERT_EQ(authenticode.judge(*s.store), 1);
    EXPECT_EQ(rsaOperationCount() - before, 1u);
    EXPECT_EQ(s.store->relationCount, 2u);
    EXPECT_GE(s.store->relations[0].hits, 3u);
}

TEST(SignerDetails, WithoutSignatureChecks) {
    Message m;
    ASSERT_TRUE(m.load("tiny_signed.sig"));
    wchar_t program[32], link[64], subject[64];
    SignerOutputs out;
    out.programName = program, out.programNameCapacity = 32;
    out.moreInfo = link, out.moreInfoCapacity = 64;
    out.subject = subject, out.subjectCapacity = 64;
    uint32_t before = rsaOperationCount();
    EXPECT_EQ(readSignerDetails(m.certs, *m.signer, out), 1);
    EXPECT_EQ(rsaOperationCount(), before);
    EXPECT_STREQ(program, L"Kodra Tiny");
    EXPECT_STREQ(link, L"https://example.test/tiny");
    EXPECT_STREQ(subject, L"Kodra Test Signer");
    CertList none;
    EXPECT_EQ(readSignerDetails(none, *m.signer, out), 0);
}

namespace {

// Puts a deep copy of a certificate into cache slot `slot`, as the recording of a relation does.
void cacheCertificate(CertStore& store, uint32_t slot, const char* name) {
    Bytes der = authtest::readFixture(name);
    auto* copy = static_cast<uint8_t*>(malloc(der.size()));
    memcpy(copy, der.data(), der.size());
    CertSource source{static_cast<uint32_t>(der.size()), copy};
    CertList single;
    ASSERT_TRUE(decodeCertList(1, &source, &single));
    store.cache.certs[slot] = single.certs[0];
    single.certs[0] = nullptr;
    store.cache.envelopes[slot] = single.envelopes[0];
    static_cast<DerBlob*>(store.cache.reserved)[slot] = DerBlob{source.size, copy};
}

// A full relation table of links between store certificates with the given hit counts.
void fillRelations(CertStore& store, uint32_t hits) {
    for (uint32_t k = 0; k < RelationSlots; ++k) store.relations[k] = Relation{1, 1, 0, 0, hits};
    store.relationCount = RelationSlots;
}

}  // namespace

TEST(SignerTrustCache, ReplacementOfTheLeastUsedRelation) {
    Message m;
    ASSERT_TRUE(m.load("signed_sha1.p7"));
    {
        // All entries used more than five times: nothing is replaced, and nothing stays cached.
        StoreOwner s(authtest::rootOnly());
        fillRelations(*s.store, 6);
        ASSERT_EQ(m.judge(*s.store), 1);
        for (uint32_t k = 0; k < RelationSlots; ++k) EXPECT_EQ(s.store->relations[k].hits, 6u);
        for (uint32_t k = 0; k < CertCacheSlots; ++k) EXPECT_EQ(s.store->cache.certs[k], nullptr);
    }
    StoreOwner s(authtest::rootOnly());
    fillRelations(*s.store, 9);
    // Entries 10 and 20 are the least used; 30 and 31 are too, but share the cached certificate of
    // slot 7, and entry 40 holds the cached certificate of slot 8 alone.
    cacheCertificate(*s.store, 7, "rogue_root.der");
    cacheCertificate(*s.store, 8, "rogue_leaf.der");
    s.store->relations[10].hits = 2;
    s.store->relations[20].hits = 2;
    s.store->relations[30] = Relation{SourceCache, 1, 7, 0, 1};
    s.store->relations[31] = Relation{1, SourceCache, 0, 7, 1};
    s.store->relations[40] = Relation{SourceCache, 1, 8, 0, 2};
    ASSERT_EQ(m.judge(*s.store), 1);
    // Two links were recorded. Leaf and intermediate went to the free cache slots 0 and 1; their link
    // took entry 40 (the last of the least used it may take) and dropped the certificate only it
    // held. The link intermediate -> root then took entry 20, passing over entry 40 that now holds
    // the intermediate.
    auto same = [](const Relation& r, Relation e) {
        return r.subjectKind == e.subjectKind && r.issuerKind == e.issuerKind && r.subjectIndex == e.subjectIndex &&
               r.issuerIndex == e.issuerIndex && r.hits == e.hits;
    };
    EXPECT_TRUE(same(s.store->relations[40], Relation{SourceCache, SourceCache, 0, 1, 1}));
    EXPECT_EQ(s.store->cache.certs[8], nullptr);
    EXPECT_TRUE(same(s.store->relations[20], Relation{SourceCache, SourceRoots, 1, 0, 1}));
    EXPECT_EQ(s.store->relations[10].hits, 2u);
    EXPECT_EQ(s.store->relations[30].subjectIndex, 7u);
    EXPECT_NE(s.store->cache.certs[7], nullptr);
    // The new links serve the next verification.
    uint32_t before = rsaOperationCount();
    ASSERT_EQ(m.judge(*s.store), 1);
    EXPECT_EQ(rsaOperationCount() - before, 1u);
}

TEST(SignerTrustCache, OneStoreManyThreads) {
    StoreOwner s(authtest::rootOnly());
    Message sha1, tiny, expired;
    ASSERT_TRUE(sha1.load("signed_sha1.p7"));
    ASSERT_TRUE(tiny.load("tiny_signed.sig"));
    ASSERT_TRUE(expired.load("signed_expired_ts.p7"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 15; ++k) {
                const Message& m = (t + k) % 3 == 0 ? sha1 : (t + k) % 3 == 1 ? tiny : expired;
                if (m.judge(*s.store) != 1) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(s.store->relationCount, RelationSlots);
}

TEST(SignerTrustChain, LookAlikeIssuersAreBounded) {
    Message m;
    ASSERT_TRUE(m.load("signed_sha1.p7"));
    Bytes leaf = authtest::readFixture("leaf.der"), inter = authtest::readFixture("inter.der"),
          root = authtest::readFixture("root.der");
    // Copies of the intermediate with a damaged key: same name, signature checks fail.
    auto envelope = decodeAllocated<CertEnvelope>(decodeCertEnvelope, inter.data(), static_cast<uint32_t>(inter.size()),
                                                  DerDecodeShareInput);
    ASSERT_TRUE(envelope);
    auto shared = decodeAllocated<CertInfo>(decodeCertInfo, envelope->toBeSigned.pb, envelope->toBeSigned.cb,
                                            DerDecodeShareInput);
    ASSERT_TRUE(shared);
    // Past the RSAPublicKey and modulus headers (30 82 01 0A 02 82 01 01 00).
    size_t modulus = shared->subjectPublicKey.publicKey.pb - inter.data() + 9;
    std::vector<Bytes> fakes;
    for (int k = 0; k < 80; ++k) {
        Bytes fake = inter;
        fake[modulus + 10 + k] ^= 0x40;
        fakes.push_back(fake);
    }
    auto judgeWith = [&](size_t fakeCount) {
        std::vector<CertSource> sources{{static_cast<uint32_t>(leaf.size()), leaf.data()}};
        for (size_t k = 0; k < fakeCount; ++k) sources.push_back({static_cast<uint32_t>(fakes[k].size()), fakes[k].data()});
        sources.push_back({static_cast<uint32_t>(inter.size()), inter.data()});
        sources.push_back({static_cast<uint32_t>(root.size()), root.data()});
        CertList list;
        EXPECT_TRUE(decodeCertList(static_cast<uint32_t>(sources.size()), sources.data(), &list));
        StoreOwner s(authtest::rootOnly());
        uint32_t before = rsaOperationCount();
        int verdict = verifySignerTrust(*s.store, list, *m.signer, m.content, m.content, {});
        EXPECT_LE(rsaOperationCount() - before, 3 + MaxFailedLinkChecks);
        return verdict;
    };
    EXPECT_EQ(judgeWith(10), 1);
    EXPECT_EQ(judgeWith(80), 0);
}

namespace {

// The decoded to-be-signed part of a certificate whose blobs point into `cert`.
DerPtr<CertInfo> decodeInPlace(Bytes& cert, DerBlob* toBeSigned) {
    auto envelope = decodeAllocated<CertEnvelope>(decodeCertEnvelope, cert.data(), static_cast<uint32_t>(cert.size()),
                                                  DerDecodeShareInput);
    if (!envelope) return nullptr;
    *toBeSigned = envelope->toBeSigned;
    return decodeAllocated<CertInfo>(decodeCertInfo, toBeSigned->pb, toBeSigned->cb, DerDecodeShareInput);
}

// The certificate's bytes with one field changed in place; its signature no longer matches.
Bytes withSerialChanged(Bytes cert) {
    DerBlob tbs{};
    EXPECT_TRUE(decodeInPlace(cert, &tbs));
    uint32_t length, header;
    EXPECT_TRUE(derGetLength(tbs.pb, tbs.cb, &length, &header));
    uint8_t* p = tbs.pb + header;
    if (p[0] == 0xA0) p += 2 + p[1];  // the version
    EXPECT_EQ(p[0], 0x02);
    p[1 + p[1]] ^= 0x01;  // last octet of a short-form serial number
    return cert;
}

Bytes withNotAfterIn2012(Bytes cert) {
    DerBlob tbs{};
    auto info = decodeInPlace(cert, &tbs);
    EXPECT_TRUE(info);
    uint8_t* validity = info->issuer.pb + info->issuer.cb;
    uint8_t* notAfter = validity + 2 + 2 + validity[3];
    const char* text = notAfter[0] == 0x18 ? "20120101000000Z" : "120101000000Z";
    EXPECT_EQ(notAfter[1], strlen(text));
    memcpy(notAfter + 2, text, strlen(text));
    return cert;
}

Bytes storeEntry(uint8_t type, const Bytes& cert) {
    Bytes blob{type};
    blob.insert(blob.end(), cert.begin(), cert.end());
    return blob;
}

}  // namespace

// The top of a chain is never checked against an issuer: a copy of the root that comes with the
// message must not stand in for the store's root in the validity, usage and disallowed tests.
TEST(SignerTrustChain, OnlyTheStoredRootSpeaksForTheRoot) {
    Message m;
    ASSERT_TRUE(m.load("signed_sha1.p7"));
    Bytes leaf = authtest::readFixture("leaf.der"), inter = authtest::readFixture("inter.der"),
          root = authtest::readFixture("root.der");
    Bytes forgedRoot = withSerialChanged(root);
    struct Case {
        const char* what;
        const Bytes& messageRoot;
        Bytes store;
        int expected;
    } cases[] = {
        {"message copy with another serial, store root", forgedRoot, authtest::rootOnly(), 1},
        {"message copy with another serial, root also disallowed", forgedRoot,
         authtest::storeBlob({{0, "root"}, {2, "root"}}), 0},
        {"stored root expired, message copy valid", root, storeEntry(0, withNotAfterIn2012(root)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CertSource sources[] = {{static_cast<uint32_t>(leaf.size()), leaf.data()},
                                {static_cast<uint32_t>(inter.size()), inter.data()},
                                {static_cast<uint32_t>(c.messageRoot.size()), c.messageRoot.data()}};
        CertList list;
        ASSERT_TRUE(decodeCertList(3, sources, &list));
        StoreOwner s(c.store);
        ASSERT_EQ(s.rc, 0u);
        EXPECT_EQ(verifySignerTrust(*s.store, list, *m.signer, m.content, m.content, {}), c.expected);
    }
}
