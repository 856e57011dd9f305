// Secure storage against the real registry of the prefix, under an OEM vendor key unique to each test
// (removed afterwards): both stores, the stored layout, the limits, the access lists, the conversion
// of values protected by the data-protection service, bad input, and the initialization count.
#include "kdrCmnBS.h"

#include "config/init_state.h"
#include "frame/settings.h"
#include "system/secure_storage.h"
#include "system/tests/secure_test_files.h"
#include "testing/kdr_test.h"
#include "testing/product_prefix.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using kdr::config::initializationCount;

std::wstring repeat(wchar_t c, size_t n) { return std::wstring(n, c); }

std::wstring bform(const std::wstring& text) { return *kdr::sys::toBForm(text); }


// The library attached and initialized for the whole test, with a vendor of its own, so that every
// call's cmnbInit(0) only counts and the stores lie below that vendor's key.
class SecureStorage : public kdrtest::AttachedLibrary {
protected:
    SecureStorage() : AttachedLibrary({.data = kdrtest::testScratchFolder()}) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AttachedLibrary::SetUp());
        ASSERT_EQ(0, cmnbInit(0));
        kdr::frame::settings()->oem = vendor_.name();
    }
    void TearDown() override {
        cmnbFree(nullptr);
        AttachedLibrary::TearDown();
    }

    std::wstring storePath(bool protectedStore) const { return vendor_.key(protectedStore ? L"SS\\Prot" : L"SS"); }
    HKEY open(bool protectedStore, REGSAM access = KEY_ALL_ACCESS) const {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, storePath(protectedStore).c_str(), 0, access, &key));
        return key;
    }
    std::vector<uint8_t> rawValue(bool protectedStore, const std::wstring& valueName, DWORD* type = nullptr) const {
        HKEY key = open(protectedStore);
        std::vector<uint8_t> data(8192);
        DWORD size = static_cast<DWORD>(data.size()), t = 0;
        LONG rc = RegQueryValueExW(key, valueName.c_str(), nullptr, &t, data.data(), &size);
        RegCloseKey(key);
        if (type) *type = t;
        data.resize(rc == ERROR_SUCCESS ? size : 0);
        return data;
    }
    void setRaw(bool protectedStore, const std::wstring& valueName, DWORD type, const std::vector<uint8_t>& data) const {
        HKEY key = open(protectedStore);
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, valueName.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())));
        RegCloseKey(key);
    }
    DWORD valueCount(bool protectedStore) const {
        HKEY key = open(protectedStore);
        DWORD n = 0;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(key);
        return n;
    }
    // The secret as cmnsReadSecureData gives it, with the initialization count checked around the call.
    uint32_t read(const std::wstring& name, std::wstring& secret, bool protectedStore, uint32_t count = 1024) const {
        std::vector<wchar_t> buffer(count + 1, L'#');
        const int before = initializationCount();
        uint32_t rc = cmnsReadSecureData(name.c_str(), buffer.data(), count, protectedStore);
        EXPECT_EQ(before, initializationCount());
        secret = buffer.data();
        return rc;
    }
    uint32_t write(const std::wstring& name, const std::wstring& secret, bool protectedStore) const {
        const int before = initializationCount();
        uint32_t rc = cmnsWriteSecureData(name.c_str(), secret.c_str(), protectedStore);
        EXPECT_EQ(before, initializationCount());
        return rc;
    }

    const kdrtest::ScopedVendor vendor_{L"KdrSecure"};
};

TEST_F(SecureStorage, SecretsComeBackInBothStores) {
    EXPECT_EQ(0u, cmnsInitializeSecureStorage());
    const struct {
        std::wstring name, secret;
    } cases[] = {
        {L"Password", L"s3cr3t"},
        {L"Empty", L""},
        {L"Umlaut \u00e4\u00f6\u00fc", L"P\u00e4ssw\u00f6rd \u0416\u4e2d \U0001F600 \u00ff"},
        {L"One", L"x"},
        {L"Longest", repeat(L's', KDR_SECURE_SECRET_MAX)},
        {L"b?NotMarked", L"b?QQA="},  // a secret that looks marked is still the caller's text
    };
    for (bool protectedStore : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << (protectedStore ? "protected " : "store ") << c.name);
            ASSERT_EQ(0u, write(c.name, c.secret, protectedStore));
            std::wstring back;
            EXPECT_EQ(0u, read(c.name, back, protectedStore));
            EXPECT_EQ(c.secret, back);
        }
        // Names at their store's limit.
        const std::wstring longest = repeat(L'n', protectedStore ? KDR_SECURE_PROTECTED_NAME_MAX : KDR_SECURE_NAME_MAX);
        ASSERT_EQ(0u, write(longest, L"at the limit", protectedStore));
        std::wstring back;
        EXPECT_EQ(0u, read(longest, back, protectedStore));
        EXPECT_EQ(L"at the limit", back);
    }
    // The stores are separate: a secret of one is not found in the other.
    ASSERT_EQ(0u, write(L"OnlyProtected", L"p", true));
    std::wstring back;
    EXPECT_EQ(2u, read(L"OnlyProtected", back, false));
    EXPECT_EQ(L"", back);
}

TEST_F(SecureStorage, OnePastTheLimitsIsRefusedAndWritesNothing) {
    cmnsInitializeSecureStorage();
    for (bool protectedStore : {false, true}) {
        SCOPED_TRACE(protectedStore ? "protected" : "store");
        const DWORD before = valueCount(protectedStore);
        const std::wstring tooLong = repeat(L'n', (protectedStore ? KDR_SECURE_PROTECTED_NAME_MAX : KDR_SECURE_NAME_MAX) + 1);
        EXPECT_EQ(87u, write(tooLong, L"x", protectedStore));
        EXPECT_EQ(87u, write(L"Secret", repeat(L's', KDR_SECURE_SECRET_MAX + 1), protectedStore));
        EXPECT_EQ(before, valueCount(protectedStore));
    }
}

TEST_F(SecureStorage, StoredLayout) {
    cmnsInitializeSecureStorage();
    const uint32_t key = cmnsGetStorageKey();
    EXPECT_EQ(KDR_SECURE_DEFAULT_KEY, key);
    // One character: "b?", four base64 characters and a NUL (14 bytes), zero padding to 64.
    ASSERT_EQ(0u, write(L"One", L"A", false));
    DWORD type = 0;
    std::vector<uint8_t> data = rawValue(false, L"One", &type);
    EXPECT_EQ(DWORD(REG_BINARY), type);
    ASSERT_EQ(64u, data.size());
    ASSERT_EQ(0u, securetest::cipher(data.data(), data.size(), key));
    const wchar_t expected[] = L"b?QQA=";
    EXPECT_EQ(0, memcmp(data.data(), expected, sizeof expected));
    EXPECT_EQ(std::vector<uint8_t>(64 - sizeof expected, 0), std::vector<uint8_t>(data.begin() + sizeof expected, data.end()));

    // An empty secret: 64 zero bytes before scrambling.
    ASSERT_EQ(0u, write(L"Empty", L"", false));
    data = rawValue(false, L"Empty");
    ASSERT_EQ(64u, data.size());
    securetest::cipher(data.data(), data.size(), key);
    EXPECT_EQ(std::vector<uint8_t>(64, 0), data);

    // A long secret is not padded: its b-form and NUL exactly.
    const std::wstring longSecret = repeat(L'z', 100);
    ASSERT_EQ(0u, write(L"Long", longSecret, false));
    EXPECT_EQ((bform(longSecret).size() + 1) * 2, rawValue(false, L"Long").size());

    // The protected store names its value by the b-form of the name; the store key does not see it.
    ASSERT_EQ(0u, write(L"N", L"hidden", true));
    EXPECT_EQ(L"b?TgA=", bform(L"N"));
    EXPECT_EQ(64u, rawValue(true, L"b?TgA=").size());
    EXPECT_TRUE(rawValue(true, L"N").empty());
    EXPECT_TRUE(rawValue(false, L"N").empty());
    EXPECT_TRUE(rawValue(false, L"b?TgA=").empty());
}

TEST_F(SecureStorage, ReadErrorsAndCutSecrets) {
    std::wstring back;
    // Before the stores exist: the open's error.
    EXPECT_EQ(2u, read(L"Any", back, false));
    EXPECT_EQ(2u, write(L"Any", L"x", true));
    cmnsInitializeSecureStorage();
    EXPECT_EQ(2u, read(L"Missing", back, false));
    EXPECT_EQ(L"", back);

    // Data that is not what the storage writes: another type, another size, bytes that do not
    // unscramble into the layout, more than 4096 bytes.
    setRaw(false, L"Text", REG_SZ, std::vector<uint8_t>{'a', 0, 0, 0});
    setRaw(false, L"Short", REG_BINARY, std::vector<uint8_t>(63, 0));
    setRaw(false, L"Odd", REG_BINARY, std::vector<uint8_t>(65, 0));
    setRaw(false, L"Zeros", REG_BINARY, std::vector<uint8_t>(64, 0));
    setRaw(false, L"Huge", REG_BINARY, std::vector<uint8_t>(4097, 1));
    setRaw(false, L"Empty", REG_BINARY, std::vector<uint8_t>());
    const std::pair<const wchar_t*, uint32_t> bad[] = {{L"Text", 13},  {L"Short", 13}, {L"Odd", 13},
                                                        {L"Zeros", 13}, {L"Huge", 234}, {L"Empty", 13}};
    for (const auto& [name, code] : bad) {
        SCOPED_TRACE(name);
        EXPECT_EQ(code, read(name, back, false));
        EXPECT_EQ(L"", back);
    }
    // Stored data of exactly 4096 bytes is read.
    const std::wstring big = repeat(L'q', KDR_SECURE_SECRET_MAX);
    ASSERT_EQ(0u, write(L"Big", big, false));
    EXPECT_GE(4096u, rawValue(false, L"Big").size());
    EXPECT_EQ(0u, read(L"Big", back, false));
    EXPECT_EQ(big, back);

    // A buffer too small: the secret cut to it, terminated, and 0.
    ASSERT_EQ(0u, write(L"Cut", L"abcdef", false));
    for (uint32_t count : {1u, 2u, 6u, 7u}) {
        EXPECT_EQ(0u, read(L"Cut", back, false, count));
        EXPECT_EQ(std::wstring(L"abcdef").substr(0, count - 1), back);
    }

    // Null and empty arguments.
    wchar_t buffer[8] = L"junk";
    EXPECT_EQ(87u, cmnsReadSecureData(nullptr, buffer, 8, 0));
    EXPECT_STREQ(L"", buffer);
    EXPECT_EQ(87u, cmnsReadSecureData(L"Cut", nullptr, 8, 0));
    EXPECT_EQ(87u, cmnsReadSecureData(L"Cut", buffer, 0, 0));
    EXPECT_EQ(87u, cmnsWriteSecureData(nullptr, L"x", 0));
    EXPECT_EQ(87u, cmnsWriteSecureData(L"x", nullptr, 1));
    // An empty name is the key's default value, in either store.
    for (bool protectedStore : {false, true}) {
        ASSERT_EQ(0u, write(L"", L"default", protectedStore));
        EXPECT_EQ(0u, read(L"", back, protectedStore));
        EXPECT_EQ(L"default", back);
    }
}

// A well-known identifier as AllocateAndInitializeSid makes it.
std::vector<uint8_t> sidBytes(WELL_KNOWN_SID_TYPE type) {
    std::vector<uint8_t> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.data(), &size));
    sid.resize(size);
    return sid;
}

TEST_F(SecureStorage, AccessListsAreTheTablesInOrder) {
    EXPECT_EQ(0u, cmnsInitializeSecureStorage());
    const auto admins = sidBytes(WinBuiltinAdministratorsSid), system = sidBytes(WinLocalSystemSid),
               everyone = sidBytes(WinWorldSid);
    struct Entry {
        const std::vector<uint8_t>* sid;
        DWORD generic, mapped;  // Windows stores the key rights the generic ones map to; Wine keeps them
    };
    const Entry all = {&admins, GENERIC_ALL, KEY_ALL_ACCESS}, sys = {&system, GENERIC_ALL, KEY_ALL_ACCESS},
                read = {&everyone, GENERIC_READ, KEY_READ};
    const struct {
        bool protectedStore;
        std::vector<Entry> entries;
    } tables[] = {{false, {all, sys, read}}, {true, {all, sys}}};
    for (const auto& t : tables) {
        SCOPED_TRACE(t.protectedStore ? "protected" : "store");
        HKEY key = open(t.protectedStore, READ_CONTROL);
        std::vector<uint8_t> sd(4096);
        DWORD size = static_cast<DWORD>(sd.size());
        ASSERT_EQ(ERROR_SUCCESS, RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, sd.data(), &size));
        RegCloseKey(key);
        BOOL present = FALSE, defaulted = FALSE;
        PACL acl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &acl, &defaulted));
        ASSERT_TRUE(present && acl);
        EXPECT_EQ(ACL_REVISION, acl->AclRevision);
        ASSERT_EQ(t.entries.size(), acl->AceCount);
        for (size_t i = 0; i < t.entries.size(); ++i) {
            SCOPED_TRACE(i);
            ACCESS_ALLOWED_ACE* ace = nullptr;
            ASSERT_TRUE(GetAce(acl, static_cast<DWORD>(i), reinterpret_cast<void**>(&ace)));
            EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType);
            EXPECT_EQ(0, ace->Header.AceFlags);
            EXPECT_TRUE(EqualSid(&ace->SidStart, const_cast<uint8_t*>(t.entries[i].sid->data())));
            if (kdrtest::underWine()) {
                EXPECT_EQ(t.entries[i].generic, ace->Mask);
            } else {
                EXPECT_EQ(t.entries[i].mapped, ace->Mask);
            }
        }
    }
    // Opening again keeps the lists: a second call changes nothing and still returns 0.
    EXPECT_EQ(0u, cmnsInitializeSecureStorage());
    // What only Windows shows: a user outside Administrators reads the store but not the protected
    // store; under Wine every process is an administrator.
}

// CRYPT32's CryptProtectData, looked up by the test itself.
struct Crypt {
    HMODULE module = LoadLibraryW(L"crypt32.dll");
    using Protect = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, void*, void*, DWORD, DATA_BLOB*);
    Protect protect = module ? reinterpret_cast<Protect>(reinterpret_cast<void*>(GetProcAddress(module, "CryptProtectData")))
                             : nullptr;
    ~Crypt() {
        if (module) FreeLibrary(module);
    }
    // The secret's UTF-16LE bytes protected with the entropy (null: none).
    std::vector<uint8_t> operator()(const std::wstring& secret, const std::vector<uint8_t>* entropy) const {
        std::vector<uint8_t> plain(reinterpret_cast<const uint8_t*>(secret.data()),
                                   reinterpret_cast<const uint8_t*>(secret.data() + secret.size()));
        std::vector<uint8_t> salt = entropy ? *entropy : std::vector<uint8_t>();
        DATA_BLOB in{static_cast<DWORD>(plain.size()), plain.data()}, e{static_cast<DWORD>(salt.size()), salt.data()},
            out{0, nullptr};
        EXPECT_TRUE(protect(&in, nullptr, entropy ? &e : nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
        std::vector<uint8_t> blob(out.pbData, out.pbData + out.cbData);
        LocalFree(out.pbData);
        return blob;
    }
};

// The 21 bytes: the UTF-16LE form of "Tollen Quiv Marbeckxz" cut after its 21st byte.
std::vector<uint8_t> olderEntropy() {
    const wchar_t text[] = L"Tollen Quiv Marbeckxz";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    return std::vector<uint8_t>(bytes, bytes + 21);
}

TEST_F(SecureStorage, OlderValuesAreConvertedOnceAndTheRestKeepTheirBytes) {
    Crypt crypt;
    ASSERT_TRUE(crypt.protect);
    EXPECT_EQ(olderEntropy(), kdr::sys::olderEntropy());
    cmnsInitializeSecureStorage();
    const std::vector<uint8_t> entropy = olderEntropy();
    const std::wstring nonAscii = L"gr\u00fc\u00df \u4e2d\u6587";
    const std::wstring tooLong = repeat(L'M', 600), longest = tooLong.substr(0, 511);
    for (bool protectedStore : {true, false}) {
        SCOPED_TRACE(protectedStore ? "protected" : "store");
        auto valueName = [&](const std::wstring& n) { return protectedStore ? bform(n) : n; };
        // A name too long for the enumeration's buffer comes first: it must not end the walk.
        if (!protectedStore) setRaw(false, repeat(L'v', 600), REG_BINARY, crypt(L"never", &entropy));
        setRaw(protectedStore, valueName(L"Old"), REG_BINARY, crypt(L"older secret", &entropy));
        setRaw(protectedStore, valueName(L"OldNonAscii"), REG_BINARY, crypt(nonAscii, &entropy));
        setRaw(protectedStore, valueName(L"OldLong"), REG_BINARY, crypt(tooLong, &entropy));
        setRaw(protectedStore, valueName(L"NoEntropy"), REG_BINARY, crypt(L"other entropy", nullptr));
        setRaw(protectedStore, valueName(L"Junk"), REG_BINARY, std::vector<uint8_t>(100, 0x5A));
        setRaw(protectedStore, valueName(L"Text"), REG_SZ, std::vector<uint8_t>{'t', 0, 0, 0});
        ASSERT_EQ(0u, write(L"Current", L"already current", protectedStore));
    }
    auto snapshot = [&](bool protectedStore, const wchar_t* name) {
        return rawValue(protectedStore, protectedStore ? bform(name) : name);
    };
    const wchar_t* kept[] = {L"NoEntropy", L"Junk", L"Text", L"Current"};
    std::vector<std::vector<uint8_t>> before;
    for (bool protectedStore : {true, false})
        for (const wchar_t* name : kept) before.push_back(snapshot(protectedStore, name));

    const int count = initializationCount();
    EXPECT_EQ(0u, cmnsUpdateSecureStorageToV2());
    EXPECT_EQ(count, initializationCount());

    std::vector<std::vector<uint8_t>> converted;
    for (bool protectedStore : {true, false}) {
        SCOPED_TRACE(protectedStore ? "protected" : "store");
        const std::pair<const wchar_t*, std::wstring> expected[] = {
            {L"Old", L"older secret"}, {L"OldNonAscii", nonAscii}, {L"OldLong", longest},
            {L"Current", L"already current"}};
        for (const auto& [name, secret] : expected) {
            std::wstring back;
            EXPECT_EQ(0u, read(name, back, protectedStore)) << name;
            EXPECT_EQ(secret, back) << name;
            converted.push_back(snapshot(protectedStore, name));
        }
    }
    size_t i = 0;
    for (bool protectedStore : {true, false})
        for (const wchar_t* name : kept) EXPECT_EQ(before[i++], snapshot(protectedStore, name)) << name;
    // The value whose name is too long for the walk's buffer was passed over with its bytes, and the
    // values after it were still converted.
    std::wstring back;
    EXPECT_EQ(13u, read(repeat(L'v', 600), back, false));

    // A second run changes nothing.
    EXPECT_EQ(0u, cmnsUpdateSecureStorageToV2());
    i = 0;
    for (bool protectedStore : {true, false})
        for (const wchar_t* name : {L"Old", L"OldNonAscii", L"OldLong", L"Current"})
            EXPECT_EQ(converted[i++], snapshot(protectedStore, name)) << name;
}

TEST_F(SecureStorage, WithoutDataProtectionTheOlderTextIsPlainOrMarked) {
    using kdr::sys::olderSecret;
    auto bytes = [](const std::wstring& t, size_t extraZeros = 2) {
        std::vector<uint8_t> b(reinterpret_cast<const uint8_t*>(t.data()), reinterpret_cast<const uint8_t*>(t.data() + t.size()));
        b.resize(b.size() + extraZeros, 0);
        return b;
    };
    const struct {
        std::vector<uint8_t> data;
        std::optional<std::wstring> secret;
    } cases[] = {
        {bytes(L"plain"), L"plain"},
        {bytes(bform(L"marked \u00e4")), L"marked \u00e4"},
        {bytes(L"no terminator", 0), L"no terminator"},
        {bytes(L"odd", 1), L"odd"},
        {bytes(repeat(L'p', 700)), repeat(L'p', 511)},
        {bytes(L"b?QQ"), std::nullopt},  // marked text that does not decode (an incomplete group)
        {{}, L""},
    };
    auto shown = [](const std::optional<std::wstring>& s) { return s ? L"[" + *s + L"]" : std::wstring(L"(none)"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.secret).substr(0, 40));
        EXPECT_EQ(shown(c.secret), shown(olderSecret(c.data.data(), c.data.size(), false)));
    }
    EXPECT_EQ(L"(none)", shown(olderSecret(nullptr, 4, false)));
}

TEST_F(SecureStorage, SettingsChooseKeyAndEntropy) {
    cmnsInitializeSecureStorage();
    ASSERT_EQ(0u, write(L"Keyed", L"value", false));
    cmnsSetStorageKey(0x12345678);
    EXPECT_EQ(0x12345678u, cmnsGetStorageKey());
    std::wstring back;
    EXPECT_EQ(13u, read(L"Keyed", back, false)) << "another key does not read the value";
    ASSERT_EQ(0u, write(L"Keyed2", L"value2", false));
    EXPECT_EQ(0u, read(L"Keyed2", back, false));
    EXPECT_EQ(L"value2", back);
    cmnsSetStorageKey(KDR_SECURE_DEFAULT_KEY);
    EXPECT_EQ(0u, read(L"Keyed", back, false));

    // The older entropy: values protected with the set entropy convert, the default's do not.
    Crypt crypt;
    ASSERT_TRUE(crypt.protect);
    const std::vector<uint8_t> mine = {1, 2, 3, 4, 5}, older = olderEntropy();
    setRaw(false, L"Mine", REG_BINARY, crypt(L"with mine", &mine));
    setRaw(false, L"Default", REG_BINARY, crypt(L"with default", &older));
    std::vector<uint8_t> untouched = rawValue(false, L"Default");
    ASSERT_EQ(0u, cmnsSetOlderEntropy(mine.data(), static_cast<uint32_t>(mine.size())));
    cmnsUpdateSecureStorageToV2();
    EXPECT_EQ(0u, read(L"Mine", back, false));
    EXPECT_EQ(L"with mine", back);
    EXPECT_EQ(untouched, rawValue(false, L"Default"));
    std::vector<uint8_t> tooMuch(257, 1);
    EXPECT_EQ(87u, cmnsSetOlderEntropy(tooMuch.data(), 257));
    EXPECT_EQ(0u, cmnsSetOlderEntropy(nullptr, 0));
    EXPECT_EQ(older, kdr::sys::olderEntropy());
}

// No key, identifier or module handle stays behind a call.
TEST_F(SecureStorage, NoHandleLeftAfterManyCalls) {
    cmnsInitializeSecureStorage();
    ASSERT_EQ(0u, write(L"Warm", L"up", true));
    std::wstring back;
    read(L"Warm", back, true);
    cmnsUpdateSecureStorageToV2();
    const int before = securetest::handleCount();
    for (int i = 0; i < 100; ++i) {
        const bool protectedStore = i % 2 != 0;
        ASSERT_EQ(0u, write(L"Name" + std::to_wstring(i % 7), L"secret " + std::to_wstring(i), protectedStore));
        ASSERT_EQ(0u, read(L"Name" + std::to_wstring(i % 7), back, protectedStore));
        EXPECT_EQ(2u, read(L"Missing", back, protectedStore));
        if (i % 10 == 0) {
            cmnsInitializeSecureStorage();
            cmnsUpdateSecureStorageToV2();
        }
    }
    EXPECT_EQ(before, securetest::handleCount());
}

// Every call brackets itself with cmnbInit(0)/cmnbFree: from a count of 0 it initializes and releases.
TEST(SecureStorageInit, CountStaysZero) {
    const kdrtest::ScopedAttach attached({.data = kdrtest::scratchFolder(L"secure-init")});
    ASSERT_EQ(0, attached.rc());
    ASSERT_EQ(0, initializationCount());
    wchar_t buffer[16];
    // Reading a missing value of the plain product key changes nothing in the registry.
    cmnsReadSecureData(L"KdrSecureNoSuchValue", buffer, 16, 1);
    EXPECT_EQ(0, initializationCount());
    EXPECT_EQ(87u, cmnsWriteSecureData(nullptr, nullptr, 0));
    EXPECT_EQ(0, initializationCount());
}

// Two threads loading CRYPT32 at once obtain the same entries; the last detach releases the module.
TEST(SecureStorageInit, DataProtectionLoadedOnceAndReleasedAtTheLastDetach) {
    const bool loadedBefore = GetModuleHandleW(L"crypt32.dll") != nullptr;
    kdrtest::ScopedAttach attached({.data = kdrtest::scratchFolder(L"secure-crypt")});
    ASSERT_EQ(0, attached.rc());
    const kdr::sys::DataProtection* seen[2] = {};
    std::thread a([&] { seen[0] = kdr::sys::dataProtection(); }), b([&] { seen[1] = kdr::sys::dataProtection(); });
    a.join();
    b.join();
    ASSERT_NE(nullptr, seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NE(nullptr, GetModuleHandleW(L"crypt32.dll"));
    attached.detach();
    if (!loadedBefore) {
        EXPECT_EQ(nullptr, GetModuleHandleW(L"crypt32.dll")) << "one reference, dropped at the last detach";
    }
}

}  // namespace
