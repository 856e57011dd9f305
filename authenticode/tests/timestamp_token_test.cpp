// RFC 3161 time-stamp tokens: the TSTInfo decoder, the verdict on each token fixture, and every signed
// byte of a token changed (never a stamp that holds, no crash, no read outside the token).
#include <gtest/gtest.h>

#include <algorithm>

#include "authenticode/modern_trust.h"
#include "authenticode/tests/signature_fixture.h"
#include "authenticode/timestamp_token.h"
#include "testing/guard_page.h"

using namespace kdr::auth;
using authtest::Bytes;
using authtest::cat;
using authtest::tlv;
using authtest::Message;
using authtest::StoreOwner;
using authtest::storeBlob;

namespace {

// 2011-06-01 12:00:00 UTC as a file time.
constexpr uint64_t k20110601Noon = (1306929600ull + 11644473600ull) * 10000000ull;

// A TSTInfo with the given genTime text and trailing fields.
Bytes tstInfo(const std::string& genTime, const Bytes& rest = {}) {
    Bytes sha256 = tlv(0x30, {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00});
    Bytes imprint = tlv(0x30, cat({sha256, tlv(0x04, Bytes(32, 0xAB))}));
    return tlv(0x30, cat({{0x02, 0x01, 0x01}, {0x06, 0x03, 0x2A, 0x03, 0x04}, imprint, {0x02, 0x02, 0x01, 0x00},
                          tlv(0x18, Bytes(genTime.begin(), genTime.end())), rest}));
}

DerPtr<TstInfo> decodeTst(const Bytes& b) {
    return decodeAllocated<TstInfo>(decodeTstInfo, b.data(), static_cast<uint32_t>(b.size()));
}

// The token carried by a fixture's signer.
Bytes tokenOf(const Message& m) {
    DerBlob token = findTimeStampToken(m.signer->unauthAttributes);
    return token.pb ? Bytes(token.pb, token.pb + token.cb) : Bytes();
}

}  // namespace

TEST(TstInfo, FieldsAndTheSkippedRest) {
    auto t = decodeTst(tstInfo("20110601120000Z", cat({tlv(0x30, {0x02, 0x01, 0x01}), {0x01, 0x01, 0xFF},
                                                         {0x02, 0x02, 0x12, 0x34}, tlv(0xA0, tlv(0x30, {})),
                                                         tlv(0xA1, {})})));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->version, 1u);
    EXPECT_STREQ(t->policy, "1.2.3.4");
    EXPECT_STREQ(t->messageImprint.digestAlgorithm.oid, "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(t->messageImprint.digest.cb, 32u);
    ASSERT_EQ(t->serialNumber.cb, 2u);
    EXPECT_EQ(t->serialNumber.pb[0], 0x00);  // little-endian
    EXPECT_EQ(t->serialNumber.pb[1], 0x01);
    EXPECT_EQ(t->genTime.value(), k20110601Noon);
    // An element the TSTInfo does not have, or one out of order, fails it.
    EXPECT_FALSE(decodeTst(tstInfo("20110601120000Z", {0x04, 0x00})));
    EXPECT_FALSE(decodeTst(tstInfo("20110601120000Z", cat({{0x02, 0x01, 0x01}, tlv(0x30, {0x02, 0x01, 0x01})}))));
}

TEST(TstInfo, GenTimeIsUtcWithSeconds) {
    struct Case {
        const char* text;
        int millis;  // -1: refused
    } cases[] = {
        {"20110601120000Z", 0},        {"20110601120000.5Z", 500},    {"20110601120000.25Z", 250},
        {"20110601120000.123456Z", 123}, {"201106011200Z", -1},         {"2011060112Z", -1},
        {"20110601120000", -1},        {"20110601120000+0100", -1},   {"20110601120000.Z", -1},
        {"20110601120000,5Z", -1},     {"2011060112000aZ", -1},       {"20111301120000Z", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = decodeTst(tstInfo(c.text));
        ASSERT_EQ(t != nullptr, c.millis >= 0);
        if (!t) continue;
        EXPECT_EQ(t->genTime.value(), k20110601Noon + uint64_t(c.millis) * 10000);
    }
}

namespace {

struct TokenCase {
    const char* message;
    std::vector<std::pair<uint8_t, std::string>> store;
    StampVerdict verdict;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.message << " with " << c.store.size() << " stored"; }

class TimeStampToken : public ::testing::TestWithParam<TokenCase> {};

const std::vector<std::pair<uint8_t, std::string>> kRoot = {{0, "root"}};

}  // namespace

TEST_P(TimeStampToken, Verdict) {
    const TokenCase& c = GetParam();
    Message m;
    ASSERT_TRUE(m.load(c.message));
    Bytes token = tokenOf(m);
    ASSERT_FALSE(token.empty());
    StoreOwner s(storeBlob(c.store));
    uint64_t time = 7;
    KdrCalendarTime when{};
    EXPECT_EQ(verifyTimeStampToken(*s.store, token.data(), static_cast<uint32_t>(token.size()), *m.signer, &time, &when),
              c.verdict);
    if (c.verdict != StampVerdict::Holds) {
        EXPECT_EQ(time, 7u);  // outputs only when it holds
        EXPECT_EQ(when.year, 0);
    } else {
        EXPECT_GE(when.year, 2011);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, TimeStampToken,
    ::testing::Values(TokenCase{"ts_valid.p7", kRoot, StampVerdict::Holds},
                      TokenCase{"ts_expired_2011.p7", kRoot, StampVerdict::Holds},
                      TokenCase{"ts_expired_stamped_now.p7", kRoot, StampVerdict::Holds},
                      TokenCase{"ts_expired_imprint.p7", kRoot, StampVerdict::Imprint},
                      TokenCase{"ts_valid_imprint.p7", kRoot, StampVerdict::Imprint},
                      TokenCase{"ts_expired_codesign_tsa.p7", kRoot, StampVerdict::Usage},
                      TokenCase{"ts_expired_tsa_expired.p7", kRoot, StampVerdict::Expired},
                      TokenCase{"ts_expired_tsa_late.p7", kRoot, StampVerdict::Expired},
                      TokenCase{"ts_expired_late_inter.p7", kRoot, StampVerdict::Holds},
                      TokenCase{"ts_expired_2011.p7", {}, StampVerdict::Untrusted},
                      TokenCase{"ts_expired_2011.p7", {{0, "root"}, {2, "tsa"}}, StampVerdict::Untrusted},
                      TokenCase{"ts_expired_2011.p7", {{0, "rogue_root"}}, StampVerdict::Untrusted}),
    [](const auto& info) {
        std::string name = info.param.message;
        return name.substr(0, name.find('.')) + "_" + std::to_string(info.index);
    });

TEST(TimeStampTokenBinding, ATokenStampsOnlyItsOwnSigner) {
    Message stamped, other;
    ASSERT_TRUE(stamped.load("ts_valid.p7"));
    ASSERT_TRUE(other.load("ts_expired_2011.p7"));
    StoreOwner s(authtest::rootOnly());
    Bytes token = tokenOf(stamped);
    EXPECT_EQ(verifyTimeStampToken(*s.store, token.data(), static_cast<uint32_t>(token.size()), *other.signer, nullptr,
                                   nullptr),
              StampVerdict::Imprint);
    // The old counter-signature's attribute is not a token, and a signer without any gives none.
    Message old;
    ASSERT_TRUE(old.load("signed_expired_ts.p7"));
    EXPECT_EQ(findTimeStampToken(old.signer->unauthAttributes).pb, nullptr);
    // A token whose content is signed data of another type.
    Bytes plain = authtest::readFixture("signed_sha256.p7");
    EXPECT_EQ(verifyTimeStampToken(*s.store, plain.data(), static_cast<uint32_t>(plain.size()), *stamped.signer,
                                   nullptr, nullptr),
              StampVerdict::Malformed);
}

namespace {

// The elements inside one DER element (whole encodings, definite lengths of up to four octets).
std::vector<Bytes> childrenOf(const Bytes& element) {
    auto header = [](const Bytes& b, size_t at, size_t* length) {
        size_t n = b[at + 1], h = 2;
        if (n & 0x80) {
            size_t octets = n & 0x7F;
            n = 0;
            for (size_t k = 0; k < octets; ++k) n = n << 8 | b[at + 2 + k];
            h += octets;
        }
        *length = n;
        return h;
    };
    size_t length = 0;
    size_t at = header(element, 0, &length);
    std::vector<Bytes> out;
    while (at < element.size()) {
        size_t n = 0, h = header(element, at, &n);
        out.emplace_back(element.begin() + static_cast<std::ptrdiff_t>(at),
                         element.begin() + static_cast<std::ptrdiff_t>(at + h + n));
        at += h + n;
    }
    return out;
}

Bytes joined(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// A vendor's time-stamping service puts an attribute certificate ([1]) beside the X.509 ones: it takes
// no part in the chain, and the token still holds. The certificate set lies outside the token's
// signature, so it changes nothing else.
TEST(TimeStampTokenBinding, AttributeCertificatesInTheSetAreLeftOut) {
    Message m;
    ASSERT_TRUE(m.load("ts_valid.p7"));
    StoreOwner s(authtest::rootOnly());
    Bytes token = tokenOf(m);
    std::vector<Bytes> info = childrenOf(token);  // contentType, [0]
    ASSERT_EQ(info.size(), 2u);
    std::vector<Bytes> signedData = childrenOf(childrenOf(info[1])[0]);
    auto certs = std::find_if(signedData.begin(), signedData.end(), [](const Bytes& e) { return e[0] == 0xA0; });
    ASSERT_NE(certs, signedData.end());
    std::vector<Bytes> set = childrenOf(*certs);
    set.push_back(tlv(0xA1, tlv(0x30, {0x02, 0x01, 0x01})));
    *certs = tlv(0xA0, joined(set));
    Bytes edited = tlv(0x30, cat({info[0], tlv(0xA0, tlv(0x30, joined(signedData)))}));
    ASSERT_NE(edited, token);
    EXPECT_EQ(verifyTimeStampToken(*s.store, edited.data(), static_cast<uint32_t>(edited.size()), *m.signer, nullptr,
                                   nullptr),
              StampVerdict::Holds);
    // With the X.509 certificates gone, the attribute certificate alone does not make a chain.
    *certs = tlv(0xA0, tlv(0xA1, tlv(0x30, {0x02, 0x01, 0x01})));
    edited = tlv(0x30, cat({info[0], tlv(0xA0, tlv(0x30, joined(signedData)))}));
    EXPECT_NE(verifyTimeStampToken(*s.store, edited.data(), static_cast<uint32_t>(edited.size()), *m.signer, nullptr,
                                   nullptr),
              StampVerdict::Holds);
}

namespace {

// Where `part` lies in `whole`; npos when it does not.
size_t find(const Bytes& whole, const uint8_t* part, uint32_t length) {
    auto at = std::search(whole.begin(), whole.end(), part, part + length);
    return at == whole.end() ? std::string::npos : static_cast<size_t>(at - whole.begin());
}

}  // namespace

TEST(TimeStampTokenMutation, NoChangedSignedByteHolds) {
    kdrtest::GuardedPages guard(1 << 15);
    ASSERT_TRUE(guard.ok());
    StoreOwner s(authtest::rootOnly());
    // The signer expired long ago: only its token makes it valid.
    Message m;
    ASSERT_TRUE(m.load("ts_expired_2011.p7"));
    ASSERT_EQ(verifySignerTrustModern(*s.store, m.certs, *m.signer, m.content, m.content, {}), KDR_SIGN_REASON_NONE);
    Bytes token = tokenOf(m);
    size_t tokenAt = find(m.bytes, token.data(), static_cast<uint32_t>(token.size()));
    ASSERT_NE(tokenAt, std::string::npos);

    // The token's signed bytes: the TSTInfo, its signer's attributes and its signature.
    authtest::TokenSignedBytes parts;
    ASSERT_TRUE(parts.read(token.data(), static_cast<uint32_t>(token.size())));
    std::vector<std::pair<size_t, size_t>> signedRanges;
    for (const Bytes* b : {&parts.tstInfo, &parts.attributes, &parts.signature}) {
        size_t at = find(token, b->data(), static_cast<uint32_t>(b->size()));
        ASSERT_NE(at, std::string::npos);
        signedRanges.emplace_back(at, at + b->size());
    }
    auto isSigned = [&](size_t k) {
        for (auto [from, to] : signedRanges)
            if (k >= from && k < to) return true;
        return false;
    };

    size_t signedChanges = 0, holdsUnsigned = 0;
    for (size_t k = 0; k < token.size(); ++k) {
        for (uint8_t flip : {0x01, 0x80}) {
            Bytes changed = token;
            changed[k] ^= flip;
            uint64_t time = 0;
            StampVerdict verdict = verifyTimeStampToken(*s.store, guard.place(changed, k % 2 == 1),
                                                        static_cast<uint32_t>(changed.size()), *m.signer, &time, nullptr);
            if (isSigned(k)) {
                ++signedChanges;
                ASSERT_NE(verdict, StampVerdict::Holds) << "byte " << k << " of the token";
            } else if (verdict == StampVerdict::Holds) {
                ++holdsUnsigned;  // e.g. the digest-algorithms set, or an unused certificate
            }
        }
        // The same change inside the whole message: the expired signer is never trusted on it.
        if (isSigned(k)) {
            Bytes message = m.bytes;
            message[tokenAt + k] ^= 0x01;
            Message changed;
            if (changed.decode(guard.place(message), static_cast<uint32_t>(message.size()))) {
                ASSERT_NE(verifySignerTrustModern(*s.store, changed.certs, *changed.signer, changed.content,
                                                  changed.content, {}),
                          KDR_SIGN_REASON_NONE)
                    << "byte " << k << " of the token";
            }
        }
    }
    EXPECT_GT(signedChanges, 1000u);
    RecordProperty("holdsAfterUnsignedChange", static_cast<int>(holdsUnsigned));
    // Every truncation of the token, ending at a guard page.
    for (size_t n = 0; n < token.size(); ++n) {
        Bytes cut(token.begin(), token.begin() + n);
        EXPECT_NE(verifyTimeStampToken(*s.store, guard.place(cut), static_cast<uint32_t>(n), *m.signer, nullptr, nullptr),
                  StampVerdict::Holds);
    }
}
