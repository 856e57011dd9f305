// The trust-provider path through its exports, against what the system's WinTrust and Crypt32 say.
//
// The test CA's root is in no store, so the signed fixtures (which carry the root) get
// CERT_E_UNTRUSTEDROOT, under Wine 8 as on Windows, whatever the provider flags;
// the cases that need a verified signature run in a child process while the root is trusted in the
// machine's root store. content.cat, installed for a test, lists content.txt: the catalog
// administrator finds it under Wine as on Windows. Where Wine differs from Windows the case says so
// and checks what Wine gives:
// - WinVerifyTrust accepts a signature whose chain reaches no root at all (the message lacks the root
//   and no store has it), which Windows refuses with CERT_E_CHAINING; a chain that reaches the
//   untrusted root gets CERT_E_UNTRUSTEDROOT on both;
// - Crypt32 decodes a program name stored as an IA5String as if it were a BMPString: two characters
//   become one UTF-16 unit ("Ko" gives U+4B6F);
// - Wine's chain engine takes its roots once per process, and deleting a certificate from the
//   machine's root store reports success but leaves it in the registry;
// - Wine judges a catalog's chain at its counter-signature's time, or else at 1601-01-01, so the
//   test catalog carries a counter-signature.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "authenticode/tests/signature_fixture.h"
#include "authenticode/trust_provider.h"
#include "frame/settings.h"
#include "kdrbs/frame.h"
#include "kdrbs/trustprov.h"

#include <wincrypt.h>
#include <wintrust.h>
#include <mscat.h>

using authtest::Bytes;
using authtest::readFixture;
using namespace kdr::auth::trust;

namespace {

constexpr uint32_t kUntrustedRoot = 0x800B0109;  // CERT_E_UNTRUSTEDROOT
constexpr uint32_t kBadDigest = 0x80096010;      // TRUST_E_BAD_DIGEST
constexpr uint32_t kSubjectFormUnknown = 0x800B0003;  // TRUST_E_SUBJECT_FORM_UNKNOWN
constexpr uint32_t kChaining = 0x800B010A;           // CERT_E_CHAINING
constexpr uint32_t kUntouched = 77;

std::wstring fixture(const wchar_t* name) {
    return kdrtest::sourcePath(std::wstring(L"authenticode\\tests\\data\\") + name);
}

bool endsWith(const wchar_t* path, const wchar_t* name) {
    size_t a = wcslen(path), b = wcslen(name);
    return a >= b && _wcsicmp(path + a - b, name) == 0;
}

// What WinVerifyTrust says of the test signer's images while the test root is not trusted.
uint32_t signedVerdict() { return kUntrustedRoot; }

// The program name of the fixtures ("Kodra Tiny", an IA5String) as Crypt32 gives it.
std::wstring programName(size_t characters = 10) {
    std::wstring name = kdrtest::underWine() ? L"\x4B6F\x6472\x6120\x5469\x6E79" : L"Kodra Tiny";
    return name.substr(0, characters);
}

// The test root in the machine's root store while the object lives. Each change is written when its
// store handle closes. Wine's chain engine takes its roots once per process, so the cases that need
// the root run in a child process started while it is trusted.
class TrustedTestRoot {
public:
    TrustedTestRoot() : m_root(readFixture("root.der")) {
        m_crypt32 = LoadLibraryW(L"crypt32.dll");
        // No context is kept: a store writes its changes only when its last context is gone.
        HCERTSTORE store = openRoot();
        added = store && proc<decltype(&CertAddEncodedCertificateToStore)>("CertAddEncodedCertificateToStore")(
                             store, X509_ASN_ENCODING, m_root.data(), DWORD(m_root.size()),
                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        if (store) proc<decltype(&CertCloseStore)>("CertCloseStore")(store, 0);
    }
    ~TrustedTestRoot() {
        PCCERT_CONTEXT root = proc<decltype(&CertCreateCertificateContext)>("CertCreateCertificateContext")(
            X509_ASN_ENCODING, m_root.data(), DWORD(m_root.size()));
        std::wstring key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + thumbprint(root);
        if (HCERTSTORE store = openRoot()) {
            PCCERT_CONTEXT stored = proc<decltype(&CertFindCertificateInStore)>("CertFindCertificateInStore")(
                store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
            if (stored) proc<decltype(&CertDeleteCertificateFromStore)>("CertDeleteCertificateFromStore")(stored);
            proc<decltype(&CertCloseStore)>("CertCloseStore")(store, 0);
        }
        if (root) proc<decltype(&CertFreeCertificateContext)>("CertFreeCertificateContext")(root);
        // Wine: the deletion reports success and leaves the certificate's key in the registry.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
        FreeLibrary(m_crypt32);
    }
    bool added = false;

private:
    template <class Fn>
    Fn proc(const char* name) {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m_crypt32, name)));
    }
    HCERTSTORE openRoot() {
        return proc<decltype(&CertOpenStore)>("CertOpenStore")(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                                               CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    }
    std::wstring thumbprint(PCCERT_CONTEXT cert) {
        BYTE hash[20];
        DWORD size = sizeof hash;
        std::wstring text;
        if (!cert || !proc<decltype(&CertGetCertificateContextProperty)>("CertGetCertificateContextProperty")(
                         cert, CERT_SHA1_HASH_PROP_ID, hash, &size))
            return text;
        for (DWORD i = 0; i < size; ++i) {
            text.push_back(L"0123456789ABCDEF"[hash[i] >> 4]);
            text.push_back(L"0123456789ABCDEF"[hash[i] & 15]);
        }
        return text;
    }
    Bytes m_root;
    HMODULE m_crypt32;
};

void writeFile(const std::wstring& path, const Bytes& bytes) { ASSERT_TRUE(kdrtest::writeFileBytes(path, bytes)); }

uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Offset of the security directory entry of a PE32 image.
size_t securityEntryOf(const Bytes& image) { return le32(image, 0x3C) + 24 + 96 + 4 * 8; }

// The signed image with its first certificate entry's length replaced.
Bytes withFirstCertificateLength(uint32_t length) {
    Bytes image = readFixture("tiny_signed.exe");
    put32(image, le32(image, securityEntryOf(image)), length);
    return image;
}

uint32_t status(const std::wstring& path, uint32_t flags, uint32_t* st, void* file = KDR_SIGN_OPEN_FILE,
                wchar_t* catalog = nullptr, uint32_t capacity = 0) {
    return GetFileSignatureStatus(path.c_str(), flags, st, catalog, capacity, file);
}

struct Details {
    uint32_t rc = 0;
    uint32_t status = kUntouched;
    wchar_t program[64], more[64], issuer[64], subject[64];
    SYSTEMTIME time;
};

Details details(const std::wstring& path, uint32_t flags, uint32_t capacity = 64, void* file = KDR_SIGN_OPEN_FILE) {
    Details d;
    for (wchar_t* b : {d.program, d.more, d.issuer, d.subject}) wmemset(b, L'#', 64);
    memset(&d.time, 0xAB, sizeof d.time);
    d.rc = GetFileSignatureDetails(path.c_str(), flags, &d.status, d.program, capacity, d.more, capacity, d.issuer,
                                   capacity, d.subject, capacity, reinterpret_cast<KdrCalendarTime*>(&d.time), file);
    return d;
}

// content.cat, which lists content.txt, installed in the system's catalog database while the object
// lives.
class InstalledCatalog {
public:
    static constexpr const wchar_t* kName = L"kdr_trust_test.cat";
    InstalledCatalog() {
        m_wintrust = LoadLibraryW(L"wintrust.dll");
        if (!proc<decltype(&CryptCATAdminAcquireContext)>("CryptCATAdminAcquireContext")(&m_admin, nullptr, 0))
            return;
        std::wstring cat = fixture(L"content.cat");
        HCATINFO info = proc<decltype(&CryptCATAdminAddCatalog)>("CryptCATAdminAddCatalog")(
            m_admin, const_cast<wchar_t*>(cat.c_str()), const_cast<wchar_t*>(kName), 0);
        added = info != nullptr;
        if (info) proc<decltype(&CryptCATAdminReleaseCatalogContext)>("CryptCATAdminReleaseCatalogContext")(m_admin, info, 0);
    }
    ~InstalledCatalog() {
        if (added) proc<decltype(&CryptCATAdminRemoveCatalog)>("CryptCATAdminRemoveCatalog")(m_admin, kName, 0);
        if (m_admin) proc<decltype(&CryptCATAdminReleaseContext)>("CryptCATAdminReleaseContext")(m_admin, 0);
        FreeLibrary(m_wintrust);
    }
    bool added = false;

private:
    template <class Fn>
    Fn proc(const char* name) {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m_wintrust, name)));
    }
    HMODULE m_wintrust;
    HCATADMIN m_admin = nullptr;
};

// The process's open handles, counted by probing their values (Wine: GetProcessHandleCount reports 0).
DWORD openHandles() {
    DWORD count = 0, flags = 0;
    for (uintptr_t value = 4; value < 0x10000; value += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    return count;
}

// Loads counted per library file name, through the real loader.
std::atomic<int> g_winTrustLoads{0}, g_crypt32Loads{0};
HMODULE countingLoader(const wchar_t* path) {
    if (endsWith(path, L"\\WinTrust.dll")) ++g_winTrustLoads;
    if (endsWith(path, L"\\CRYPT32.DLL")) ++g_crypt32Loads;
    return LoadLibraryW(path);
}
// WinTrust replaced by a library without its functions.
HMODULE crippledLoader(const wchar_t* path) {
    if (endsWith(path, L"\\WinTrust.dll")) {
        ++g_winTrustLoads;
        return LoadLibraryW(L"kernel32.dll");
    }
    return LoadLibraryW(path);
}

// Each loading test starts from libraries that were never tried: the last detach releases them.
class TrustLoading : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kdr::frame::attachCount(), 0);
        ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, nullptr, nullptr));
        kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
        ASSERT_EQ(libraryState(TrustLibrary::winTrust), LibraryState::notTried);
        g_winTrustLoads = 0;
        g_crypt32Loads = 0;
    }
    void TearDown() override {
        setLibraryLoaderForTests(nullptr);
        while (kdr::frame::attachCount() > 0) kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
        releaseLibraries();
    }
};

}  // namespace

TEST(TrustProviderStatus, FlagsOnSignedUnsignedAndTamperedImages) {
    std::wstring scratch = kdrtest::scratchFolder(L"trust_flags");
    Bytes tampered = readFixture("tiny_signed.exe");
    tampered[0x400] ^= 0xFF;  // inside the first section, covered by the digest
    writeFile(scratch + L"\\tampered.exe", tampered);
    struct Case {
        std::wstring file;
        uint32_t flags, rc, status;
    };
    const uint32_t verdict = signedVerdict();
    const uint32_t signedStatus = kUntouched;
    const Case cases[] = {
        {fixture(L"tiny_signed.exe"), 0, 0, kUntouched},
        {fixture(L"tiny_signed.exe"), 1, verdict, signedStatus},
        {fixture(L"tiny_signed.exe"), 2, kNoSignature, kUntouched},  // in no catalog
        {fixture(L"tiny_signed.exe"), 3, verdict, signedStatus},     // the catalog misses, the signature decides
        {fixture(L"tiny_signed_ts.exe"), 3, verdict, signedStatus},
        {fixture(L"tiny_signed.exe"), 0x10, 0, kUntouched},  // no check asked for
        // Wine: a chain that cannot reach any root is accepted; Windows refuses it (CERT_E_CHAINING).
        {fixture(L"tiny_signed_noroot.exe"), 1, kdrtest::underWine() ? 0 : kChaining,
         kdrtest::underWine() ? KDR_SIGN_STATUS_EMBEDDED : kUntouched},
        {fixture(L"tiny_unsigned.exe"), 0, 0, kUntouched},
        {fixture(L"tiny_unsigned.exe"), 1, kNoSignature, kUntouched},
        {fixture(L"tiny_unsigned.exe"), 2, kNoSignature, kUntouched},
        {fixture(L"tiny_unsigned.exe"), 3, kNoSignature, kUntouched},
        {scratch + L"\\tampered.exe", 1, kBadDigest, kUntouched},
        {scratch + L"\\tampered.exe", 3, kBadDigest, kUntouched},
    };
    auto check = [](const Case& c) {
        uint32_t st = kUntouched;
        wchar_t catalog[8] = L"xyz";
        EXPECT_EQ(c.rc, status(c.file, c.flags, &st, KDR_SIGN_OPEN_FILE, catalog, 8))
            << std::string(c.file.begin(), c.file.end()) << " flags " << c.flags;
        EXPECT_EQ(c.status, st) << " flags " << c.flags;
        EXPECT_STREQ(L"xyz", catalog) << "only a catalog verdict writes the catalog path";
    };
    for (const Case& c : cases) check(c);
    // The status output may be absent.
    EXPECT_EQ(verdict, status(fixture(L"tiny_signed.exe"), 3, nullptr));

}

TEST(TrustProviderStatus, PathIsRequired) {
    uint32_t st = kUntouched;
    for (const wchar_t* path : {static_cast<const wchar_t*>(nullptr), L""}) {
        for (uint32_t flags : {0u, 1u, 3u}) {
            EXPECT_EQ(87u, GetFileSignatureStatus(path, flags, &st, nullptr, 0, KDR_SIGN_OPEN_FILE));
            wchar_t name[8];
            EXPECT_EQ(87u, GetFileSignatureDetails(path, flags, &st, name, 8, nullptr, 0, nullptr, 0, nullptr, 0,
                                                   nullptr, KDR_SIGN_OPEN_FILE));
        }
    }
    EXPECT_EQ(kUntouched, st);
}

TEST(TrustProviderStatus, CallerHandleIsUsedAndLeftOpen) {
    std::wstring path = fixture(L"tiny_signed.exe");
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint32_t st = kUntouched;
    EXPECT_EQ(signedVerdict(), status(path, 3, &st, h));
    EXPECT_EQ(signedVerdict(), status(path, 3, &st, h)) << "the handle still serves a second call";
    Details d = details(path, 1, 64, h);
    EXPECT_EQ(signedVerdict(), d.rc);
    LARGE_INTEGER size;
    EXPECT_TRUE(GetFileSizeEx(h, &size)) << "the caller's handle is not closed";
    EXPECT_EQ(int64_t(readFixture("tiny_signed.exe").size()), size.QuadPart);
    CloseHandle(h);

    // The handle decides, not the path: an unsigned image's handle with the signed image's path.
    HANDLE unsignedFile = CreateFileW(fixture(L"tiny_unsigned.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(unsignedFile, INVALID_HANDLE_VALUE);
    EXPECT_EQ(kNoSignature, status(path, 1, &st, unsignedFile));
    CloseHandle(unsignedFile);

    // With -1 the function opens the file itself: the opener's error for a name that is not there.
    EXPECT_EQ(2u, status(fixture(L"no_such_file.exe"), 1, &st));
    EXPECT_EQ(3u, status(fixture(L"no_such_folder\\x.exe"), 3, &st));
}

TEST(TrustProviderDetails, SignerNamesLinkAndLocalSigningTime) {
    Details d = details(fixture(L"tiny_signed_ts.exe"), 0);
    ASSERT_EQ(0u, d.rc);
    EXPECT_EQ(KDR_SIGN_STATUS_EMBEDDED, d.status) << "without flags an embedded signature is assumed";
    EXPECT_EQ(programName(), d.program);
    EXPECT_STREQ(L"https://example.test/tiny", d.more);
    EXPECT_STREQ(L"Kodra Test Intermediate", d.issuer);
    EXPECT_STREQ(L"Kodra Test Signer", d.subject);
    // The counter-signature says 2026-12-20 12:00:00 UTC; the entry reports it in local time.
    SYSTEMTIME utc{2026, 12, 0, 20, 12, 0, 0, 0};
    FILETIME ft, local;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
    ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
    SYSTEMTIME expected;
    ASSERT_TRUE(FileTimeToSystemTime(&local, &expected));
    EXPECT_EQ(0, memcmp(&expected, &d.time, sizeof expected))
        << d.time.wYear << "-" << d.time.wMonth << "-" << d.time.wDay << " " << d.time.wHour << ":" << d.time.wMinute;

    // With a check, the verdict comes first: a refused signature writes nothing.
    Details refused = details(fixture(L"tiny_signed_ts.exe"), 1);
    EXPECT_EQ(signedVerdict(), refused.rc);
    EXPECT_EQ(kUntouched, refused.status);
    EXPECT_EQ(L'#', refused.subject[0]);
}

TEST(TrustProviderDetails, MissingCounterSignatureTruncationAndUnsigned) {
    // No counter-signature: the time stays zero, the names are read.
    Details d = details(fixture(L"tiny_signed.exe"), 0);
    ASSERT_EQ(0u, d.rc);
    SYSTEMTIME zero{};
    EXPECT_EQ(0, memcmp(&zero, &d.time, sizeof zero));
    EXPECT_STREQ(L"Kodra Test Signer", d.subject);

    // Small buffers: truncated and terminated within their capacity, the rest untouched.
    Details small = details(fixture(L"tiny_signed.exe"), 0, 4);
    ASSERT_EQ(0u, small.rc);
    EXPECT_EQ(programName(3), small.program);
    EXPECT_STREQ(L"htt", small.more);
    EXPECT_STREQ(L"Kod", small.issuer);
    EXPECT_STREQ(L"Kod", small.subject);
    EXPECT_EQ(L'#', small.subject[4]);

    // An unsigned image: Crypt32 finds no signed message; the buffers were cleared first.
    Details none = details(fixture(L"tiny_unsigned.exe"), 0);
    EXPECT_NE(0u, none.rc);
    EXPECT_EQ(KDR_SIGN_STATUS_EMBEDDED, none.status);
    EXPECT_EQ(0, none.program[0]);
    EXPECT_EQ(0, memcmp(&zero, &none.time, sizeof zero));

    // Only the status asked for: the verdict alone, no reading.
    uint32_t st = kUntouched;
    EXPECT_EQ(kNoSignature, GetFileSignatureDetails(fixture(L"tiny_unsigned.exe").c_str(), 3, &st, nullptr, 0,
                                                    nullptr, 0, nullptr, 0, nullptr, 0, nullptr, KDR_SIGN_OPEN_FILE));
    EXPECT_EQ(signedVerdict(), GetFileSignatureDetails(fixture(L"tiny_signed.exe").c_str(), 3, &st, nullptr, 0,
                                                       nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                                       KDR_SIGN_OPEN_FILE));
    EXPECT_EQ(kUntouched, st);
}

TEST_F(TrustLoading, EightConcurrentFirstCallsLoadEachLibraryOnce) {
    setLibraryLoaderForTests(countingLoader);
    std::wstring path = fixture(L"tiny_signed.exe");
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    uint32_t results[8];
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load()) std::this_thread::yield();
            results[i] = status(path, 1, nullptr);
        });
    }
    while (ready.load() < 8) std::this_thread::yield();
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(1, g_winTrustLoads.load());
    EXPECT_EQ(1, g_crypt32Loads.load());
    for (uint32_t rc : results) EXPECT_EQ(signedVerdict(), rc) << "no caller saw a library half loaded";
    EXPECT_EQ(LibraryState::loaded, libraryState(TrustLibrary::winTrust));
    EXPECT_EQ(LibraryState::loaded, libraryState(TrustLibrary::crypt32));
    EXPECT_TRUE(preparationDone());
}

TEST_F(TrustLoading, LastDetachReleasesAndTheNextUseLoadsAgain) {
    setLibraryLoaderForTests(countingLoader);
    ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, nullptr, nullptr));
    ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, nullptr, nullptr));
    std::wstring path = fixture(L"tiny_signed.exe");
    EXPECT_EQ(signedVerdict(), status(path, 1, nullptr));
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(LibraryState::loaded, libraryState(TrustLibrary::winTrust)) << "not the last detach";
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(LibraryState::notTried, libraryState(TrustLibrary::winTrust));
    EXPECT_EQ(LibraryState::notTried, libraryState(TrustLibrary::crypt32));

    ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, nullptr, nullptr));
    EXPECT_EQ(signedVerdict(), status(path, 1, nullptr));
    EXPECT_EQ(2, g_winTrustLoads.load());
    EXPECT_EQ(2, g_crypt32Loads.load());
    // The details load Crypt32 alone.
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(0u, details(fixture(L"tiny_signed.exe"), 0).rc);
    EXPECT_EQ(2, g_winTrustLoads.load());
    EXPECT_EQ(3, g_crypt32Loads.load());
    EXPECT_EQ(LibraryState::notTried, libraryState(TrustLibrary::winTrust));
}

TEST_F(TrustLoading, LibraryMissingAFunctionIsFreedAndNotTriedAgain) {
    setLibraryLoaderForTests(crippledLoader);
    std::wstring path = fixture(L"tiny_signed.exe");
    uint32_t st = kUntouched;
    EXPECT_EQ(50u, status(path, 1, &st));
    EXPECT_EQ(LibraryState::failed, libraryState(TrustLibrary::winTrust));
    EXPECT_EQ(50u, status(path, 2, &st));
    EXPECT_EQ(1, g_winTrustLoads.load()) << "a failed library is not retried";
    EXPECT_EQ(kUntouched, st);
    // The details without a check need Crypt32 only.
    Details d = details(path, 0);
    EXPECT_EQ(0u, d.rc);
    EXPECT_STREQ(L"Kodra Test Signer", d.subject);
    EXPECT_EQ(50u, details(path, 1).rc);
    // The last detach forgets the failure.
    setLibraryLoaderForTests(countingLoader);
    ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, nullptr, nullptr));
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(signedVerdict(), status(path, 1, &st));
    EXPECT_EQ(2, g_winTrustLoads.load());
}

// Run by FirstCrypt32LoadPreparesOncePerProcess in a fresh process: the product's "sf.bin" is shown
// to Crypt32 at its first load only, and whatever it holds does not change a verdict.
TEST(TrustProviderPreparation, DISABLED_InAFreshProcess) {
    std::wstring engine = kdrtest::scratchFolder(L"trust_engine");
    writeFile(engine + L"\\sf.bin", Bytes(300, 0x30));
    ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, nullptr, nullptr));
    fsSetKodraEnginePath(engine.c_str());
    EXPECT_FALSE(preparationDone());
    EXPECT_EQ(0u, details(fixture(L"tiny_signed.exe"), 0).rc);
    EXPECT_TRUE(preparationDone());
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(LibraryState::notTried, libraryState(TrustLibrary::crypt32));
    EXPECT_TRUE(preparationDone()) << "once per process, not once per attach";
    EXPECT_EQ(kUntrustedRoot, status(fixture(L"tiny_signed.exe"), 1, nullptr));
}

TEST(TrustProviderPreparation, FirstCrypt32LoadPreparesOncePerProcess) {
    EXPECT_EQ(0, kdrtest::runSelf(L"--gtest_also_run_disabled_tests --gtest_filter=TrustProviderPreparation.DISABLED_*"));
}

class CertificateTable : public ::testing::Test {
protected:
    void TearDown() override { setOlderThanVistaForTests(-1); }
};

TEST_F(CertificateTable, EntryThatDoesNotAdvanceEndsBeforeTheProvider) {
    std::wstring scratch = kdrtest::scratchFolder(L"trust_certtable");
    std::wstring zero = scratch + L"\\zero.exe", wraps = scratch + L"\\wraps.exe";
    writeFile(zero, withFirstCertificateLength(0));
    writeFile(wraps, withFirstCertificateLength(0xFFFFFFFC));

    // What the system says of these images itself (Wine as Windows 10: a broken signature, no crash).
    setOlderThanVistaForTests(0);
    uint32_t zeroOnNewer = status(zero, 1, nullptr);
    EXPECT_NE(0u, zeroOnNewer);
    EXPECT_NE(0u, status(wraps, 1, nullptr));

    setOlderThanVistaForTests(1);
    uint32_t st = kUntouched;
    EXPECT_EQ(kNoSignature, status(zero, 3, &st));
    EXPECT_EQ(kNoSignature, status(wraps, 1, &st));
    HANDLE h = CreateFileW(zero.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(kNoSignature, status(zero, 1, &st, h)) << "the caller's handle is checked too";
    CloseHandle(h);
    EXPECT_EQ(kNoSignature, details(zero, 1).rc);
    // A sound table passes the check: the provider decides as on newer systems.
    EXPECT_EQ(signedVerdict(), status(fixture(L"tiny_signed.exe"), 1, &st));
    EXPECT_EQ(kNoSignature, status(fixture(L"tiny_unsigned.exe"), 1, &st));
}

TEST_F(CertificateTable, DirectoryLocationAndEntryWalk) {
    Bytes image = readFixture("tiny_signed.exe");
    uint64_t offset = 0;
    uint32_t size = 0;
    ASSERT_TRUE(securityDirectory(image.data(), image.size(), image.size(), &offset, &size));
    EXPECT_EQ(le32(image, securityEntryOf(image)), offset);
    EXPECT_EQ(image.size(), offset + size);

    // The 64-bit layout keeps its directories 16 bytes further on.
    Bytes pe64 = image;
    size_t optional = le32(image, 0x3C) + 24;
    pe64[optional] = 0x0B;
    pe64[optional + 1] = 0x02;
    for (size_t i = 0; i < 8; ++i) pe64[optional + 112 + 32 + i] = image[optional + 96 + 32 + i];
    put32(pe64, optional + 108, 16);
    ASSERT_TRUE(securityDirectory(pe64.data(), pe64.size(), pe64.size(), &offset, &size));
    EXPECT_EQ(image.size(), offset + size);

    struct Broken {
        const char* what;
        size_t at;
        uint32_t value;
    } broken[] = {
        {"table beyond the file", securityEntryOf(image), uint32_t(image.size()) - 4},
        {"no table", securityEntryOf(image) + 4, 0},
        {"four directories only", optional + 92, 4},
        {"not PE", le32(image, 0x3C), 0x4551},
        {"header beyond the bytes", 0x3C, 0x7FFFFFF0},
    };
    for (const Broken& b : broken) {
        Bytes edited = image;
        put32(edited, b.at, b.value);
        EXPECT_FALSE(securityDirectory(edited.data(), edited.size(), edited.size(), &offset, &size)) << b.what;
    }
    // Every truncation of the headers: found only with the whole directory entry, never a read beyond.
    size_t entryEnd = securityEntryOf(image) + 8;
    for (size_t n = 0; n <= entryEnd + 16; ++n) {
        Bytes cut(image.begin(), image.begin() + n);
        EXPECT_EQ(n >= entryEnd, securityDirectory(cut.data(), cut.size(), image.size(), &offset, &size)) << n;
    }

    uint8_t table[32] = {};
    struct Walk {
        uint32_t first, second, size;
        bool stalls;
    } walks[] = {
        {16, 0, 32, true},           // the second entry is empty
        {16, 16, 32, false},         // two sound entries
        {9, 0, 32, true},            // 9 rounds up to 16, where the empty entry sits
        {9, 7, 32, true},            // 7 rounds up to 8: the empty entry at 24
        {9, 7, 31, false},           // ... which a table of 31 bytes does not hold
        {0xFFFFFFF9, 0, 32, true},   // rounding wraps to 0
        {0xFFFFFFF8, 0, 32, false},  // far beyond the table: the walk ends
        {0, 0, 7, false},            // too short for an entry
    };
    for (const Walk& w : walks) {
        memset(table, 0, sizeof table);
        for (int i = 0; i < 4; ++i) {
            table[i] = uint8_t(w.first >> (8 * i));
            table[16 + i] = uint8_t(w.second >> (8 * i));
        }
        EXPECT_EQ(w.stalls, certificateEntriesStall(table, w.size)) << w.first << " " << w.second;
    }
}

TEST(TrustProviderBadInput, ErrorsWithoutCrashOrLeakedHandles) {
    std::wstring scratch = kdrtest::scratchFolder(L"trust_bad");
    Bytes image = readFixture("tiny_signed.exe");
    std::vector<std::wstring> inputs;
    for (size_t n : {size_t(0), size_t(1), size_t(64), size_t(0x200), size_t(0x1000), image.size() - 100,
                     image.size() - 1}) {
        std::wstring name = scratch + L"\\cut" + std::to_wstring(n) + L".exe";
        writeFile(name, Bytes(image.begin(), image.begin() + n));
        inputs.push_back(name);
    }
    Bytes garbage(8192);
    uint32_t seed = 12345;
    for (auto& b : garbage) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    writeFile(scratch + L"\\garbage.bin", garbage);
    garbage[0] = 'M';
    garbage[1] = 'Z';
    put32(garbage, 0x3C, 0x80);
    put32(garbage, 0x80, 0x4550);
    writeFile(scratch + L"\\garbage_pe.exe", garbage);
    inputs.push_back(scratch + L"\\garbage.bin");
    inputs.push_back(scratch + L"\\garbage_pe.exe");
    inputs.push_back(scratch);                        // a folder
    inputs.push_back(scratch + L"\\missing.exe");     // nothing there

    // Sound inputs too, so that every object of the full paths is obtained and released: the signer's
    // names and time read, a catalog found, the caller's handle mapped for the table check.
    InstalledCatalog catalog;
    ASSERT_TRUE(catalog.added);
    const std::wstring signedImage = fixture(L"tiny_signed_ts.exe"), listed = fixture(L"content.txt");
    HANDLE own = CreateFileW(signedImage.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(own, INVALID_HANDLE_VALUE);
    auto round = [&](int older) {
        setOlderThanVistaForTests(older);
        int n = 0;
        for (const std::wstring& input : inputs) {
            uint32_t st = kUntouched;
            EXPECT_NE(0u, status(input, 3, &st)) << std::string(input.begin(), input.end());
            EXPECT_EQ(kUntouched, st);
            EXPECT_NE(0u, details(input, 0).rc) << std::string(input.begin(), input.end());
            n += 2;
        }
        EXPECT_EQ(0u, details(signedImage, 0).rc);
        EXPECT_EQ(kUntrustedRoot, details(signedImage, 3, 64, own).rc);
        EXPECT_EQ(kUntrustedRoot, status(listed, 2, nullptr));
        return n + 3;
    };
    round(0);
    round(1);  // warms every path, the system's caches included
    DWORD before = openHandles(), after = 0;
    HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    after = openHandles();
    CloseHandle(probe);
    ASSERT_EQ(before + 1, after) << "the count sees one more handle";
    int calls = 0;
    for (int older = 0; calls < 1000; older ^= 1) calls += round(older);
    setOlderThanVistaForTests(-1);
    after = openHandles();
    CloseHandle(own);
    EXPECT_EQ(before, after) << "after " << calls << " calls";
}

TEST(TrustProviderCatalog, AnInstalledCatalogIsFoundAndAsked) {
    const std::wstring listed = fixture(L"content.txt");
    uint32_t st = kUntouched;
    EXPECT_EQ(kNoSignature, status(listed, 2, &st)) << "in no catalog yet";
    {
        InstalledCatalog catalog;
        ASSERT_TRUE(catalog.added);
        // Found: the provider now judges the catalog's own signature (the untrusted test root).
        EXPECT_EQ(kUntrustedRoot, status(listed, 2, &st));
        // The catalog did not verify, so the embedded check runs and finds a text file's form unknown.
        EXPECT_EQ(kSubjectFormUnknown, status(listed, 3, &st));
        EXPECT_EQ(kUntrustedRoot, details(listed, 2).rc);
        EXPECT_EQ(kUntouched, st);
    }
    EXPECT_EQ(kNoSignature, status(listed, 2, &st)) << "removed again";
}

// Run by TrustProviderVerified in a child process while the test root is trusted.
TEST(TrustProviderTrustedRoot, DISABLED_SignedImagesVerify) {
    std::wstring scratch = kdrtest::scratchFolder(L"trust_verified");
    Bytes tampered = readFixture("tiny_signed.exe");
    tampered[0x400] ^= 0xFF;
    writeFile(scratch + L"\\tampered.exe", tampered);
    struct Case {
        std::wstring file;
        uint32_t flags, rc, status;
    } cases[] = {
        {fixture(L"tiny_signed.exe"), 1, 0, KDR_SIGN_STATUS_EMBEDDED},
        {fixture(L"tiny_signed.exe"), 2, kNoSignature, kUntouched},
        {fixture(L"tiny_signed.exe"), 3, 0, KDR_SIGN_STATUS_EMBEDDED},
        {fixture(L"tiny_signed_ts.exe"), 3, 0, KDR_SIGN_STATUS_EMBEDDED},
        {fixture(L"tiny_unsigned.exe"), 3, kNoSignature, kUntouched},
        {scratch + L"\\tampered.exe", 3, kBadDigest, kUntouched},
    };
    for (const Case& c : cases) {
        uint32_t st = kUntouched;
        wchar_t catalog[8] = L"xyz";
        EXPECT_EQ(c.rc, status(c.file, c.flags, &st, KDR_SIGN_OPEN_FILE, catalog, 8)) << c.flags;
        EXPECT_EQ(c.status, st);
        EXPECT_STREQ(L"xyz", catalog);
    }
}

TEST(TrustProviderTrustedRoot, DISABLED_DetailsAfterTheCheck) {
    SYSTEMTIME utc{2026, 12, 0, 20, 12, 0, 0, 0}, expected;
    FILETIME ft, local;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft) && FileTimeToLocalFileTime(&ft, &local) &&
                FileTimeToSystemTime(&local, &expected));
    for (uint32_t flags : {1u, 3u}) {
        Details checked = details(fixture(L"tiny_signed_ts.exe"), flags);
        ASSERT_EQ(0u, checked.rc);
        EXPECT_EQ(KDR_SIGN_STATUS_EMBEDDED, checked.status);
        EXPECT_EQ(programName(), checked.program);
        EXPECT_STREQ(L"https://example.test/tiny", checked.more);
        EXPECT_STREQ(L"Kodra Test Intermediate", checked.issuer);
        EXPECT_STREQ(L"Kodra Test Signer", checked.subject);
        EXPECT_EQ(0, memcmp(&expected, &checked.time, sizeof expected));
    }
}

TEST(TrustProviderTrustedRoot, DISABLED_ValidCatalogWins) {
    InstalledCatalog catalog;
    ASSERT_TRUE(catalog.added);
    const std::wstring listed = fixture(L"content.txt");
    for (uint32_t flags : {2u, 3u}) {
        uint32_t st = kUntouched;
        wchar_t path[MAX_PATH] = L"";
        // With both flags the catalog wins: the embedded check would call a text file unknown.
        ASSERT_EQ(0u, status(listed, flags, &st, KDR_SIGN_OPEN_FILE, path, MAX_PATH)) << flags;
        EXPECT_EQ(KDR_SIGN_STATUS_CATALOG, st);
        EXPECT_TRUE(endsWith(path, (std::wstring(L"\\") + InstalledCatalog::kName).c_str()))
            << std::string(path, path + wcslen(path));
        wchar_t small[8];
        wmemset(small, L'#', 8);
        ASSERT_EQ(0u, status(listed, flags, &st, KDR_SIGN_OPEN_FILE, small, 8));
        EXPECT_EQ(7u, wcslen(small));
        EXPECT_EQ(0, wmemcmp(small, path, 7));
    }
    Details d = details(listed, 2);
    EXPECT_EQ(KDR_SIGN_STATUS_CATALOG, d.status);
    // The details come from the catalog's signer, read with the redirection of system32 off.
    ASSERT_EQ(0u, d.rc);
    EXPECT_STREQ(L"Kodra Test Signer", d.subject);
    EXPECT_STREQ(L"Kodra Test Intermediate", d.issuer);
    EXPECT_EQ(0, d.program[0]) << "a catalog names no program";
}

TEST(TrustProviderVerified, SignedImagesVerifyOnceTheRootIsTrusted) {
    {
        TrustedTestRoot trusted;
        ASSERT_TRUE(trusted.added);
        EXPECT_EQ(0, kdrtest::runSelf(L"--gtest_also_run_disabled_tests --gtest_filter=TrustProviderTrustedRoot.*"));
    }
    // Trusted no longer, for the processes that follow.
    EXPECT_EQ(0, kdrtest::runSelf(L"--gtest_filter=TrustProviderStatus.FlagsOnSignedUnsignedAndTamperedImages"));
}

