// Text, registry and privilege entries of the OS layer.
#include "kdrCmnOS.h"

#include "testing/kdr_test.h"
#include "testing/product_prefix.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <memory>
#include <string>

namespace {

TEST(OsText, ConvertBetweenKinds) {
    const char utf8[] = "a\xC3\xA9z";  // a, e-acute, z
    wchar_t wide[8];
    uint32_t length = 8;
    ASSERT_EQ(0u, dep_strConvert(utf8, 4, KDR_TEXT_UTF8, wide, KDR_TEXT_UTF16, &length, 0));
    EXPECT_EQ(3u, length);
    EXPECT_STREQ(L"a\x00E9z", wide);

    // Too small: 122, the length needed, and no byte written past the capacity.
    wmemset(wide, L'#', 8);
    length = 3;
    EXPECT_EQ(122u, dep_strConvert(utf8, 4, KDR_TEXT_UTF8, wide, KDR_TEXT_UTF16, &length, 0));
    EXPECT_EQ(3u, length);
    EXPECT_EQ(L'#', wide[3]);

    // Null destination measures; UTF-16 to UTF-8 and to the narrow code page (1252 here).
    length = 0;
    EXPECT_EQ(0u, dep_strConvert(L"a\x00E9z", 3, KDR_TEXT_UTF16, nullptr, KDR_TEXT_UTF8, &length, 0));
    EXPECT_EQ(4u, length);
    char narrow[8];
    length = 8;
    EXPECT_EQ(0u, dep_strConvert(utf8, 4, KDR_TEXT_UTF8, narrow, KDR_TEXT_NARROW, &length, 0));
    EXPECT_STREQ("a\xE9z", narrow);

    EXPECT_EQ(87u, dep_strConvert(nullptr, 1, KDR_TEXT_UTF8, wide, KDR_TEXT_UTF16, &length, 0));
    EXPECT_EQ(50u, dep_strConvert(utf8, 1, 7, wide, KDR_TEXT_UTF16, &length, 0));
}

TEST(OsText, NarrowFormsAndUtf8Copies) {
    EXPECT_EQ(1, dep_strHasAnsiForm(L"plain \x00E9", 0));
    EXPECT_EQ(0, dep_strHasAnsiForm(L"\x4E2D", 0));
    char* copy = dep_strCurrToNewUtf8(L"\x00E9x", -1);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("\xC3\xA9x", copy);
    dep_strFree(copy);

    char small[4];
    EXPECT_EQ(122u, dep_strUnicodeToNormal(L"abcd", -1, small, 4));
    EXPECT_EQ(0u, dep_strUnicodeToNormal(L"abc", -1, small, 4));
    EXPECT_STREQ("abc", small);
    wchar_t back[4];
    EXPECT_EQ(0u, dep_strNormalToUnicode("abc", -1, back, 4));
    EXPECT_STREQ(L"abc", back);
    EXPECT_EQ(122u, dep_strNormalToUnicode("abcd", -1, back, 4));
}

TEST(OsRegistry, QueryStringChecksTypeAndSize) {
    const kdrtest::ScopedRegistryKey key(HKEY_CURRENT_USER, kdrtest::uniqueName(L"Software\\KdrOsTest"));
    ASSERT_NE(nullptr, key.get());
    const std::wstring& keyName = key.path();
    DWORD number = 5;
    key.set(L"num", REG_DWORD, &number, sizeof number);
    // Stored without a terminator: the read still ends in one.
    key.set(L"text", REG_SZ, L"abcd", 8);

    void* k = nullptr;
    ASSERT_EQ(0u, dep_osRegistryOpen(L"HKEY_CURRENT_USER", keyName.c_str(), KEY_READ, &k));
    wchar_t buffer[8];
    EXPECT_EQ(13u, dep_osRegistryQueryString(k, L"num", buffer, sizeof buffer));
    wmemset(buffer, L'#', 8);
    EXPECT_EQ(234u, dep_osRegistryQueryString(k, L"text", buffer, 8));  // room for 3 characters and the 0
    EXPECT_EQ(L'#', buffer[4]);
    EXPECT_EQ(0u, dep_osRegistryQueryString(k, L"text", buffer, sizeof buffer));
    EXPECT_STREQ(L"abcd", buffer);
    EXPECT_EQ(2u, dep_osRegistryQueryString(k, L"none", buffer, sizeof buffer));
    std::wstring value;
    EXPECT_EQ(0u, dep_osRegistryReadString(k, L"text", &value));
    EXPECT_EQ(L"abcd", value);
    dep_osRegistryClose(k);
    EXPECT_EQ(87u, dep_osRegistryOpen(L"HKEY_NOWHERE", keyName.c_str(), KEY_READ, &k));
}

TEST(OsSecurity, PrivilegesAreReportedOnlyWhenReallySet) {
    // Every process under Wine is an elevated administrator and holds the create-global privilege.
    if (kdrtest::underWine()) {
        EXPECT_EQ(0u, dep_secSetPrivilege(KDR_PRIVILEGE_CREATE_GLOBAL, 1, nullptr, 1));
        EXPECT_EQ(0u, dep_secSetPrivilege(KDR_PRIVILEGE_CREATE_GLOBAL, 1, nullptr, 0));
    }
    // A privilege number that names nothing is never reported as set.
    EXPECT_NE(0u, dep_secSetPrivilege(0x7FFF, 1, nullptr, 1));
}

}  // namespace

namespace {

// Reserves every free stretch of the address space of at least 64 KiB until released, so that the
// next large allocation of any module fails.
class AddressSpaceFilled {
public:
    AddressSpaceFilled() {
        for (SIZE_T size = SIZE_T(1) << 30; size >= 0x10000; size /= 2)
            while (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) reserved_[count_++] = p;
    }
    ~AddressSpaceFilled() {
        while (count_) VirtualFree(reserved_[--count_], 0, MEM_RELEASE);
    }
    AddressSpaceFilled(const AddressSpaceFilled&) = delete;
    AddressSpaceFilled& operator=(const AddressSpaceFilled&) = delete;

private:
    void* reserved_[1 << 16];
    size_t count_ = 0;
};

}  // namespace

// The entries that fill a std::wstring must not let an allocation failure leave the DLL.
TEST(OsText, NoMemoryIsAnErrorNotAnException) {
    const std::wstring text(1 << 20, L'a');  // its expansion wants a fresh 2 MiB block
    std::wstring expanded = L"stale";
    uint32_t rc = 0;
    {
        auto filled = std::make_unique<AddressSpaceFilled>();
        rc = dep_osExpandEnvironment(text.c_str(), &expanded);
    }
    EXPECT_EQ(static_cast<uint32_t>(ERROR_NOT_ENOUGH_MEMORY), rc);
    EXPECT_TRUE(expanded.empty());
    // And with memory back, the entry works again.
    EXPECT_EQ(0u, dep_osExpandEnvironment(L"a%KDR_NO_SUCH_VARIABLE%b", &expanded));
    EXPECT_EQ(L"a%KDR_NO_SUCH_VARIABLE%b", expanded);
}
