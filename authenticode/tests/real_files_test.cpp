// Real signed files fetched at test time by data/real/fetch_real_files.sh: Debian's signed EFI images
// (PE32+ and PE32, SHA-256) against Debian's Secure Boot CA as its shim image embeds it, and the
// Microsoft-signed files of an npm package (SHA-256, RFC 3161 stamps) against the two Microsoft
// authorities their signatures carry. Valid under the modern rules, refused by the default rules,
// which know no SHA-256 file digest; tampered copies and other stores refused for their reason.
#include <gtest/gtest.h>

#include "authenticode/tests/details_fixture.h"

using authtest::Bytes;
using authtest::StoreOwner;
using namespace kdr::auth;

namespace {

std::wstring realPath(const char* name) {
    std::wstring path;
    for (const char* p = KDR_BINARY_DIR "/authenticode-real/"; *p; ++p) path.push_back(*p == '/' ? L'\\' : wchar_t(*p));
    for (const char* p = name; *p; ++p) path.push_back(wchar_t(*p));
    return L"Z:" + path;
}

Bytes readReal(const char* name) { return kdrtest::readFileBytes(realPath(name)); }

Bytes storeOf(uint8_t type, const Bytes& cert) {
    Bytes blob{type};
    blob.insert(blob.end(), cert.begin(), cert.end());
    return blob;
}

struct Verdict {
    uint32_t rc = 0xDEAD, status = 0xDEAD, reason = 0xDEAD;
    wchar_t subject[128] = {}, issuer[128] = {};
};

Verdict check(void* store, const Bytes& bytes, uint32_t flags) {
    Verdict v;
    CGenericFile file(bytes.data(), static_cast<unsigned int>(bytes.size()));
    v.rc = GetFileSignDetailsEx(store, &file, flags, &v.status, nullptr, 0, nullptr, 0, v.issuer, 128, v.subject, 128,
                                nullptr, nullptr, nullptr, &v.reason);
    return v;
}

const char* const kDebianImages[] = {"real_fbx64.efi", "real_mmx64.efi", "real_fbia32.efi", "real_mmia32.efi"};

class DebianImages : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_CONTAINERS();
        ca = readReal("debian_ca.der");
        if (ca.empty()) GTEST_SKIP() << "no Debian mirror answered when the fixtures were fetched";
    }
    Bytes ca;
};

}  // namespace

TEST_F(DebianImages, ValidUnderModernRulesRefusedByDefaultRules) {
    StoreOwner store(storeOf(0, ca));
    ASSERT_EQ(store.rc, 0u);
    int checked = 0;
    for (const char* name : kDebianImages) {
        SCOPED_TRACE(name);
        Bytes image = readReal(name);
        if (image.empty()) continue;
        ++checked;
        Verdict modern = check(store.store, image, KDR_SIGN_MODERN | KDR_SIGN_EMBEDDED);
        EXPECT_EQ(modern.rc, 0u);
        EXPECT_EQ(modern.reason, KDR_SIGN_REASON_NONE);
        EXPECT_EQ(modern.status, 1u);
        EXPECT_EQ(std::wstring(modern.subject).rfind(L"Debian Secure Boot Signer", 0), 0u) << modern.subject;
        EXPECT_STREQ(modern.issuer, L"Debian Secure Boot CA");
        // The default rules: refused, since the signed file digest is SHA-256, which they do not know.
        Verdict classic = check(store.store, image, KDR_SIGN_EMBEDDED);
        EXPECT_EQ(classic.rc, 13u);
        EXPECT_EQ(classic.reason, KDR_SIGN_REASON_NONE);  // no reason under the default rules
        const size_t e = authtest::u32(image, 0x3C);
        const bool pe32plus = (image[e + 24] | image[e + 25] << 8) == 0x20B;
        const size_t entry = e + (pe32plus ? 168 : 152);
        const size_t offset = authtest::u32(image, entry);
        EmbeddedSignature parts;
        ASSERT_TRUE(parseEmbeddedSignature(image.data() + offset + 8, authtest::u32(image, offset) - 8, true, &parts));
        EXPECT_EQ(digestKindFromOid(parts.digest->digestAlgorithm.oid), static_cast<uint32_t>(DigestUnsupported));
        EXPECT_EQ(digestKindFromOidModern(parts.digest->digestAlgorithm.oid), static_cast<uint32_t>(DigestSha256));
    }
    EXPECT_GT(checked, 0);
}

TEST_F(DebianImages, TamperedCopiesAndOtherStoresAreRefusedForTheirReason) {
    Bytes image = readReal("real_fbx64.efi");
    if (image.empty()) GTEST_SKIP() << "no amd64 image fetched";
    StoreOwner trusted(storeOf(0, ca));
    Bytes changed = image;
    changed[0x1000] ^= 0x01;
    EXPECT_EQ(check(trusted.store, changed, KDR_SIGN_MODERN | KDR_SIGN_EMBEDDED).reason, KDR_SIGN_REASON_DIGEST_MISMATCH);
    StoreOwner none(Bytes{});
    EXPECT_EQ(check(none.store, image, KDR_SIGN_MODERN | KDR_SIGN_EMBEDDED).reason, KDR_SIGN_REASON_UNTRUSTED_ROOT);
    Bytes barred = storeOf(0, ca);
    Bytes disallowed = storeOf(2, ca);
    barred.insert(barred.end(), disallowed.begin(), disallowed.end());
    StoreOwner barredStore(barred);
    EXPECT_EQ(check(barredStore.store, image, KDR_SIGN_MODERN | KDR_SIGN_EMBEDDED).reason, KDR_SIGN_REASON_DISALLOWED);
    // Debian's shim is signed by the platform vendor (SHA-256, RFC 3161 stamps, a nested signature),
    // whose roots this store lacks: read through, refused for its chain.
    Bytes shim = readReal("real_shimx64.efi");
    if (!shim.empty()) {
        Verdict v = check(trusted.store, shim, KDR_SIGN_MODERN | KDR_SIGN_EMBEDDED);
        EXPECT_EQ(v.rc, 13u);
        EXPECT_EQ(v.reason, KDR_SIGN_REASON_UNTRUSTED_ROOT);
    }
}

// node-pty's Microsoft-signed console host. The Windows root program's list is not to be had here,
// so the store trusts the code-signing and time-stamping authorities below Microsoft's roots: the
// signer's chain, its RFC 3161 token and the token's chain are then checked as for any other root.
TEST(NpmMicrosoftFiles, ValidUnderModernRulesRefusedByDefaultRules) {
    REQUIRE_CONTAINERS();
    Bytes codeSigning = readReal("ms_codesign_pca.der"), stamping = readReal("ms_timestamp_pca.der");
    if (codeSigning.empty() || stamping.empty()) GTEST_SKIP() << "the npm registry did not answer at fixture time";
    Bytes anchors = storeOf(0, codeSigning), second = storeOf(0, stamping);
    anchors.insert(anchors.end(), second.begin(), second.end());
    StoreOwner store(anchors);
    ASSERT_EQ(store.rc, 0u);
    StoreOwner none(Bytes{});
    for (const char* name : {"npm_conpty.dll", "npm_openconsole.exe"}) {
        SCOPED_TRACE(name);
        Bytes image = readReal(name);
        ASSERT_FALSE(image.empty());
        Verdict modern = check(store.store, image, KDR_SIGN_MODERN | KDR_SIGN_EMBEDDED);
        EXPECT_EQ(modern.rc, 0u);
        EXPECT_EQ(modern.reason, KDR_SIGN_REASON_NONE);
        EXPECT_STREQ(modern.subject, L"Microsoft Corporation");
        EXPECT_STREQ(modern.issuer, L"Microsoft Code Signing PCA 2011");
        EXPECT_EQ(check(store.store, image, KDR_SIGN_EMBEDDED).rc, 13u);
        EXPECT_EQ(check(none.store, image, KDR_SIGN_MODERN | KDR_SIGN_EMBEDDED).reason, KDR_SIGN_REASON_UNTRUSTED_ROOT);
        Bytes changed = image;
        changed[image.size() / 3] ^= 0x01;
        EXPECT_EQ(check(store.store, changed, KDR_SIGN_MODERN | KDR_SIGN_EMBEDDED).reason,
                  KDR_SIGN_REASON_DIGEST_MISMATCH);
    }
}
