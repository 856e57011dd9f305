// Detection, the PE image digest's and the cabinet digest's rules by mutation of real fixtures, and
// where checkSignature finds the blob it hands to the verifier.
#include <gtest/gtest.h>
#include <string.h>

#include "containers/container_classes.h"
#include "containers/tests/fixtures.h"
#include "containers/tests/verifier_recorder.h"

using namespace kdr::containers;
using Bytes = std::vector<uint8_t>;

namespace {

uint32_t get32(const Bytes& b, size_t at) {
    uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
}
void put32(Bytes& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void put16(Bytes& b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }

// Which bytes a digest covers: each case changes one byte of base and says whether the digest moves.
struct Coverage {
    const char* what;
    size_t offset;
    bool covered;
};
template <class Digest>
void expectCoverage(const Bytes& base, std::initializer_list<Coverage> cases, Digest digest) {
    const std::string unchanged = digest(base);
    ASSERT_EQ(unchanged.size(), 40u);
    for (const Coverage& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = base;
        b[c.offset] ^= 0x5A;
        EXPECT_EQ(digest(b) != unchanged, c.covered);
    }
}

// Runs checkSignature over the bytes with the flags; the recorder sees what it hands over.
int checkBytes(const Bytes& bytes, uint32_t flags, uint32_t state = ContextReady) {
    CGenericFile file(bytes.data(), static_cast<unsigned int>(bytes.size()));
    EXPECT_TRUE(file.begindirectaccess(-1));
    uint32_t kind;
    EXPECT_TRUE(detectContainerKind(&file, true, &kind));
    std::unique_ptr<SignedContainer> c(createContainer(kind));
    c->file = &file;
    c->fileSize = static_cast<uint32_t>(bytes.size());
    c->flags = flags;
    c->state = state;
    return c->checkSignature();
}

// The image digest of the bytes by PeContainer whatever the detection says; "" when it refuses.
std::string peDigest(const Bytes& bytes) {
    CGenericFile file(bytes.data(), static_cast<unsigned int>(bytes.size()));
    if (bytes.empty() || !file.begindirectaccess(-1)) return "";
    PeContainer c;
    c.file = &file;
    c.fileSize = static_cast<uint32_t>(bytes.size());
    c.state = ContextReady;
    c.digestObject = ctest::digestFor("sha1");
    const uint8_t* out;
    uint32_t n;
    if (!c.hashContent() || !c.digestObject->finish() || !c.digestObject->result(&out, &n)) return "";
    return ctest::hex(out, n);
}

TEST(Detection, KindsAndResults) {
    Bytes pe = ctest::readFixture("pe32.exe");
    ASSERT_GT(pe.size(), 512u);
    const uint32_t e = get32(pe, 0x3C);
    auto mz = [&](size_t size) { return Bytes(pe.begin(), pe.begin() + size); };
    Bytes wrongPe = pe;
    wrongPe[e + 3] = 1;
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t kind;
        bool recognised;  // the result does not depend on the caller's value
    } cases[] = {
        {"7 bytes", Bytes{'M', 'Z', 1, 2, 3, 4, 5}, KindFlat, false},
        {"8 plain bytes", Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, KindFlat, true},
        {"cabinet", Bytes{'M', 'S', 'C', 'F', 0, 0, 0, 0}, KindCab, true},
        {"compound file", Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, KindMsi, true},
        {"PE image", pe, KindPe, true},
        {"PE header + 248 one below the size", mz(e + 249), KindPe, true},
        {"PE header + 248 reaches the size", mz(e + 248), KindFlat, false},
        {"MZ without the header offset", mz(0x3C), KindFlat, false},
        {"PE signature with a non-zero byte", wrongPe, KindFlat, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool given : {true, false}) {
            CGenericFile file(c.bytes.data(), static_cast<unsigned int>(c.bytes.size()));
            uint32_t kind = 99;
            EXPECT_EQ(detectContainerKind(&file, given, &kind), c.recognised || given);
            EXPECT_EQ(kind, c.kind);
        }
    }
    uint32_t kind;
    EXPECT_FALSE(detectContainerKind(nullptr, true, &kind));
    EXPECT_EQ(createContainer(4), nullptr);
}

// Which bytes of a signed image the digest covers, shown by changing one at a time.
TEST(PeDigest, CoveredAndLeftOutBytes) {
    const Bytes signedImage = ctest::readFixture("pe32_sha1.exe");
    const uint32_t e = get32(signedImage, 0x3C);
    const uint32_t t = get32(signedImage, e + 152), n = get32(signedImage, e + 156);
    ASSERT_EQ(t + n, signedImage.size());
    expectCoverage(signedImage,
                   {{"DOS header", 2, true},
                    {"checksum", e + 88, false},
                    {"checksum's last byte", e + 91, false},
                    {"field after the checksum", e + 92, true},
                    {"entry before the table's", e + 151, true},
                    {"the table itself", t + 20, false},
                    {"last byte of the table", t + n - 1, false},
                    {"section data", 0x400, true}},
                   peDigest);
    // Structural faults give no digest.
    auto broken = [&](auto change) {
        Bytes b = signedImage;
        change(b);
        return peDigest(b);
    };
    EXPECT_EQ(broken([&](Bytes& b) { put16(b, e + 24, 0x10C); }), "");                  // another magic
    EXPECT_EQ(broken([&](Bytes& b) { put32(b, e + 156, n - 8); }), "");                 // table not at the end
    EXPECT_EQ(broken([&](Bytes& b) { put32(b, e + 152, t - 8); }), "");                 // table not at the end
    EXPECT_EQ(broken([&](Bytes& b) { put32(b, e + 24 + 0xE0 + 16, 0x7FFFFFFF); }), "");  // a section into the table
    EXPECT_EQ(broken([&](Bytes& b) { b[e] = 'X'; }), "");                               // no PE signature
    EXPECT_EQ(broken([&](Bytes& b) { put32(b, 0x3C, 0x7FFFFFF0); }), "");               // header beyond the file
    // Every shorter file fails quietly: its table no longer ends it, or its headers are cut.
    for (size_t size = 1; size < signedImage.size(); size += 13) {
        Bytes b(signedImage.begin(), signedImage.begin() + size);
        EXPECT_EQ(peDigest(b), "") << size;
    }
}

// An image with a certificate table of the given entries (length, type, filler byte) at its end.
Bytes withCertificates(const std::vector<std::tuple<uint32_t, uint16_t, uint8_t>>& entries) {
    Bytes b = ctest::readFixture("pe32.exe");
    while (b.size() % 8) b.push_back(0);
    const uint32_t e = get32(b, 0x3C);
    const uint32_t t = static_cast<uint32_t>(b.size());
    for (const auto& [length, type, fill] : entries) {
        const size_t at = b.size();
        b.resize(at + ((length + 7) & ~7u), fill);
        put32(b, at, length);
        put16(b, at + 4, 0x200);
        put16(b, at + 6, type);
        if (length > 8) b[at + 8] = 0x30;
    }
    put32(b, e + 152, t);
    put32(b, e + 156, static_cast<uint32_t>(b.size()) - t);
    return b;
}

TEST(PeSignature, EntriesOfTheCertificateTable) {
    struct Case {
        const char* what;
        std::vector<std::tuple<uint32_t, uint16_t, uint8_t>> entries;
        std::vector<uint8_t> handedOver;  // the filler byte of each blob handed over, in order
    } cases[] = {
        {"one PKCS#7 entry", {{64, 2, 0xA1}}, {0xA1}},
        // An entry that is no signature rides unsigned in the table: the file is refused.
        {"an X.509 entry refuses the table", {{64, 1, 0xB1}, {48, 2, 0xB2}}, {}},
        {"an entry whose length is no multiple of 8", {{61, 2, 0xC1}, {40, 2, 0xC2}}, {0xC1, 0xC2}},
        {"an entry shorter than 11 bytes ends the walk", {{10, 2, 0xD1}, {40, 2, 0xD2}}, {}},
        {"the smallest entry", {{11, 2, 0xE1}}, {0xE1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctest::resetVerifier();
        EXPECT_EQ(checkBytes(withCertificates(c.entries), 1), 0);
        std::vector<uint8_t> seen;
        size_t k = 0;
        for (const auto& blob : ctest::verifier().blobs) {
            while (std::get<1>(c.entries[k]) != 2) ++k;
            EXPECT_EQ(blob.size(), std::get<0>(c.entries[k]) - 8);
            seen.push_back(blob.size() > 1 ? blob[1] : 0);
            ++k;
        }
        EXPECT_EQ(seen, c.handedOver);
    }
    // The first entry that verifies ends the walk; no more than 100 entries are looked at, and a table
    // with more is refused, since the rest would go unexamined.
    std::vector<std::tuple<uint32_t, uint16_t, uint8_t>> many(100, {16, 2, 0x11});
    ctest::resetVerifier();
    EXPECT_EQ(checkBytes(withCertificates(many), 1), 0);
    EXPECT_EQ(ctest::verifier().blobs.size(), 100u);
    ctest::resetVerifier();
    ctest::verifier().embeddedAnswer = 1;
    EXPECT_EQ(checkBytes(withCertificates(many), 1), 1);
    EXPECT_EQ(ctest::verifier().blobs.size(), 1u);
    many.resize(101, {16, 2, 0x11});
    ctest::resetVerifier();
    ctest::verifier().embeddedAnswer = 1;
    EXPECT_EQ(checkBytes(withCertificates(many), 1), 0);
    EXPECT_TRUE(ctest::verifier().blobs.empty());
    // Every entry must have the shape of a signature before any is verified: a garbage second entry
    // refuses the file even though the first would verify.
    ctest::resetVerifier();
    ctest::verifier().embeddedAnswer = 1;
    ctest::verifier().notASignature = 0xF2;
    EXPECT_EQ(checkBytes(withCertificates({{64, 2, 0xF1}, {24, 2, 0xF2}}), 1), 0);
    EXPECT_TRUE(ctest::verifier().blobs.empty());
    EXPECT_EQ(ctest::verifier().shapeChecks, 2);
    // An entry that runs past the table, and linkers before 3.5, mean no table.
    Bytes past = withCertificates({{64, 2, 0}});
    put32(past, get32(past, 0x3C) + 156, 60);
    Bytes old = withCertificates({{64, 2, 0}});
    old[get32(old, 0x3C) + 26] = 2;
    old[get32(old, 0x3C) + 27] = 4;
    for (const Bytes* b : {&past, &old}) {
        ctest::resetVerifier();
        EXPECT_EQ(checkBytes(*b, 1), 0);
        EXPECT_TRUE(ctest::verifier().blobs.empty());
    }
}

// The catalog lookup comes first under flag 0x02, for every kind that has an embedded signature.
TEST(PeSignature, CatalogFirstAndTheEarlyReturns) {
    const Bytes image = withCertificates({{64, 2, 0}});
    const Bytes cabinet = ctest::readFixture("cab_plain_sha1.cab");
    struct Case {
        uint32_t flags, state;
        int catalogAnswer;
        bool catalogHashes;
        int result, catalogCalls;
        size_t blobs;
    } cases[] = {
        {1, ContextReady, 0, true, 1, 0, 1},      {2, ContextReady, 1, true, 1, 1, 0},
        {2, ContextReady, 0, true, 0, 1, 0},      {3, ContextReady, 1, true, 1, 1, 0},
        {3, ContextReady, 0, true, 1, 1, 1},      {3, ContextReady, 0, false, 0, 1, 0},  // nothing hashed
        {0, ContextReady, 0, true, 1, 0, 1},      {3, ContextNotSetUp, 1, true, 0, 0, 0},
    };
    for (const Bytes* file : {&image, &cabinet}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "flags " << c.flags << " state " << c.state << " catalog "
                                            << c.catalogAnswer << (file == &image ? " image" : " cabinet"));
            ctest::resetVerifier();
            ctest::verifier().catalogAnswer = c.catalogAnswer;
            ctest::verifier().catalogHashes = c.catalogHashes;
            ctest::verifier().embeddedAnswer = 1;
            EXPECT_EQ(checkBytes(*file, c.flags, c.state), c.result);
            EXPECT_EQ(ctest::verifier().catalogCalls, c.catalogCalls);
            EXPECT_EQ(ctest::verifier().blobs.size(), c.blobs);
        }
    }
    // A flat file has only the catalog.
    Bytes flat(100, 'x');
    ctest::resetVerifier();
    ctest::verifier().catalogAnswer = 1;
    EXPECT_EQ(checkBytes(flat, 1), 0);
    EXPECT_EQ(checkBytes(flat, 2), 1);
    EXPECT_EQ(checkBytes(flat, 2, ContextNotSetUp), 0);
}

TEST(CabDigest, CoveredAndLeftOutBytes) {
    const Bytes base = ctest::cabinet(true, 20, 4, 16);
    auto cabDigest = [](const Bytes& b) { return ctest::containerDigestOfBytes(b, "sha1"); };
    const std::string d = cabDigest(base);
    expectCoverage(base,
                   {{"signature", 0, true},
                    {"bytes 4 to 7", 5, false},
                    {"header field", 20, true},
                    {"bytes 38 and 39", 38, false},
                    {"bytes 42 and 43", 43, false},
                    {"reserve data", 44, true},
                    {"the rest of the reserve", 50, false},
                    {"body", 60, true},
                    {"the blob", base.size() - 2, false}},
                   cabDigest);
    struct Shape {
        const char* what;
        Bytes bytes;
        bool digests;
    } shapes[] = {
        {"no reserve", ctest::cabinet(false, 0, 0, 0), true},
        {"empty reserve", ctest::cabinet(true, 0, 0, 0), true},
        {"reserve of 3 bytes", ctest::cabinet(true, 3, 0, 0), true},
        {"data length above the reserve", ctest::cabinet(true, 20, 21, 0), false},
        {"data length at the reserve", ctest::cabinet(true, 20, 20, 0), true},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(ctest::containerDigestOfBytes(s.bytes, "sha1").size() == 40, s.digests);
    }
    // The data length is covered: 2 instead of 4 over the same reserve bytes.
    Bytes shorter = base;
    shorter[40] = 2;
    EXPECT_NE(ctest::containerDigestOfBytes(shorter, "sha1"), d);
    Bytes small = base;
    put32(small, 8, 35);
    EXPECT_EQ(ctest::containerDigestOfBytes(small, "sha1"), "");
    Bytes large = base;
    put32(large, 8, static_cast<uint32_t>(base.size()) + 1);
    EXPECT_EQ(ctest::containerDigestOfBytes(large, "sha1"), "");
    Bytes reserveBeyond = base;
    put16(reserveBeyond, 36, 0xFFF0);
    EXPECT_EQ(ctest::containerDigestOfBytes(reserveBeyond, "sha1"), "");
}

TEST(CabSignature, WhereTheBlobIs) {
    // The file must hold the reserve's size and 4 bytes beyond the cabinet: a blob of some length.
    Bytes blob(40, 0x66);
    blob[0] = 0x30;
    struct Case {
        const char* what;
        Bytes bytes;
        bool handedOver;
    } cases[] = {
        {"named by the reserve", ctest::cabinet(true, 20, 0, 16, blob), true},
        {"named after reserve data", ctest::cabinet(true, 24, 4, 16, blob), true},
        {"no descriptor: all after the cabinet", ctest::cabinet(true, 20, 0, 0, blob), true},
        {"no reserve: all after the cabinet", ctest::cabinet(false, 0, 0, 0, blob), true},
        {"l + k beyond the reserve", ctest::cabinet(true, 20, 8, 16, blob), false},
        {"not a DER sequence", ctest::cabinet(true, 20, 0, 16, Bytes{0x31, 1, 2}), false},
        {"nothing after the cabinet", ctest::cabinet(false, 0, 0, 0, Bytes{}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctest::resetVerifier();
        checkBytes(c.bytes, 1);
        ASSERT_EQ(ctest::verifier().blobs.size(), c.handedOver ? 1u : 0u);
        if (c.handedOver) {
            EXPECT_EQ(ctest::verifier().blobs[0], blob);
        }
    }
    // A descriptor of length 0 takes everything after the cabinet size.
    Bytes zero = ctest::cabinet(true, 20, 0, 16, blob);
    put32(zero, 48, 0);
    ctest::resetVerifier();
    checkBytes(zero, 1);
    ASSERT_EQ(ctest::verifier().blobs.size(), 1u);
    EXPECT_EQ(ctest::verifier().blobs[0], blob);
    // A descriptor past the end of the file.
    Bytes past = ctest::cabinet(true, 20, 0, 16, blob);
    put32(past, 48, 0x1000);
    ctest::resetVerifier();
    checkBytes(past, 1);
    EXPECT_TRUE(ctest::verifier().blobs.empty());
    // osslsigncode's cabinet: the blob is what it appended after the cabinet.
    const Bytes real = ctest::readFixture("cab_zip_sha256.cab");
    ctest::resetVerifier();
    checkBytes(real, 1);
    ASSERT_EQ(ctest::verifier().blobs.size(), 1u);
    const uint32_t cabinetSize = get32(real, 8);
    EXPECT_EQ(ctest::verifier().blobs[0], Bytes(real.begin() + cabinetSize, real.begin() + cabinetSize + ctest::verifier().blobs[0].size()));
}

}  // namespace
