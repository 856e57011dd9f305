// The catalog index and lookup, driven by a stand-in flat container over memory (the lookup's own
// rules, whatever the container classes do); the same lookups through GetFileSignDetails are in
// signature_details_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "authenticode/catalog.h"
#include "authenticode/signature_details.h"
#include "authenticode/tests/details_fixture.h"

using namespace kdr::auth;
using authtest::Bytes;
using authtest::StoreOwner;

namespace {


// Feeds the whole file, as a flat file's digest covers it.
class MemoryFlat final : public kdr::containers::SignedContainer {
public:
    explicit MemoryFlat(Bytes content) : bytes(std::move(content)) {}
    int checkSignature() override { return state == 0 && (flags & kdr::containers::FlagCatalog) ? verifyByCatalog(*this) : 0; }
    int hashContent() override {
        return state == 0 && digestObject && digestObject->update(bytes.data(), static_cast<uint32_t>(bytes.size())) ? 1
                                                                                                                    : 0;
    }
    Bytes bytes;
};

struct Lookup {
    int result = 0;
    uint32_t status = 0xDEAD;
    wchar_t program[64] = L"", subject[64] = L"", issuer[64] = L"", link[64] = L"";
    KdrCalendarTime time{};
};

Lookup lookUp(CertStore* store, const std::string& name, uint32_t flags = kdr::containers::FlagCatalog) {
    MemoryFlat context(authtest::readSignedFile(name));
    Lookup out;
    context.store = store;
    context.fileSize = static_cast<uint32_t>(context.bytes.size());
    context.flags = flags;
    context.status = &out.status;
    out.status = 0;
    context.programName = out.program, context.programNameCapacity = 64;
    context.moreInfo = out.link, context.moreInfoCapacity = 64;
    context.issuer = out.issuer, context.issuerCapacity = 64;
    context.subject = out.subject, context.subjectCapacity = 64;
    context.signingTime = &out.time;
    context.state = kdr::containers::ContextReady;
    out.result = context.checkSignature();
    return out;
}

class CatalogLookup : public ::testing::Test {
protected:
    static void SetUpTestSuite() { folder_ = authtest::placeCatalogs(); }
    static std::wstring folder_;
    StoreOwner store{authtest::testRoots()};
};
std::wstring CatalogLookup::folder_;

}  // namespace

TEST_F(CatalogLookup, ListedFilesAreFoundOnlyThroughValidCatalogs) {
    struct Case {
        const char* file;
        int result;
        const wchar_t* program;  // the details of the catalog that speaks
    } cases[] = {
        {"flat_one.txt", 1, L"Kodra One Catalog"},      // a catalog with exactly one member
        {"flat_shared.txt", 1, L"Kodra Main Catalog"},  // also in the broken catalog, whose details go
        {"flat_broken.txt", 0, L""},                    // only in the catalog whose signature fails
        {"flat_rogue.txt", 0, L""},                     // only in a catalog of an untrusted signer
        {"flat_none.txt", 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Lookup r = lookUp(store.store, c.file);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.status, c.result ? 2u : 0u);
        EXPECT_STREQ(r.program, c.program);
        if (c.result) {
            EXPECT_STREQ(r.subject, L"Kodra Test Signer");
            EXPECT_STREQ(r.issuer, L"Kodra Files Intermediate");
            EXPECT_STREQ(r.link, L"https://example.test/catalog");
        } else {
            EXPECT_STREQ(r.subject, L"");
        }
    }
}

TEST_F(CatalogLookup, IndexHoldsEveryMemberSortedWithItsCatalog) {
    lookUp(store.store, "flat_none.txt");
    const CatalogIndex& index = store.store->catalogIndex;
    ASSERT_TRUE(store.store->catalogIndexBuilt);
    ASSERT_TRUE(index.sorted);
    // Other tests' catalogs may lie beside ours; ours add 1 + 4 + 1 + 2 + 1 members in 5 records.
    uint32_t ours = 0, members = 0;
    for (uint32_t r = 0; r < index.recordCount; ++r) {
        const CatalogRecord& record = index.records[r];
        if (!wcsstr(record.path, authtest::kCatalogFolder)) continue;
        ++ours;
        EXPECT_LE(record.firstEntry, record.lastEntry);
        members += record.lastEntry - record.firstEntry + 1;
    }
    EXPECT_EQ(ours, 5u);
    EXPECT_EQ(members, 9u);
    EXPECT_TRUE(index.kindPresent[DigestSha1]);
    for (uint32_t k = 1; k < index.entryCount; ++k) {
        const CatalogMember &a = index.entries[k - 1], &b = index.entries[k];
        ASSERT_TRUE(a.kind < b.kind || (a.kind == b.kind && memcmp(a.digest, b.digest, 20) <= 0)) << k;
        ASSERT_LT(b.catalog(), index.recordCount);
    }
}

TEST_F(CatalogLookup, LatestOfTwoValidCatalogsSpeaks) {
    std::wstring main = folder_ + L"\\main.cat", second = folder_ + L"\\second.cat";
    const uint64_t older = 133000000000000000ull, newer = older + 10000000ull * 3600;
    struct Case {
        uint64_t mainTime, secondTime;
        const wchar_t* program;
    } cases[] = {
        {older, newer, L"Kodra Second Catalog"},
        {newer, older, L"Kodra Main Catalog"},
        {older, older, nullptr},  // a tie: the catalog met later in the index
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(authtest::setWriteTime(main, c.mainTime));
        ASSERT_TRUE(authtest::setWriteTime(second, c.secondTime));
        StoreOwner fresh(authtest::testRoots());
        Lookup r = lookUp(fresh.store, "flat_dual.txt");
        EXPECT_EQ(r.result, 1);
        if (c.program) {
            EXPECT_STREQ(r.program, c.program);
        } else {
            EXPECT_TRUE(!wcscmp(r.program, L"Kodra Main Catalog") || !wcscmp(r.program, L"Kodra Second Catalog"));
        }
    }
    // The MD5 signer of the second catalog is reported with it.
    ASSERT_TRUE(authtest::setWriteTime(second, newer));
    ASSERT_TRUE(authtest::setWriteTime(main, older));
    StoreOwner fresh(authtest::testRoots());
    EXPECT_STREQ(lookUp(fresh.store, "flat_dual.txt").subject, L"Kodra MD5 Signer");
}

TEST_F(CatalogLookup, IndexBuiltOncePerStoreAndCatalogsVerifiedOnce) {
    uint32_t builds = catalogIndexBuildCount();
    EXPECT_EQ(lookUp(store.store, "flat_one.txt").result, 1);
    uint32_t rsa = rsaOperationCount();
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(lookUp(store.store, "flat_one.txt").result, 1);
        EXPECT_EQ(lookUp(store.store, "flat_broken.txt").result, 0);
    }
    EXPECT_EQ(catalogIndexBuildCount(), builds + 1);
    // The valid catalog's outcome is cached; the broken one was verified once, on its first lookup.
    EXPECT_LE(rsaOperationCount() - rsa, 3u);
    uint32_t again = rsaOperationCount();
    for (int k = 0; k < 5; ++k) lookUp(store.store, "flat_broken.txt");
    EXPECT_EQ(rsaOperationCount(), again);
    StoreOwner other(authtest::testRoots());
    EXPECT_EQ(lookUp(other.store, "flat_one.txt").result, 1);
    EXPECT_EQ(catalogIndexBuildCount(), builds + 2);
}

TEST_F(CatalogLookup, UntrustedStoreFindsNothingValid) {
    StoreOwner rogueOnly(authtest::storeBlob({{0, "files\\rogue_root"}}));
    EXPECT_EQ(lookUp(rogueOnly.store, "flat_one.txt").result, 0);
    // The rogue catalog's signer chains to the rogue root: trusted there, and only there.
    EXPECT_EQ(lookUp(rogueOnly.store, "flat_rogue.txt").result, 1);
    StoreOwner leafDisallowed(authtest::testRoots({{2, "files\\signer"}}));
    EXPECT_EQ(lookUp(leafDisallowed.store, "flat_one.txt").result, 0);
}

TEST_F(CatalogLookup, EightThreadsShareOneStore) {
    // The store is fresh: the threads race for its first lookup, which builds the index once.
    uint32_t builds = catalogIndexBuildCount();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 40; ++k) {
                const char* file = (k + t) % 3 == 0 ? "flat_one.txt" : (k + t) % 3 == 1 ? "flat_shared.txt" : "flat_broken.txt";
                Lookup r = lookUp(store.store, file);
                bool ok = (k + t) % 3 == 2 ? r.result == 0 && r.program[0] == 0
                                           : r.result == 1 && r.status == 2 && !wcscmp(r.subject, L"Kodra Test Signer");
                if (!ok) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(catalogIndexBuildCount(), builds + 1);
}

TEST(CatalogIndexBytes, MalformedCatalogsAddNothing) {
    Bytes good = authtest::readSignedFile("main.cat");
    CatalogIndex index;
    ASSERT_TRUE(indexCatalogBytes(&index, L"main.cat", good.data(), static_cast<uint32_t>(good.size())));
    EXPECT_EQ(index.entryCount, 4u);
    EXPECT_EQ(index.records[0].firstEntry, 0u);
    EXPECT_EQ(index.records[0].lastEntry, 3u);
    // Every truncation is refused without a crash or a stray member.
    for (size_t cut = 0; cut < good.size(); cut += 7) {
        Bytes part(good.begin(), good.begin() + cut);
        EXPECT_FALSE(indexCatalogBytes(&index, L"cut.cat", part.empty() ? nullptr : part.data(), static_cast<uint32_t>(cut)));
    }
    EXPECT_EQ(index.entryCount, 4u);
    EXPECT_EQ(index.recordCount, 1u);
    // A signed file's signature is no catalog.
    Bytes p7 = authtest::readFixture("signed_sha1.p7");
    EXPECT_FALSE(indexCatalogBytes(&index, L"p7", p7.data(), static_cast<uint32_t>(p7.size())));
    releaseCatalogIndex(&index);
    EXPECT_EQ(index.records, nullptr);
}
