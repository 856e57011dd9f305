/*
 * Decodes certificates, names, signature attributes and signed messages, then compares the
 * resulting structures with known values. Input comes from fixture files or from DER put together
 * by nesting tlv and cat, which lets a test spell out one exact shape. One certificate test mixes
 * both: elements splits a real certificate body, the parts are rejoined with changes, and certInfo
 * decodes the result. Where input is shared, decoded blobs point into the caller's bytes, so that
 * buffer has to outlive them.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "authenticode/pkcs7.h"
#include "authenticode/tests/signature_fixture.h"

using namespace kdr::auth;
using authtest::Bytes;
using authtest::cat;
using authtest::tlv;

namespace {

Bytes str(const char* s) { return Bytes(s, s + strlen(s)); }

// Each call gives a SET holding a single attribute: a SEQUENCE of the type OID and the value,
// whose string tag the caller picks.
Bytes rdn(const Bytes& oidContent, uint8_t tag, const Bytes& value) {
    return tlv(0x31, tlv(0x30, cat({tlv(0x06, oidContent), tlv(tag, value)})));
}

// OIDs 2.5.4.x in encoded form: the first byte packs two arcs, 2 * 40 + 5 = 85 = 0x55, and the
// last tells common name (3), unit (11), organization (10) and country (6) apart.
const Bytes kCn{0x55, 0x04, 0x03}, kOu{0x55, 0x04, 0x0B}, kO{0x55, 0x04, 0x0A}, kC{0x55, 0x04, 0x06};

// The elements of a SEQUENCE's contents.
std::vector<Bytes> elements(const uint8_t* p, uint32_t n) {
    std::vector<Bytes> out;
    uint32_t pos = 0, length, header;
    // header counts the tag as well as the length bytes, so header + length is the distance to the
    // next element. An unreadable length ends the loop with a shorter list and no error.
    while (pos < n && derGetLength(p + pos, n - pos, &length, &header)) {
        out.emplace_back(p + pos, p + pos + header + length);
        pos += header + length;
    }
    return out;
}

// Passes no DerDecodeShareInput: callers hand in a temporary that is gone before they read the
// result, so blobs pointing into tbs would dangle.
DerPtr<CertInfo> certInfo(const Bytes& tbs) {
    return decodeAllocated<CertInfo>(decodeCertInfo, tbs.data(), static_cast<uint32_t>(tbs.size()));
}

}  // namespace

TEST(Certificates, FieldsOfARealCertificate) {
    Bytes der = authtest::readFixture("leaf.der");
    auto envelope = decodeAllocated<CertEnvelope>(decodeCertEnvelope, der.data(), static_cast<uint32_t>(der.size()),
                                                  DerDecodeShareInput);
    ASSERT_TRUE(envelope);
    // With shared input the blob points into der itself. The 4 skips the outer SEQUENCE header:
    // tag, 0x82 and two length bytes.
    EXPECT_EQ(envelope->toBeSigned.pb, der.data() + 4);
    auto info = decodeAllocated<CertInfo>(decodeCertInfo, envelope->toBeSigned.pb, envelope->toBeSigned.cb);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, 2u);
    EXPECT_STREQ(info->signatureAlgorithm.oid, "1.2.840.113549.1.1.5");
    // 2020-01-01 00:00:00 and 2045-12-31 23:59:59 UTC.
    EXPECT_EQ(info->notBefore.value(), 132223104000000000ull);
    // Ticks of 100 ns since 1601: 14042851199 seconds times 10,000,000.
    EXPECT_EQ(info->notAfter.value(), 140428511990000000ull);
    EXPECT_EQ(info->issuerUniqueId.cb, 0u);
    EXPECT_GE(info->extensions.count, 3u);
    wchar_t name[64];
    EXPECT_EQ(nameDisplayText(info->subject, name, 64), 1);
    EXPECT_STREQ(name, L"Kodra Test Signer");
}

TEST(Certificates, UniqueIdentifiersAndMissingVersion) {
    Bytes der = authtest::readFixture("leaf.der");
    auto envelope = decodeAllocated<CertEnvelope>(decodeCertEnvelope, der.data(), static_cast<uint32_t>(der.size()),
                                                  DerDecodeShareInput);
    ASSERT_TRUE(envelope);
    DerBlob body = contentsOf(envelope->toBeSigned);
    std::vector<Bytes> parts = elements(body.pb, body.cb);
    // The loop below relies on this order: it drops element 0 as the version and inserts ahead of
    // the last element, the extensions.
    ASSERT_EQ(parts.front()[0], 0xA0);
    ASSERT_EQ(parts.back()[0], 0xA3);
    Bytes withIds, noVersion;
    for (size_t k = 0; k < parts.size(); ++k) {
        // Tags 0x81 and 0x82 are implicit BIT STRINGs, whose first content byte counts unused
        // bits. So 02 00 AA gives one byte with 0 unused, and 03 04 BB F0 gives two bytes with 4
        // unused.
        if (k + 1 == parts.size()) withIds = cat({withIds, Bytes{0x81, 0x02, 0x00, 0xAA, 0x82, 0x03, 0x04, 0xBB, 0xF0}});
        withIds = cat({withIds, parts[k]});
        if (k) noVersion = cat({noVersion, parts[k]});
    }
    auto ids = certInfo(tlv(0x30, withIds));
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->issuerUniqueId.cb, 1u);
    EXPECT_EQ(ids->issuerUniqueId.pb[0], 0xAA);
    ASSERT_EQ(ids->subjectUniqueId.cb, 2u);
    EXPECT_EQ(ids->subjectUniqueId.unusedBits, 4u);
    EXPECT_EQ(ids->subjectUniqueId.pb[1], 0xF0);
    EXPECT_GE(ids->extensions.count, 3u);
    auto v1 = certInfo(tlv(0x30, noVersion));
    ASSERT_TRUE(v1);
    // An absent version element means the default, 0, which is v1.
    EXPECT_EQ(v1->version, 0u);
}

TEST(Certificates, UsageFlags) {
    struct Case {
        const char* cert;
        // A bit set: 3 is 1 | 2, 5 is 1 | 4, and 11 is 3 with 8 added.
        uint32_t flags;
    } cases[] = {{"leaf.der", 3}, {"tsa.der", 5}, {"leaf_lifetime.der", 11}, {"leaf_noeku.der", 0}, {"root.der", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        Bytes der = authtest::readFixture(c.cert);
        CertSource source{static_cast<uint32_t>(der.size()), der.data()};
        CertList list;
        ASSERT_TRUE(decodeCertList(1, &source, &list));
        // Starts at a value no case expects, so the rows expecting 0 also prove that the flags
        // were written.
        uint32_t flags = 99;
        ASSERT_TRUE(getUsageFlags(*list.certs[0], &flags));
        EXPECT_EQ(flags, c.flags);
    }
}

// The rows fix the order of choice: common name before organization, unit before organization,
// otherwise the first attribute. An empty common name yields 0 and does not fall back to the
// organization. Teletex bytes are read as UTF-8 if they form it (C3 A9), else one character per
// byte (E9); both give U+00E9.
TEST(Names, DisplayText) {
    struct Case {
        const char* what;
        Bytes name;
        const wchar_t* text;  // null: result 0
    } cases[] = {
        {"organization and unit", tlv(0x30, cat({rdn(kO, 0x13, str("Org")), rdn(kOu, 0x13, str("Unit"))})), L"Unit"},
        {"utf8 common name", tlv(0x30, cat({rdn(kO, 0x13, str("Org")), rdn(kCn, 0x0C, {'K', 0xC3, 0xB6})})),
         L"K\u00F6"},
        {"bmp", tlv(0x30, rdn(kCn, 0x1E, {0x04, 0x3A, 0x00, 0x21})), L"\u043A!"},
        {"teletex as utf8", tlv(0x30, rdn(kCn, 0x14, {0xC3, 0xA9})), L"\u00E9"},
        {"teletex bytes", tlv(0x30, rdn(kCn, 0x14, {0xE9})), L"\u00E9"},
        {"first attribute", tlv(0x30, rdn(kC, 0x13, str("DE"))), L"DE"},
        {"empty common name", tlv(0x30, cat({rdn(kO, 0x13, str("Org")), rdn(kCn, 0x13, {})})), nullptr},
        {"not a name", tlv(0x31, {}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wchar_t buffer[16] = {L'#'};
        DerBlob blob{static_cast<uint32_t>(c.name.size()), const_cast<uint8_t*>(c.name.data())};
        int rc = nameDisplayText(blob, buffer, 16);
        EXPECT_EQ(rc, c.text ? 1 : 0);
        if (c.text) {
            EXPECT_STREQ(buffer, c.text);
        }
    }
}

TEST(Attributes, OpusInfoForms) {
    // The outer tags pick the field, 0xA0 for the program name and 0xA1 for the link; the inner
    // 0x80 picks the string form, two-byte characters for the name and single bytes for the URL.
    Bytes good = tlv(0x30, cat({tlv(0xA0, tlv(0x80, {0x00, 'P', 0x00, 'r'})), tlv(0xA1, tlv(0x80, str("http://x")))}));
    auto opus = decodeAllocated<OpusInfo>(decodeOpusInfo, good.data(), static_cast<uint32_t>(good.size()));
    ASSERT_TRUE(opus);
    EXPECT_STREQ(opus->programName, L"Pr");
    ASSERT_NE(opus->moreInfo, nullptr);
    EXPECT_EQ(opus->moreInfo->kind, SpcLinkUrl);
    EXPECT_STREQ(opus->moreInfo->text, L"http://x");
    EXPECT_EQ(opus->publisher, nullptr);
    // The outer 0xA2 is the publisher field, the next 0xA2 the file form of a link, and 0x80 its
    // two-byte text.
    Bytes file = tlv(0x30, tlv(0xA2, tlv(0xA2, tlv(0x80, {0x00, 'f'}))));
    opus = decodeAllocated<OpusInfo>(decodeOpusInfo, file.data(), static_cast<uint32_t>(file.size()));
    ASSERT_TRUE(opus);
    EXPECT_EQ(opus->publisher->kind, SpcLinkFile);
    EXPECT_STREQ(opus->publisher->text, L"f");
    // A moniker link is refused, and then the whole opus info, its element being left over.
    Bytes moniker = tlv(0x30, tlv(0xA1, tlv(0xA1, {})));
    EXPECT_FALSE(decodeAllocated<OpusInfo>(decodeOpusInfo, moniker.data(), static_cast<uint32_t>(moniker.size())));
}

TEST(SignedMessages, AuthenticodeParts) {
    Bytes sig = authtest::readFixture("tiny_signed.sig");
    EmbeddedSignature parts;
    ASSERT_TRUE(parseEmbeddedSignature(sig.data(), static_cast<uint32_t>(sig.size()), true, &parts));
    EXPECT_STREQ(parts.signedData->digestAlgorithm.oid, "1.3.14.3.2.26");
    EXPECT_STREQ(parts.inner->contentType, oid::indirectData);
    EXPECT_STREQ(parts.digest->digestAlgorithm.oid, "1.3.14.3.2.26");
    EXPECT_EQ(parts.digest->digest.cb, 20u);
    EXPECT_EQ(parts.signedData->certificates.count, 3u);
    ASSERT_EQ(parts.signedData->signerInfos.count, 1u);
    auto indirect = decodeAllocated<IndirectData>(decodeIndirectData, parts.inner->content.pb, parts.inner->content.cb);
    ASSERT_TRUE(indirect);
    EXPECT_STREQ(indirect->data.type, "1.3.6.1.4.1.311.2.1.15");
    EXPECT_EQ(Bytes(indirect->digest.pb, indirect->digest.pb + 20), Bytes(parts.digest->digest.pb, parts.digest->digest.pb + 20));
    // Not signed data at all.
    Bytes data = authtest::readFixture("leaf.der");
    EXPECT_FALSE(parseEmbeddedSignature(data.data(), static_cast<uint32_t>(data.size()), false, &parts));
    // parts still held the first signature, so a failed parse must also clear what an earlier one
    // left.
    EXPECT_FALSE(parts.outer);
}

TEST(SignedMessages, CatalogShapes) {
    static const Bytes dataOid{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    static const Bytes signedOid{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    // A trust list with one entry.
    Bytes ctl = tlv(0x30, cat({tlv(0x30, {}), tlv(0x17, str("100101120000Z")), tlv(0x30, {}),
                               tlv(0x30, tlv(0x30, cat({tlv(0x04, {0xAA, 0xBB}), tlv(0x31, {})})))}));
    // Ends after the content: certificates and signer infos are both left out, and each must
    // decode as an empty array.
    Bytes signedData = tlv(0x30, cat({tlv(0x02, {1}), tlv(0x31, {}),
                                      tlv(0x30, cat({tlv(0x06, dataOid), tlv(0xA0, ctl)}))}));
    Bytes file = tlv(0x30, cat({tlv(0x06, signedOid), tlv(0xA0, signedData)}));
    auto sd = parseCatalogSignedData(file.data(), static_cast<uint32_t>(file.size()));
    ASSERT_TRUE(sd);
    EXPECT_EQ(sd->signerInfos.count, 0u);
    EXPECT_EQ(sd->certificates.count, 0u);
    uint32_t size = 0;
    auto list = decodeCatalogCtl(*sd, &size);
    ASSERT_TRUE(list);
    // The reported size takes in the data behind the struct's pointers, not just the struct.
    EXPECT_GT(size, sizeof(Ctl));
    EXPECT_EQ(list->thisUpdate.value(), 129068208000000000ull);
    ASSERT_EQ(list->entries.count, 1u);
    const CtlEntry& entry = *static_cast<const CtlEntry*>(list->entries.elements);
    EXPECT_EQ(Bytes(entry.subjectId.pb, entry.subjectId.pb + entry.subjectId.cb), (Bytes{0xAA, 0xBB}));
    // The buffer is far shorter than this length, so the refusal has to come from the length
    // alone, before the bytes are read.
    EXPECT_FALSE(parseCatalogSignedData(file.data(), MaxSignedInput + 1));
}

TEST(SignedMessages, CounterSignatureFoundAfterOtherAttributes) {
    authtest::Message m;
    ASSERT_TRUE(m.load("signed_sha1_ts.p7"));
    ASSERT_EQ(m.signer->unauthAttributes.count, 1u);
    const Attribute& counter = *static_cast<const Attribute*>(m.signer->unauthAttributes.elements);
    DerBlob other{3, const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>("\x04\x01\x00"))};
    char otherType[] = "1.2.3.4";
    // The copy of counter is shallow and still points into m, which must stay alive. The unrelated
    // attribute comes first, so the search has to go past it.
    Attribute list[2] = {{otherType, {1, &other}}, counter};
    auto found = findCounterSignature(DerArray{2, list});
    ASSERT_TRUE(found);
    wchar_t issuer[64];
    EXPECT_EQ(found->signer.kind, SignerIdIssuerSerial);
    EXPECT_EQ(nameDisplayText(found->signer.issuer, issuer, 64), 1);
    EXPECT_STREQ(issuer, L"Kodra Test Intermediate");
    // A count of 1 hides the second element, which shows that the match above came from there.
    EXPECT_FALSE(findCounterSignature(DerArray{1, list}));
}
