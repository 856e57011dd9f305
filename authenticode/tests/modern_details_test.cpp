// GetFileSignDetailsEx under KDR_SIGN_MODERN, end to end: SHA-2 and RFC 3161 stamped files of
// tests/data/modern (made by make_modern.sh), nested signatures and several certificate-table entries,
// tampered copies with the reason of their refusal, and catalogs that list SHA-256 members.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "authenticode/tests/details_fixture.h"

using authtest::Bytes;
using authtest::CertTable;
using authtest::certTable;
using authtest::put32;
using authtest::u32;
using authtest::Details;
using authtest::StoreOwner;

namespace {

constexpr uint32_t kModern = KDR_SIGN_MODERN | KDR_SIGN_EMBEDDED;

// A fixture by its path below tests/data ("files\\sha1.exe", "modern\\nested.exe").
Bytes fixture(const std::string& name) { return authtest::readFixture(name); }

struct Verdict {
    Details d;
    uint32_t reason = 0xDEAD;
};

Verdict modernDetails(void* store, const Bytes& bytes, uint32_t flags, uint32_t digestSize = 0) {
    Verdict v;
    v.d.digestSize = digestSize;
    CGenericFile file(bytes.data(), static_cast<unsigned int>(bytes.size()));
    v.d.rc = GetFileSignDetailsEx(store, &file, flags, &v.d.status, v.d.program, 64, v.d.link, 64, v.d.issuer, 64,
                                  v.d.subject, 64, &v.d.time, v.d.digest, &v.d.digestSize, &v.reason);
    return v;
}



constexpr size_t kNotFound = ~size_t(0);

size_t find(const Bytes& b, const Bytes& what, size_t from = 0) {
    auto at = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), what.begin(), what.end());
    return at == b.end() ? kNotFound : static_cast<size_t>(at - b.begin());
}

// The nested signature's attribute type, and the start of the SHA-256 DigestInfo's digest that
// follows an AlgorithmIdentifier of SHA-256 (the signed file digest, or a stamp's imprint).
const Bytes kNestedOid = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x04, 0x01};
const Bytes kTstInfoOid = {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};
const Bytes kSha256Digest = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// Flips a byte of the first SHA-256 digest after `marker`.
void flipDigestAfter(Bytes& b, const Bytes& marker) {
    size_t at = find(b, marker);
    ASSERT_NE(at, kNotFound);
    size_t digest = find(b, kSha256Digest, at);
    ASSERT_NE(digest, kNotFound);
    b[digest + kSha256Digest.size() + 5] ^= 0x01;
}

class ModernDetails : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_CONTAINERS(); }
    StoreOwner store{authtest::testRoots()};
};

}  // namespace

// Each file under both rules: the classic verdict is that of GetFileSignDetails, the modern one comes
// with its reason, and a valid file reports its signer, program and stamp.
TEST_F(ModernDetails, VerdictsAndReasons) {
    struct Case {
        const char* file;
        uint32_t classicRc, reason;
        uint16_t year;  // of the reported stamp, 0 without one
    } cases[] = {
        {"files\\sha1.exe", 0, KDR_SIGN_REASON_NONE, 0},
        {"files\\sha1_ts.exe", 0, KDR_SIGN_REASON_NONE, 2025},  // the old counter-signature still counts
        {"files\\expired_ts.exe", 0, KDR_SIGN_REASON_NONE, 2011},
        {"files\\sha256.exe", 13, KDR_SIGN_REASON_NONE, 0},
        {"modern\\sha256_ts.exe", 13, KDR_SIGN_REASON_NONE, 2025},
        {"modern\\sha256_ts.cab", 13, KDR_SIGN_REASON_NONE, 2025},
        {"modern\\sha256_ts.msi", 13, KDR_SIGN_REASON_NONE, 2025},
        {"modern\\sha512.exe", 13, KDR_SIGN_REASON_NONE, 0},
        {"modern\\expired_sha256_ts.exe", 13, KDR_SIGN_REASON_NONE, 2011},
        {"modern\\nested.exe", 0, KDR_SIGN_REASON_NONE, 0},  // the outer SHA-1 signature verifies first
        {"modern\\rogue_outer_nested.exe", 13, KDR_SIGN_REASON_NONE, 2025},  // through the nested one
        {"modern\\expired_sha256_late_ts.exe", 13, KDR_SIGN_REASON_EXPIRED, 0},
        {"modern\\early_sha256_ts.exe", 13, KDR_SIGN_REASON_EXPIRED, 0},  // its intermediate not valid at the stamp
        {"files\\expired.exe", 13, KDR_SIGN_REASON_EXPIRED, 0},
        {"files\\expired_late_ts.exe", 13, KDR_SIGN_REASON_EXPIRED, 0},
        {"files\\rogue.exe", 13, KDR_SIGN_REASON_UNTRUSTED_ROOT, 0},
        {"files\\unsigned.exe", 13, KDR_SIGN_REASON_NOT_SIGNED, 0},
        {"files\\unsigned.cab", 13, KDR_SIGN_REASON_NOT_SIGNED, 0},
        {"files\\unsigned.msi", 13, KDR_SIGN_REASON_NOT_SIGNED, 0},
        {"files\\flat_one.txt", 13, KDR_SIGN_REASON_NOT_SIGNED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes bytes = fixture(c.file);
        ASSERT_FALSE(bytes.empty());
        Verdict classic = modernDetails(store.store, bytes, KDR_SIGN_EMBEDDED);
        EXPECT_EQ(classic.d.rc, c.classicRc);
        EXPECT_EQ(classic.reason, KDR_SIGN_REASON_NONE);
        Verdict v = modernDetails(store.store, bytes, kModern);
        EXPECT_EQ(v.reason, c.reason);
        EXPECT_EQ(v.d.rc, c.reason == KDR_SIGN_REASON_NONE ? 0u : 13u);
        if (v.d.rc == 0) {
            EXPECT_EQ(v.d.status, 1u);
            EXPECT_STREQ(v.d.subject, std::string(c.file).find("expired") != std::string::npos ? L"Kodra Expired Signer"
                                                                                                 : L"Kodra Test Signer");
            EXPECT_STREQ(v.d.issuer, L"Kodra Files Intermediate");
            EXPECT_STREQ(v.d.program, L"Kodra Sample");
            EXPECT_STREQ(v.d.link, L"https://example.test/kodra");
            EXPECT_EQ(v.d.time.year, c.year);
        } else {
            EXPECT_EQ(v.d.status, 0u);
            EXPECT_TRUE(v.d.cleared());
        }
    }
}

TEST_F(ModernDetails, TamperedCopiesAreRefusedForTheirReason) {
    struct Case {
        const char* what;
        const char* file;
        std::function<void(Bytes&)> edit;
        uint32_t reason;
    } cases[] = {
        {"a byte of the content", "modern\\sha256_ts.exe", [](Bytes& b) { b[0x400] ^= 0x01; },
         KDR_SIGN_REASON_DIGEST_MISMATCH},
        {"a byte of the cabinet's member", "modern\\sha256_ts.cab",
         [](Bytes& b) {
             const char text[] = "cabinet member";
             size_t at = find(b, Bytes(text, text + sizeof text - 1));
             ASSERT_NE(at, kNotFound);
             b[at] ^= 0x01;
         },
         KDR_SIGN_REASON_DIGEST_MISMATCH},
        {"the cabinet's signature length", "modern\\sha256_ts.cab", [](Bytes& b) { put32(b, 48, u32(b, 48) + 1); },
         KDR_SIGN_REASON_MALFORMED},
        // The nested signature's file digest changed: the outer signature still speaks for the file.
        {"the nested signature, the outer intact", "modern\\nested.exe",
         [](Bytes& b) { flipDigestAfter(b, kNestedOid); }, KDR_SIGN_REASON_NONE},
        // The same under an outer signature that is refused: the reason is the first signature's.
        {"the nested signature under a rogue outer one", "modern\\rogue_outer_nested.exe",
         [](Bytes& b) { flipDigestAfter(b, kNestedOid); }, KDR_SIGN_REASON_UNTRUSTED_ROOT},
        // The stamp's imprint: an expired signer is left without its stamp; a valid one never needed it.
        {"the stamp's imprint of an expired signer", "modern\\expired_sha256_ts.exe",
         [](Bytes& b) { flipDigestAfter(b, kTstInfoOid); }, KDR_SIGN_REASON_EXPIRED},
        {"the stamp's imprint of a valid signer", "modern\\sha256_ts.exe",
         [](Bytes& b) { flipDigestAfter(b, kTstInfoOid); }, KDR_SIGN_REASON_NONE},
        {"bytes appended after the table", "modern\\sha256_ts.exe", [](Bytes& b) { b.insert(b.end(), 8, 0); },
         KDR_SIGN_REASON_MALFORMED},
        {"a garbage second table entry", "modern\\sha256_ts.exe",
         [](Bytes& b) {
             CertTable t = certTable(b);
             Bytes entry(16, 0xA5);
             put32(entry, 0, 16);
             entry[4] = 0, entry[5] = 2, entry[6] = 2, entry[7] = 0;
             b.insert(b.end(), entry.begin(), entry.end());
             put32(b, t.entry + 4, static_cast<uint32_t>(t.size + 16));
         },
         KDR_SIGN_REASON_MALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes copy = fixture(c.file);
        c.edit(copy);
        Verdict v = modernDetails(store.store, copy, kModern);
        EXPECT_EQ(v.reason, c.reason);
        EXPECT_EQ(v.d.rc, c.reason == KDR_SIGN_REASON_NONE ? 0u : 13u);
        if (v.d.rc) EXPECT_TRUE(v.d.cleared());
    }
}

// A table of two entries (each one an image of the same content): the file is valid when either
// verifies, with the details of the one that does; refused, it carries the first one's reason.
TEST_F(ModernDetails, EveryCertificateTableEntryIsTried) {
    auto twoEntries = [](const char* first, const char* second) {
        Bytes a = fixture(first), b = fixture(second);
        CertTable ta = certTable(a), tb = certTable(b);
        Bytes out(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(ta.offset + ta.size));
        out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(tb.offset), b.begin() + static_cast<std::ptrdiff_t>(tb.offset + tb.size));
        put32(out, ta.entry + 4, static_cast<uint32_t>(ta.size + tb.size));
        return out;
    };
    Bytes rogueThenGood = twoEntries("files\\rogue.exe", "modern\\sha256_ts.exe");
    Verdict v = modernDetails(store.store, rogueThenGood, kModern);
    EXPECT_EQ(v.d.rc, 0u);
    EXPECT_EQ(v.reason, KDR_SIGN_REASON_NONE);
    EXPECT_STREQ(v.d.subject, L"Kodra Test Signer");
    EXPECT_EQ(v.d.time.year, 2025);
    EXPECT_EQ(modernDetails(store.store, rogueThenGood, KDR_SIGN_EMBEDDED).d.rc, 13u);  // SHA-256: not classic

    Verdict refused = modernDetails(store.store, twoEntries("files\\rogue.exe", "files\\expired.exe"), kModern);
    EXPECT_EQ(refused.d.rc, 13u);
    EXPECT_EQ(refused.reason, KDR_SIGN_REASON_UNTRUSTED_ROOT);
    EXPECT_TRUE(refused.d.cleared());
}

TEST_F(ModernDetails, ReturnedSha1AndDetailsOnly) {
    // The outer SHA-1 signature is checked first: its digest is returned. A SHA-256 file computes none.
    Verdict nested = modernDetails(store.store, fixture("modern\\nested.exe"), kModern | KDR_SIGN_RETURN_SHA1, 20);
    EXPECT_EQ(nested.d.rc, 0u);
    EXPECT_EQ(nested.d.digestSize, 20u);
    Verdict sha256 = modernDetails(store.store, fixture("modern\\sha256_ts.exe"), kModern | KDR_SIGN_RETURN_SHA1, 20);
    EXPECT_EQ(sha256.d.rc, 0u);
    EXPECT_EQ(sha256.d.digestSize, 0u);
    // Without 0x01 and 0x02 the details are read as under the default rules.
    Bytes tampered = fixture("modern\\sha256_ts.exe");
    tampered[0x400] ^= 1;
    Verdict read = modernDetails(store.store, tampered, KDR_SIGN_MODERN);
    EXPECT_EQ(read.d.rc, 0u);
    EXPECT_EQ(read.d.status, 1u);
    EXPECT_EQ(read.reason, KDR_SIGN_REASON_NONE);
    Verdict none = modernDetails(store.store, fixture("files\\unsigned.exe"), KDR_SIGN_MODERN);
    EXPECT_EQ(none.d.rc, 13u);
    EXPECT_EQ(none.reason, KDR_SIGN_REASON_NOT_SIGNED);
}

// Every signed byte of a nested, stamped image changed in turn (a sample of them): never valid, never
// a crash; the checksum field, outside every digest, changes nothing.
TEST_F(ModernDetails, ChangedSignedBytesAreNeverValid) {
    const Bytes good = fixture("modern\\nested.exe");
    ASSERT_EQ(modernDetails(store.store, good, kModern).d.rc, 0u);
    const CertTable t = certTable(good);
    const size_t checksum = u32(good, 0x3C) + 88;
    int valid = 0, tried = 0;
    for (size_t at = 0; at < t.offset; at += 11) {
        if (at >= checksum && at < checksum + 4) continue;
        if (at >= t.entry && at < t.entry + 8) continue;
        Bytes copy = good;
        copy[at] ^= 0x5A;
        Verdict v = modernDetails(store.store, copy, kModern);
        if (v.d.rc == 0) ++valid, ADD_FAILURE() << "valid after a change at " << at;
        ++tried;
    }
    EXPECT_EQ(valid, 0);
    EXPECT_GT(tried, 1000);
    Bytes copy = good;
    copy[checksum] ^= 0x5A;
    EXPECT_EQ(modernDetails(store.store, copy, kModern).d.rc, 0u);
}

namespace {

// The catalogs of tests/data/modern in their own folder of the prefix's catalog root.
const wchar_t kModernCatalogFolder[] = L"{6B1F0C52-3C1D-4E57-9A0B-4B4452434157}";

class ModernCatalogs : public ModernDetails {
protected:
    static void SetUpTestSuite() {
        authtest::placeCatalogs();
        authtest::placeCatalogs(kModernCatalogFolder, {"sha256.cat", "sha256_broken.cat"}, L"modern");
    }
};

}  // namespace

TEST_F(ModernCatalogs, Sha256MembersAndReasons) {
    struct Case {
        const char* file;
        uint32_t flags, classicRc, reason;
        const wchar_t* program;
    } cases[] = {
        {"modern\\flat_sha256.txt", KDR_SIGN_CATALOG, 13, KDR_SIGN_REASON_NONE, L"Kodra SHA-256 Catalog"},
        {"modern\\flat_sha256.txt", KDR_SIGN_CATALOG | KDR_SIGN_EMBEDDED, 13, KDR_SIGN_REASON_NONE,
         L"Kodra SHA-256 Catalog"},
        {"files\\flat_one.txt", KDR_SIGN_CATALOG, 0, KDR_SIGN_REASON_NONE, L"Kodra One Catalog"},
        {"files\\unsigned.exe", KDR_SIGN_CATALOG | KDR_SIGN_EMBEDDED, 0, KDR_SIGN_REASON_NONE, L"Kodra Main Catalog"},
        {"modern\\flat_sha256_broken.txt", KDR_SIGN_CATALOG, 13, KDR_SIGN_REASON_CATALOG_SIGNATURE, L""},
        {"files\\flat_broken.txt", KDR_SIGN_CATALOG, 13, KDR_SIGN_REASON_CATALOG_SIGNATURE, L""},
        {"files\\flat_rogue.txt", KDR_SIGN_CATALOG, 13, KDR_SIGN_REASON_CATALOG_SIGNATURE, L""},
        {"files\\flat_none.txt", KDR_SIGN_CATALOG, 13, KDR_SIGN_REASON_CATALOG_NOT_FOUND, L""},
        {"files\\flat_none.txt", KDR_SIGN_CATALOG | KDR_SIGN_EMBEDDED, 13, KDR_SIGN_REASON_NOT_SIGNED, L""},
        // Not listed, embedded signature speaks: its reason wins over the catalogs'.
        {"files\\rogue.exe", KDR_SIGN_CATALOG | KDR_SIGN_EMBEDDED, 0, KDR_SIGN_REASON_NONE, L"Kodra Main Catalog"},
        {"modern\\sha256_ts.msi", KDR_SIGN_CATALOG | KDR_SIGN_EMBEDDED, 13, KDR_SIGN_REASON_NONE, L"Kodra Sample"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " flags " + std::to_string(c.flags));
        Bytes bytes = fixture(c.file);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(modernDetails(store.store, bytes, c.flags).d.rc, c.classicRc);
        Verdict v = modernDetails(store.store, bytes, c.flags | KDR_SIGN_MODERN);
        EXPECT_EQ(v.reason, c.reason);
        EXPECT_EQ(v.d.rc, c.reason == KDR_SIGN_REASON_NONE ? 0u : 13u);
        EXPECT_STREQ(v.d.program, c.program);
        if (v.d.rc) EXPECT_TRUE(v.d.cleared());
    }
}
