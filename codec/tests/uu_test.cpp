// uuencode converters.
#include "codec/tests/test_util.h"
#include "testing/guard_page.h"
#include "kdrCmnBS.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using codectest::fixture;
using kdrtest::PageGuardedBytes;

namespace {

std::wstring encode(const std::string& bytes) {
    std::vector<wchar_t> text(bytes.size() * 2 + 16, L'#');
    uint32_t cap = static_cast<uint32_t>(text.size());
    uint32_t rc = uuEncode(bytes.data(), static_cast<uint32_t>(bytes.size()), text.data(), &cap);
    EXPECT_EQ(0u, rc);
    EXPECT_EQ(cap, wcslen(text.data()));
    return std::wstring(text.data(), cap);
}

struct Decoded {
    uint32_t rc;
    std::string bytes;
};

Decoded decode(const wchar_t* text) {
    std::vector<char> out(4096, '#');
    uint32_t cap = static_cast<uint32_t>(out.size());
    uint32_t rc = uuDecode(text, out.data(), &cap);
    return {rc, std::string(out.data(), cap)};
}

std::wstring widen(const std::vector<uint8_t>& bytes) { return std::wstring(bytes.begin(), bytes.end()); }

TEST(UuEncode, LinesOfAtMost45Bytes) {
    EXPECT_EQ(L"#86)C\r\n", encode("abc"));
    // A zero value is written as '`', also in the padding of the last group.
    EXPECT_EQ(L"!````\r\n", encode(std::string(1, '\0')));
    std::wstring two = encode(std::string(46, 'x'));
    size_t firstEnd = two.find(L"\r\n");
    EXPECT_EQ(L'M', two[0]);  // 45
    EXPECT_EQ(1 + 60u, firstEnd);
    EXPECT_EQ(L'!', two[firstEnd + 2]);  // 1
    EXPECT_EQ(two.size(), firstEnd + 2 + 1 + 4 + 2);
    EXPECT_EQ(L"", encode(""));
}

TEST(UuEncode, StoresOnlyWhenTheTerminatorFits) {
    wchar_t text[8];
    wmemset(text, L'#', 8);
    uint32_t cap = 7;  // "#86)C\r\n" needs 8 with its terminator
    EXPECT_EQ(122u, uuEncode("abc", 3, text, &cap));
    EXPECT_EQ(7u, cap);
    EXPECT_EQ(L'#', text[0]);
}

// random1001.uu was written by Python's binascii with the same line rules.
TEST(Uu, MatchesAnIndependentEncoder) {
    std::vector<uint8_t> bin = fixture(L"random1001.bin");
    std::wstring peer = widen(fixture(L"random1001.uu"));
    ASSERT_EQ(1001u, bin.size());
    EXPECT_EQ(peer, encode(std::string(bin.begin(), bin.end())));
    Decoded d = decode(peer.c_str());
    EXPECT_EQ(0u, d.rc);
    EXPECT_EQ(std::string(bin.begin(), bin.end()), d.bytes);
}

TEST(UuDecode, Texts) {
    const struct {
        const wchar_t* text;
        std::string bytes;
        uint32_t rc;
    } cases[] = {
        {L"", "", 0},
        {L"#86)C\r\n", "abc", 0},
        {L"\"86)C\r\n", "ab", 0},          // the length limits the last group
        {L"#86)C\r\n`\r\n", "abc", 87},     // a line of length 0 ends decoding
        {L"`86)C\r\n", "", 87},
        {L"#86)C", "abc", 0},               // a missing last line end is harmless
        {L"#86)", "", 87},                  // the text ends inside a group
    };
    for (const auto& c : cases) {
        Decoded d = decode(c.text);
        EXPECT_EQ(c.rc, d.rc) << c.text;
        EXPECT_EQ(c.bytes, d.bytes) << c.text;
    }
}

TEST(UuDecode, TooSmallBufferIsLeftUntouched) {
    char out[3] = {'#', '#', '#'};
    uint32_t cap = 2;
    EXPECT_EQ(122u, uuDecode(L"#86)C\r\n", out, &cap));
    EXPECT_EQ(3u, cap);
    EXPECT_EQ('#', out[0]);
}

// Every prefix of a real text, its terminator right before an inaccessible page: decoding stops there.
TEST(UuDecode, NeverReadsPastTheTerminator) {
    std::wstring text = encode("uuencode keeps forty-five bytes on each line of its text, so this is two lines");
    for (size_t n = 0; n <= text.size(); ++n) {
        std::wstring prefix = text.substr(0, n);
        PageGuardedBytes guarded(prefix.c_str(), (n + 1) * sizeof(wchar_t));
        Decoded d = decode(guarded.as<wchar_t>());
        bool lineEnd = n == 0 || text[n - 1] == L'\n';
        if (lineEnd) {
            EXPECT_EQ(0u, d.rc) << n;
        }
    }
}

}  // namespace
