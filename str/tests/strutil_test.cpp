// Memory searches, character replacement, path parts and display names.
#include "str/tests/str_test_util.h"
#include "testing/guard_page.h"

#include <windows.h>

#include <vector>

namespace {

using kdrtest::PageGuardedBytes;

TEST(MemorySearch, RunsOfOneByte) {
    const std::vector<unsigned char> bytes = {0x00, 0x05, 0x05, 0x00, 0x05, 0x05, 0x05};
    PageGuardedBytes block(bytes);
    const unsigned char* b = block.data();
    struct Case {
        int32_t length;
        unsigned char value;
        int32_t count;
        int offset;  // -1: not found
    } cases[] = {
        {7, 5, 3, 4}, {7, 5, 4, -1}, {7, 5, 1, 1}, {7, 5, 0, 1}, {7, 5, -3, 1}, {7, 5, 2, 1},
        {7, 0, 2, -1}, {6, 5, 3, -1}, {0, 5, 1, -1}, {-1, 5, 1, -1}, {7, 9, 1, -1}, {7, 0, 1, 0},
    };
    for (const Case& c : cases) {
        unsigned char* found = strFindMemoryBytes(b, c.length, c.value, c.count);
        EXPECT_EQ(c.offset < 0 ? nullptr : b + c.offset, found) << c.length << " " << int(c.value) << " " << c.count;
    }
}

TEST(MemorySearch, NeedleInBlock) {
    const std::vector<unsigned char> bytes = {'a', 'b', 'a', 'b', 'c', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    PageGuardedBytes block(bytes);
    const unsigned char* b = block.data();
    struct Case {
        const char* needle;
        uint32_t blockLength;
        int offset;
    } cases[] = {
        {"abc", 13, 2},  {"abcdefgh", 13, 5}, {"abababab", 13, -1}, {"h", 13, 12},       {"gh", 13, 11},
        {"fgh", 13, 10}, {"efgh", 13, 9},     {"defgh", 13, 8},     {"ghx", 13, -1},     {"abc", 4, -1},
        {"ab", 2, 0},    {"x", 13, -1},       {"cdefgh", 13, 7},    {"abcdefgh", 12, -1},
    };
    for (const Case& c : cases) {
        auto n = static_cast<uint32_t>(strlen(c.needle));
        unsigned char* found = strFindMemoryBuffer(b, c.blockLength, reinterpret_cast<const unsigned char*>(c.needle), n);
        EXPECT_EQ(c.offset < 0 ? nullptr : b + c.offset, found) << c.needle << " " << c.blockLength;
    }
    EXPECT_EQ(b, strFindMemoryBuffer(b, 13, b, 13));  // the whole block
    EXPECT_EQ(nullptr, strFindMemoryBuffer(nullptr, 13, b, 1));
    EXPECT_EQ(nullptr, strFindMemoryBuffer(b, 3, b, 4));
}

TEST(Replace, EveryFormReplacesEveryOccurrence) {
    wchar_t w[] = L"c:\\x\\y";
    strReplaceCharacter(w, L'\\', L'/');
    EXPECT_STREQ(L"c:/x/y", w);
    strReplaceCharacter(w, L'/', L'/');
    EXPECT_STREQ(L"c:/x/y", w);
    strReplaceCharacter(w, L'\0', L'x');  // NUL is never replaced: the string stays terminated
    EXPECT_STREQ(L"c:/x/y", w);

    char a[] = "c:\\x\\y";
    strReplaceCharacterA(a, '\\', '/');
    EXPECT_STREQ("c:/x/y", a);
    strReplaceCharacterA(a, '\0', 'x');
    EXPECT_STREQ("c:/x/y", a);

    // The wide string form stops at an embedded NUL, the narrow one covers the whole length.
    std::wstring ws(L"a\\b\0c\\d", 7);
    strReplaceCharacterS(ws, L'\\', L'/');
    // The explicit length 7 keeps the characters after the NUL in the comparison; a plain literal
    // would end at "a/b".
    EXPECT_EQ(std::wstring(L"a/b\0c\\d", 7), ws);
    std::string ns("a\\b\0c\\d", 7);
    strReplaceCharacterAS(ns, '\\', '/');
    EXPECT_EQ(std::string("a/b\0c/d", 7), ns);
    std::wstring empty;
    // The terminator is not part of the string's length, so an empty string has no NUL to replace.
    strReplaceCharacterS(empty, L'\0', L'x');
    EXPECT_TRUE(empty.empty());
    std::wstring withNul(L"a\0b", 3);
    // When NUL itself is the character sought, the wide string form does not stop at it.
    strReplaceCharacterS(withNul, L'\0', L'_');
    EXPECT_EQ(L"a_b", withNul);
    EXPECT_EQ(3u, withNul.size());
}

TEST(PathParts, CountedLikeCStr) {
    // Empty parts around leading or trailing backslashes do not count. A "." counts as a part,
    // while the ".." after two parts leaves the count at 2. An embedded NUL ends the walk, so the
    // "b" behind it is not counted.
    struct Case {
        std::wstring path;
        int parts;
    } cases[] = {
        {L"", 0}, {L"\\\\", 0}, {L"\\a", 1}, {L"a\\b\\", 2}, {L"a\\b\\c", 3}, {L"a\\.\\b", 3}, {L"a\\b\\..", 2},
        {std::wstring(L"a\\\0\\b", 5), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.parts, strCountPathParts(c.path)) << c.path;
        EXPECT_EQ(c.parts, CStr(c.path).CountPathParts()) << c.path;
    }
}

TEST(DisplayName, DiskAreasBecomeReadable) {
    // The disk prefixes match in any case, but "*RAW:" only in upper case. Dropping the '*' and
    // adding a space leaves the length unchanged: "*mbr0" and "mbr 0" both have five characters.
    struct Case {
        const wchar_t* name;
        const wchar_t* display;
        bool intoBuffer;  // else a pointer into the name
    } cases[] = {
        {L"*mbr0", L"mbr 0", true},     {L"*BOOT1", L"BOOT 1", true},  {L"*MbR", L"MbR ", true},
        {L"*RAW:C:\\x", L"C:\\x", false}, {L"*raw:C:\\x", L"*raw:C:\\x", false},
        {L"*FILE", L"*FILE", false},    {L"c:\\a", L"c:\\a", false},   {L"*mb", L"*mb", false},
        {L"*", L"*", false},            {L"", L"", false},
    };
    for (const Case& c : cases) {
        std::wstring name = c.name;
        // Room for the name, its terminator and one '#' sentinel: for "*mbr0" the terminator lands
        // at index 5 and index 6 must stay untouched.
        std::vector<wchar_t> out(name.size() + 2, L'#');
        const wchar_t* shown = strGetDisplayFileName(name.c_str(), out.data());
        EXPECT_STREQ(c.display, shown) << c.name;
        if (c.intoBuffer) {
            EXPECT_EQ(out.data(), shown);
            EXPECT_EQ(L'#', out[name.size() + 1]);  // no more than the name's length and terminator
        } else {
            EXPECT_EQ(L'#', out[0]);
        }
        // Built in place, the result is the same.
        std::wstring inPlace = c.name;
        // Source and destination may be the same buffer: the letters move one place left over the
        // '*', the space fills the gap, and what follows keeps its index.
        EXPECT_STREQ(c.display, strGetDisplayFileName(inPlace.data(), inPlace.data())) << c.name;
    }
}

}  // namespace
