// regFixRegistryString over registry string data as it may come back: missing, doubled, leading and
// inner terminators, odd byte counts, and capacities of 0, 1 and exactly the data.
#include "kdrCmnBS.h"
#include "testing/product_prefix.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

struct Case {
    const char* what;
    DWORD type;
    std::wstring data;     // the characters in the buffer (NULs written as \0)
    uint32_t size;         // bytes of registry data
    uint32_t capacity;     // characters of the buffer
    std::wstring repaired; // the first `result` characters afterwards
    uint32_t result;
};

using namespace std::string_literals;

TEST(RegFixRegistryString, TableOfTypesAndTerminators) {
    const Case cases[] = {
        {"inner NUL removed", REG_SZ, L"ab\0c"s, 8, 10, L"abc\0"s, 4},
        {"no terminator", REG_SZ, L"abc"s, 6, 10, L"abc\0"s, 4},
        {"doubled terminator", REG_SZ, L"abc\0\0"s, 10, 10, L"abc\0"s, 4},
        {"leading NULs", REG_SZ, L"\0\0abc\0"s, 12, 10, L"abc\0"s, 4},
        {"only NULs", REG_SZ, L"\0\0\0"s, 6, 10, L"\0"s, 1},
        {"no data", REG_SZ, L""s, 0, 10, L"\0"s, 1},
        {"odd byte count drops the half character", REG_SZ, L"abcd"s, 7, 10, L"abc\0"s, 4},
        {"expand type the same", REG_EXPAND_SZ, L"%a%\0"s, 8, 10, L"%a%\0"s, 4},
        {"binary type the same", REG_BINARY, L"a\0b"s, 6, 10, L"ab\0"s, 3},
        {"capacity exactly the data: cut for the terminator", REG_SZ, L"abcd"s, 8, 4, L"abc\0"s, 4},
        {"capacity below the data", REG_SZ, L"abcdef"s, 12, 3, L"ab\0"s, 3},
        {"capacity 1", REG_SZ, L"abc"s, 6, 1, L"\0"s, 1},
        {"size beyond the capacity", REG_SZ, L"abcdef"s, 1000, 4, L"abc\0"s, 4},
        {"list with empty strings", REG_MULTI_SZ, L"a\0\0b\0\0"s, 12, 10, L"a\0b\0\0"s, 5},
        {"list without terminators", REG_MULTI_SZ, L"a\0b"s, 6, 10, L"a\0b\0\0"s, 5},
        {"list with leading NULs", REG_MULTI_SZ, L"\0\0one\0two\0\0"s, 22, 20, L"one\0two\0\0"s, 9},
        {"empty list", REG_MULTI_SZ, L"\0\0"s, 4, 10, L"\0\0"s, 2},
        {"list capacity exactly the data", REG_MULTI_SZ, L"ab\0cd\0\0"s, 14, 7, L"ab\0cd\0\0"s, 7},
        {"list cut by the capacity", REG_MULTI_SZ, L"ab\0cd\0\0"s, 14, 5, L"ab\0\0"s, 4},
        {"list cut after a string", REG_MULTI_SZ, L"abc\0def\0\0"s, 18, 6, L"abc\0\0"s, 5},
        {"list cut inside a string", REG_MULTI_SZ, L"abc\0def\0\0"s, 18, 7, L"abc\0d\0\0"s, 7},
        {"list capacity 2", REG_MULTI_SZ, L"abc\0\0"s, 10, 2, L"\0\0"s, 2},
        {"list capacity 1", REG_MULTI_SZ, L"abc\0\0"s, 10, 1, L"\0"s, 1},
        {"list odd byte count", REG_MULTI_SZ, L"a\0bc"s, 7, 10, L"a\0b\0\0"s, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A buffer of the capacity with a guard after it that the repair must not touch.
        std::vector<wchar_t> buffer(c.capacity + 4, L'#');
        std::copy(c.data.begin(), c.data.begin() + std::min<size_t>(c.data.size(), c.capacity), buffer.begin());
        const uint32_t result = regFixRegistryString(buffer.data(), c.type, c.size, c.capacity);
        EXPECT_EQ(c.result, result);
        EXPECT_LE(result, c.capacity);
        EXPECT_EQ(c.repaired, std::wstring(buffer.data(), std::min<size_t>(result, c.repaired.size())));
        for (size_t i = c.capacity; i < buffer.size(); ++i) EXPECT_EQ(L'#', buffer[i]) << i;
    }
}

TEST(RegFixRegistryString, NothingToRepairInto) {
    wchar_t buffer[4] = {L'a', L'b', L'c', L'd'};
    EXPECT_EQ(0u, regFixRegistryString(buffer, REG_SZ, 8, 0));
    EXPECT_EQ(0u, regFixRegistryString(buffer, REG_MULTI_SZ, 8, 0));
    EXPECT_EQ(L'a', buffer[0]) << "capacity 0 writes nothing";
    EXPECT_EQ(0u, regFixRegistryString(nullptr, REG_SZ, 8, 4));
}

// Data read from a real value of each type, through the registry's own calls.
TEST(RegFixRegistryString, ValuesReadFromTheRegistry) {
    const kdrtest::ScopedRegistryKey key(HKEY_CURRENT_USER, kdrtest::uniqueName(L"Software\\KdrRegFix"));
    ASSERT_NE(nullptr, key.get());
    const std::wstring unterminated = L"no end", list = L"x\0\0y\0"s;
    key.set(L"sz", REG_SZ, unterminated.data(), DWORD(unterminated.size() * 2));
    key.set(L"multi", REG_MULTI_SZ, list.data(), DWORD(list.size() * 2));
    const std::pair<const wchar_t*, std::wstring> expected[] = {{L"sz", L"no end\0"s}, {L"multi", L"x\0y\0\0"s}};
    for (const auto& [name, text] : expected) {
        wchar_t buffer[32];
        DWORD type = 0, size = sizeof buffer;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size));
        const uint32_t n = regFixRegistryString(buffer, type, size, 32);
        EXPECT_EQ(text, std::wstring(buffer, n)) << name;
    }
}

}  // namespace
