// GetFileSignDetails end to end: signed PE images, cabinets and installer databases of
// tests/data/files (made by make_files.sh), tampered copies, the flags, and catalogs in the prefix.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "authenticode/catalog.h"
#include "authenticode/signature_details.h"
#include "authenticode/tests/details_fixture.h"

using namespace kdr::auth;
using authtest::Bytes;
using authtest::CertTable;
using authtest::certTable;
using authtest::put32;
using authtest::u32;
using authtest::Details;
using authtest::signDetails;
using authtest::StoreOwner;

namespace {

// Every case runs through GetFileSignDetails and through GetFileSignDetailsEx without KDR_SIGN_MODERN:
// the additive export must give the same results, outputs and statuses.
class SignDetails : public ::testing::TestWithParam<authtest::Export> {
protected:
    static void SetUpTestSuite() {
        authtest::placeCatalogs();
    }
    void SetUp() override {
        REQUIRE_CONTAINERS();
        authtest::currentExport() = GetParam();
    }
    void TearDown() override { authtest::currentExport() = authtest::Export::Classic; }
    StoreOwner store{authtest::testRoots()};
};



}  // namespace

// Every row of verdicts.txt gets the verdict recorded there for this library: signed files with flag
// 0x01, catalog rows with flag 0x02. osslsigncode's verdicts are held to the same table by
// check_with_osslsigncode.sh (test authenticode_details_peer).
TEST_P(SignDetails, VerdictsMatchTheRecordedTable) {
    Bytes text = authtest::readSignedFile("verdicts.txt");
    ASSERT_FALSE(text.empty());
    std::istringstream table(std::string(text.begin(), text.end()));
    std::string line;
    int rows = 0;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string file, catalog, ours;
        words >> file;
        const bool byCatalog = file == "catalog";
        if (byCatalog) words >> file >> catalog;
        words >> ours;
        SCOPED_TRACE(line);
        Details d = signDetails(store.store, file, byCatalog ? KDR_SIGN_CATALOG : KDR_SIGN_EMBEDDED);
        EXPECT_EQ(d.rc, ours == "valid" ? 0u : 13u);
        EXPECT_EQ(d.status, ours != "valid" ? 0u : byCatalog ? 2u : 1u);
        if (ours == "valid" && !byCatalog) {
            EXPECT_STREQ(d.program, L"Kodra Sample");
            EXPECT_STREQ(d.link, L"https://example.test/kodra");
        } else if (ours == "valid") {
            EXPECT_STREQ(d.program, (L"Kodra " + std::wstring(1, wchar_t(toupper(catalog[0]))) +
                                     std::wstring(catalog.begin() + 1, catalog.end() - 4) + L" Catalog")
                                        .c_str());
        } else {
            EXPECT_TRUE(d.cleared());
        }
        ++rows;
    }
    EXPECT_GE(rows, 24);
}

TEST_P(SignDetails, SignerNamesAndSigningTimes) {
    struct Case {
        const char* file;
        const wchar_t* subject;
        const wchar_t* issuer;
        uint16_t year, month, day;  // of the time stamp; 0 without one
    } cases[] = {
        {"sha1.exe", L"Kodra Test Signer", L"Kodra Files Intermediate", 0, 0, 0},
        {"md5.cab", L"Kodra MD5 Signer", L"Kodra Files Intermediate", 0, 0, 0},
        {"sha1_ts.msi", L"Kodra Test Signer", L"Kodra Files Intermediate", 2025, 6, 1},
        {"sha1_ts.exe", L"Kodra Test Signer", L"Kodra Files Intermediate", 2025, 6, 1},
        // Expired long ago, accepted through the time stamp of 2011.
        {"expired_ts.exe", L"Kodra Expired Signer", L"Kodra Files Intermediate", 2011, 6, 1},
        {"expired_ts.cab", L"Kodra Expired Signer", L"Kodra Files Intermediate", 2011, 6, 1},
        {"expired_ts.msi", L"Kodra Expired Signer", L"Kodra Files Intermediate", 2011, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Details d = signDetails(store.store, c.file, KDR_SIGN_EMBEDDED);
        ASSERT_EQ(d.rc, 0u);
        EXPECT_STREQ(d.subject, c.subject);
        EXPECT_STREQ(d.issuer, c.issuer);
        EXPECT_EQ(d.time.year, c.year);
        EXPECT_EQ(d.time.month, c.month);
        EXPECT_EQ(d.time.day, c.day);
        if (c.year) EXPECT_EQ(d.time.hour, 12);
    }
}

TEST_P(SignDetails, DetailsOnlyReadsWithoutHashingOrChecking) {
    uint32_t updates = fileDigestUpdateCount(), rsa = rsaOperationCount();
    Bytes pe = authtest::readSignedFile("sha1.exe");
    pe[0x200] ^= 0xFF;  // tampered content: nothing is verified, so nothing notices
    StoreOwner empty(Bytes{});
    for (void* s : {static_cast<void*>(store.store), static_cast<void*>(empty.store)}) {
        Details d = signDetails(s, pe, 0);
        EXPECT_EQ(d.rc, 0u);
        EXPECT_EQ(d.status, 1u);
        EXPECT_STREQ(d.subject, L"Kodra Test Signer");
        EXPECT_STREQ(d.program, L"Kodra Sample");
    }
    Details stamped = signDetails(store.store, "expired_late_ts.exe", 0);
    EXPECT_EQ(stamped.rc, 0u);
    EXPECT_EQ(stamped.time.year, 2015);  // read, though no check would accept it
    EXPECT_EQ(fileDigestUpdateCount(), updates);
    EXPECT_EQ(rsaOperationCount(), rsa);
    // Nothing embedded: no details.
    Details none = signDetails(store.store, "unsigned.exe", 0);
    EXPECT_EQ(none.rc, 13u);
    EXPECT_TRUE(none.cleared());
}

TEST_P(SignDetails, CallerDigestReplacesHashingAndReturnedDigestIsWrittenOnce) {
    // 0x20: the file's Authenticode SHA-1, size 20.
    Details first = signDetails(store.store, "sha1.exe", KDR_SIGN_EMBEDDED | KDR_SIGN_RETURN_SHA1, 32);
    ASSERT_EQ(first.rc, 0u);
    ASSERT_EQ(first.digestSize, 20u);
    EXPECT_EQ(first.digest[20], 0xEE);  // nothing beyond the digest
    // 0x10 with that digest: verified without a single digest update.
    uint32_t updates = fileDigestUpdateCount();
    Details given = signDetails(store.store, "sha1.exe", KDR_SIGN_EMBEDDED | KDR_SIGN_CALLER_SHA1, 20, first.digest);
    EXPECT_EQ(given.rc, 0u);
    EXPECT_EQ(fileDigestUpdateCount(), updates);
    // A wrong caller digest fails, and the names stay cleared.
    uint8_t wrong[20];
    memcpy(wrong, first.digest, 20);
    wrong[7] ^= 1;
    Details bad = signDetails(store.store, "sha1.exe", KDR_SIGN_EMBEDDED | KDR_SIGN_CALLER_SHA1, 20, wrong);
    EXPECT_EQ(bad.rc, 13u);
    EXPECT_TRUE(bad.cleared());
    // The unsigned original has the same Authenticode digest; a catalog lists it. With 0x23 the digest
    // is computed once for the catalog and returned once.
    Details listed = signDetails(store.store, "unsigned.exe", 0x23, 20);
    EXPECT_EQ(listed.rc, 0u);
    EXPECT_EQ(listed.status, 2u);
    EXPECT_EQ(listed.digestSize, 20u);
    EXPECT_EQ(memcmp(listed.digest, first.digest, 20), 0);
    // An MD5 signature computes no SHA-1: nothing returned, size 0. Too small a buffer: size 0.
    Details md5 = signDetails(store.store, "md5.exe", KDR_SIGN_EMBEDDED | KDR_SIGN_RETURN_SHA1, 20);
    EXPECT_EQ(md5.rc, 0u);
    EXPECT_EQ(md5.digestSize, 0u);
    EXPECT_EQ(md5.digest[0], 0xEE);
    Details small = signDetails(store.store, "sha1.exe", KDR_SIGN_EMBEDDED | KDR_SIGN_RETURN_SHA1, 19);
    EXPECT_EQ(small.rc, 0u);
    EXPECT_EQ(small.digestSize, 0u);
}

TEST_P(SignDetails, TamperedCopiesFail) {
    Bytes good = authtest::readSignedFile("sha1.exe");
    ASSERT_EQ(signDetails(store.store, good, KDR_SIGN_EMBEDDED).rc, 0u);
    CertTable t = certTable(good);
    ASSERT_EQ(t.offset + t.size, good.size());
    const size_t blob = t.offset + 8;
    // Where the leaf certificate and the signer's encrypted digest lie inside the PKCS#7 blob.
    Bytes leaf = authtest::readSignedFile("signer.der");
    auto at = std::search(good.begin() + blob, good.end(), leaf.begin(), leaf.end());
    ASSERT_NE(at, good.end());
    size_t leafAt = at - good.begin();
    uint32_t blobLength = (uint32_t(good[blob + 2]) << 8 | good[blob + 3]) + 4;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
    } cases[] = {
        {"a byte of the content", [](Bytes& b) { b[0x400] ^= 0x01; }},
        {"a byte of the section table", [](Bytes& b) { b[u32(b, 0x3C) + 248 + 1] ^= 0x20; }},
        {"a byte of the signer's encrypted digest", [&](Bytes& b) { b[blob + blobLength - 3] ^= 0x01; }},
        {"a byte of the signer's certificate", [&](Bytes& b) { b[leafAt + leaf.size() / 2] ^= 0x01; }},
        {"bytes appended after the table", [](Bytes& b) { b.insert(b.end(), 8, 0); }},
        {"the table's size shortened", [&](Bytes& b) { put32(b, t.entry + 4, static_cast<uint32_t>(t.size - 8)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes copy = good;
        c.edit(copy);
        Details d = signDetails(store.store, copy, KDR_SIGN_EMBEDDED);
        EXPECT_EQ(d.rc, 13u);
        EXPECT_EQ(d.status, 0u);
        EXPECT_TRUE(d.cleared());
    }
    // A signer that does not chain to the store's roots, and a disallowed member of the chain.
    StoreOwner rogueOnly(authtest::storeBlob({{0, "files\\rogue_root"}}));
    StoreOwner leafDisallowed(authtest::testRoots({{2, "files\\signer"}}));
    StoreOwner interDisallowed(authtest::testRoots({{2, "files\\ca_inter"}}));
    for (void* s : {static_cast<void*>(rogueOnly.store), static_cast<void*>(leafDisallowed.store),
                    static_cast<void*>(interDisallowed.store)}) {
        Details d = signDetails(s, good, KDR_SIGN_EMBEDDED);
        EXPECT_EQ(d.rc, 13u);
        EXPECT_TRUE(d.cleared());
    }
}

// Wanted, not yet given: a certificate table whose valid first entry is followed by a garbage entry
// is accepted, because the PE container's walk stops at the first entry that verifies. The bytes of
// the second entry are covered by no digest, so a file can carry unsigned data there.
TEST_P(SignDetails, SecondGarbageEntryFails) {
    Bytes copy = authtest::readSignedFile("sha1.exe");
    CertTable t = certTable(copy);
    Bytes entry(16, 0xA5);
    put32(entry, 0, 16);
    entry[4] = 0, entry[5] = 2, entry[6] = 2, entry[7] = 0;  // revision 2, PKCS#7
    copy.insert(copy.end(), entry.begin(), entry.end());
    put32(copy, t.entry + 4, static_cast<uint32_t>(t.size + 16));
    Details d = signDetails(store.store, copy, KDR_SIGN_EMBEDDED);
    EXPECT_EQ(d.rc, 13u);
    EXPECT_TRUE(d.cleared());
}

// Bytes hidden inside the one signature entry, after its signed-data element: the table is outside the
// digest, so without this rule they would ride in a file that still verifies.
TEST_P(SignDetails, BytesInsideTheEntryAfterTheSignatureFail) {
    const Bytes signedFile = authtest::readSignedFile("sha1.exe");
    ASSERT_EQ(signDetails(store.store, signedFile, KDR_SIGN_EMBEDDED).rc, 0u);
    struct Case {
        const char* what;
        uint8_t fill;
        size_t count;
        uint32_t rc;
    } cases[] = {
        {"zero padding that keeps the entry within 7 bytes", 0x00, 0, 0},
        {"8 bytes of payload", 0x41, 8, 13},
        {"8 zero bytes", 0x00, 8, 13},
        {"a page of payload", 0x90, 4096, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes copy = signedFile;
        CertTable t = certTable(copy);
        copy.insert(copy.end(), c.count, c.fill);
        put32(copy, t.offset, u32(copy, t.offset) + static_cast<uint32_t>(c.count));
        put32(copy, t.entry + 4, static_cast<uint32_t>(t.size + c.count));
        Details d = signDetails(store.store, copy, KDR_SIGN_EMBEDDED);
        EXPECT_EQ(d.rc, c.rc);
        if (c.rc) EXPECT_TRUE(d.cleared());
    }
}

TEST_P(SignDetails, FailedCheckLeavesNoNamesBehind) {
    // These checks get as far as the signer's names before they fail.
    for (const char* file : {"expired.exe", "expired_late_ts.exe", "rogue.exe"}) {
        SCOPED_TRACE(file);
        Details d = signDetails(store.store, file, KDR_SIGN_EMBEDDED);
        EXPECT_EQ(d.rc, 13u);
        EXPECT_EQ(d.status, 0u);
        EXPECT_TRUE(d.cleared());
    }
}

TEST_P(SignDetails, CatalogFlags) {
    struct Case {
        const char* file;
        uint32_t flags, rc, status;
        const wchar_t* program;
    } cases[] = {
        {"flat_one.txt", 0x02, 0, 2, L"Kodra One Catalog"},
        {"flat_one.txt", 0x03, 0, 2, L"Kodra One Catalog"},
        {"flat_one.txt", 0x01, 13, 0, L""},  // a flat file has nothing embedded
        {"flat_shared.txt", 0x02, 0, 2, L"Kodra Main Catalog"},
        {"flat_broken.txt", 0x02, 13, 0, L""},
        {"flat_rogue.txt", 0x02, 13, 0, L""},
        {"flat_none.txt", 0x03, 13, 0, L""},
        {"unsigned.exe", 0x02, 0, 2, L"Kodra Main Catalog"},
        {"unsigned.cab", 0x03, 0, 2, L"Kodra Main Catalog"},
        {"unsigned.exe", 0x01, 13, 0, L""},
        // The catalog is looked at first; the signed image has the unsigned one's digest.
        {"sha1.exe", 0x03, 0, 2, L"Kodra Main Catalog"},
        {"sha1.exe", 0x01, 0, 1, L"Kodra Sample"},
        {"md5.exe", 0x03, 0, 2, L"Kodra Main Catalog"},  // the same image digest: listed too
        {"sha1.msi", 0x03, 0, 1, L"Kodra Sample"},  // not listed: the embedded signature speaks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " flags " + std::to_string(c.flags));
        Details d = signDetails(store.store, c.file, c.flags);
        EXPECT_EQ(d.rc, c.rc);
        EXPECT_EQ(d.status, c.status);
        EXPECT_STREQ(d.program, c.program);
        if (c.rc) EXPECT_TRUE(d.cleared());
    }
    // 0x20 on a catalog lookup returns the flat file's plain SHA-1.
    Bytes flat = authtest::readSignedFile("flat_one.txt");
    DigestPtr sha1 = createDigest(DigestSha1);
    const uint8_t* expected = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(sha1 && sha1->init() == 0 && sha1->update(flat.data(), static_cast<uint32_t>(flat.size())) &&
                sha1->finish() && sha1->result(&expected, &length));
    Details d = signDetails(store.store, "flat_one.txt", KDR_SIGN_CATALOG | KDR_SIGN_RETURN_SHA1, 20);
    EXPECT_EQ(d.rc, 0u);
    ASSERT_EQ(d.digestSize, 20u);
    EXPECT_EQ(memcmp(d.digest, expected, 20), 0);
}

TEST_P(SignDetails, EightThreadsVerifyWithOneStore) {
    const struct {
        const char* file;
        uint32_t flags, rc, status;
    } work[] = {{"sha1.exe", 1, 0, 1},      {"md5.cab", 1, 0, 1},      {"sha1_ts.msi", 1, 0, 1},
                {"flat_one.txt", 2, 0, 2},  {"flat_broken.txt", 2, 13, 0}, {"rogue.exe", 1, 13, 0},
                {"expired_ts.exe", 1, 0, 1}, {"unsigned.exe", 3, 0, 2}};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 16; ++k) {
                const auto& w = work[(t + k) % 8];
                Details d = signDetails(store.store, w.file, w.flags);
                if (d.rc != w.rc || d.status != w.status || (d.rc && !d.cleared())) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// More threads than the shelves the checks take their blocks from, so that threads share shelves and
// blocks come back on other threads than took them: every result equals the one-thread result, names,
// time and digest included.
TEST_P(SignDetails, TwentyFourThreadsGetTheResultsOfOne) {
    const struct {
        const char* file;
        uint32_t flags;
    } work[] = {{"sha1.exe", 0x21}, {"md5.cab", 1},        {"sha1_ts.msi", 1},    {"flat_one.txt", 0x22},
                {"flat_broken.txt", 2}, {"rogue.exe", 1}, {"expired_ts.exe", 0x21}, {"unsigned.exe", 3}};
    constexpr int kinds = sizeof(work) / sizeof(work[0]);
    auto same = [](const Details& a, const Details& b) {
        return a.rc == b.rc && a.status == b.status && a.digestSize == b.digestSize &&
               !memcmp(a.digest, b.digest, sizeof a.digest) && !memcmp(&a.time, &b.time, sizeof a.time) &&
               !wmemcmp(a.program, b.program, 64) && !wmemcmp(a.link, b.link, 64) && !wmemcmp(a.issuer, b.issuer, 64) &&
               !wmemcmp(a.subject, b.subject, 64);
    };
    std::vector<Details> alone;
    for (const auto& w : work) alone.push_back(signDetails(store.store, w.file, w.flags, 20));
    ASSERT_EQ(alone[0].rc, 0u);
    ASSERT_EQ(alone[0].digestSize, 20u);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 24; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 2 * kinds; ++k) {
                const int w = (t + k) % kinds;
                if (!same(signDetails(store.store, work[w].file, work[w].flags, 20), alone[w])) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

static std::string exportName(const ::testing::TestParamInfo<authtest::Export>& info) {
    return info.param == authtest::Export::Classic ? "GetFileSignDetails" : "GetFileSignDetailsEx";
}

INSTANTIATE_TEST_SUITE_P(BothExports, SignDetails, ::testing::Values(authtest::Export::Classic, authtest::Export::Ex),
                         exportName);

class SignDetailsArguments : public ::testing::TestWithParam<authtest::Export> {
protected:
    void TearDown() override { authtest::currentExport() = authtest::Export::Classic; }
};

INSTANTIATE_TEST_SUITE_P(BothExports, SignDetailsArguments,
                         ::testing::Values(authtest::Export::Classic, authtest::Export::Ex), exportName);

TEST_P(SignDetailsArguments, RefusedBeforeAnyCheck) {
    authtest::currentExport() = GetParam();
    StoreOwner store(authtest::testRoots());
    authtest::OpenFile file(authtest::signedFilePath("sha1.exe"));
    uint32_t status = 7;
    wchar_t name[8];
    EXPECT_EQ(authtest::callSignDetails(nullptr, &file.file, 1, &status, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                 nullptr, nullptr),
              160u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(authtest::callSignDetails(store.store, nullptr, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                 nullptr, nullptr, nullptr),
              160u);
    if (!authtest::containersPresent()) GTEST_SKIP() << "the container classes are not built";
    // A buffer absent with a non-zero capacity.
    EXPECT_EQ(authtest::callSignDetails(store.store, &file.file, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 5, nullptr, 0,
                                 nullptr, nullptr, nullptr),
              87u);
    // An empty file.
    static const uint8_t nothing = 0;
    CGenericFile empty(static_cast<const void*>(&nothing), 0u);
    EXPECT_EQ(authtest::callSignDetails(store.store, &empty, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                 nullptr, nullptr, nullptr),
              87u);
    // A buffer of capacity 0 stays untouched; a short one is truncated and terminated.
    wmemset(name, L'Q', 8);
    wchar_t issuer[8];
    EXPECT_EQ(authtest::callSignDetails(store.store, &file.file, 1, &status, name, 0, nullptr, 0, issuer, 8, nullptr, 0,
                                 nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(name[0], L'Q');
    EXPECT_STREQ(issuer, L"Kodra F");
}
