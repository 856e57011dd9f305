// base64 converters and the marked wide-string form.
#include "codec/marked.h"
#include "codec/tests/test_util.h"
#include "testing/guard_page.h"
#include "kdrCmnBS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using codectest::fixture;
using kdrtest::PageGuardedBytes;

namespace {

std::string encode(const std::string& bytes, uint32_t* rcOut = nullptr) {
    std::vector<char> text(bytes.size() * 2 + 8, '#');
    uint32_t cap = static_cast<uint32_t>(text.size());
    uint32_t rc = base64Encode(bytes.data(), static_cast<uint32_t>(bytes.size()), text.data(), &cap);
    if (rcOut) *rcOut = rc;
    return rc == 0 ? std::string(text.data(), cap) : std::string();
}

struct Decoded {
    uint32_t rc;
    std::string bytes;
};

Decoded decode(const char* text, uint32_t length = 0) {
    std::vector<char> out(4096, '#');
    uint32_t cap = static_cast<uint32_t>(out.size());
    uint32_t rc = base64Decode(text, out.data(), &cap, length);
    // Only the result is stored, even where the buffer has room for more.
    if (cap <= out.size()) {
        EXPECT_EQ(out.size() - cap, size_t(std::count(out.begin() + cap, out.end(), '#')));
    }
    return {rc, std::string(out.data(), cap)};
}

TEST(Base64Encode, KnownTexts) {
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"abc", "YWJj"},     {std::string(1, '\0'), "AA=="}, {"ab", "YWI="},      {"f", "Zg=="},
        {"fo", "Zm8="},      {"foo", "Zm9v"},                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& c : cases) {
        uint32_t rc = 99;
        EXPECT_EQ(c.out, encode(c.in, &rc)) << c.out;
        EXPECT_EQ(0u, rc);
    }
}

TEST(Base64Encode, StoresOnlyWhenTheTerminatorFits) {
    char text[8];
    memset(text, '#', sizeof text);
    uint32_t cap = 4;  // "YWJj" needs 5 with its terminator
    EXPECT_EQ(122u, base64Encode("abc", 3, text, &cap));
    EXPECT_EQ(4u, cap);
    EXPECT_EQ('#', text[0]);
    cap = 5;
    EXPECT_EQ(0u, base64Encode("abc", 3, text, &cap));
    EXPECT_EQ(4u, cap);
    EXPECT_STREQ("YWJj", text);
}

TEST(Base64Encode, RejectsMissingArguments) {
    char text[16];
    const struct {
        const void* data;
        uint32_t length;
        char* text;
        uint32_t cap;
    } cases[] = {{nullptr, 3, text, 16}, {"abc", 0, text, 16}, {"abc", 3, nullptr, 16}, {"abc", 3, text, 0}};
    for (const auto& c : cases) {
        uint32_t cap = c.cap;
        EXPECT_EQ(87u, base64Encode(c.data, c.length, c.text, &cap));
        EXPECT_EQ(c.cap, cap);
    }
    EXPECT_EQ(87u, base64Encode("abc", 3, text, nullptr));
}

TEST(Base64Decode, Texts) {
    const struct {
        const char* text;
        uint32_t length;
        std::string bytes;
        uint32_t rc;
    } cases[] = {
        {"YWJj", 0, "abc", 0},
        {"YW Jj", 0, "abc", 0},            // characters outside the alphabet are skipped
        {"\r\nYW\tJj\n", 0, "abc", 0},
        {"YWI=", 0, "ab", 0},
        {"YQ==", 0, "a", 0},
        {"YWJ", 0, "", 87},                // pending values without '=' are dropped
        {"YWJjZA", 0, "abc", 87},
        {"Y===", 0, "", 87},               // one value before '=' cannot make a byte
        {"YWJj=ZGVm", 0, "abc", 0},        // '=' ends the walk
        {"YWJjZGVm", 4, "abc", 0},         // so does the length
        {"YWJj\0ZGVm", 9, "abc", 0},       // and a terminator inside the length
        {"", 0, "", 0},
        {"!!!", 0, "", 0},
        {"QUJDREVGR0hJSktM\r\n\r\n\r\n\r\n", 0, "ABCDEFGHIJKL", 0},  // a bulk block, then no more groups
    };
    for (const auto& c : cases) {
        Decoded d = decode(c.text, c.length);
        EXPECT_EQ(c.rc, d.rc) << c.text;
        EXPECT_EQ(c.bytes, d.bytes) << c.text;
    }
}

TEST(Base64Decode, TooSmallBufferIsLeftUntouched) {
    char out[3] = {'#', '#', '#'};
    uint32_t cap = 2;
    EXPECT_EQ(122u, base64Decode("YWJj", out, &cap, 0));
    EXPECT_EQ(3u, cap);
    EXPECT_EQ('#', out[0]);
    cap = 3;
    EXPECT_EQ(0u, base64Decode("YWJj", out, &cap, 0));
    EXPECT_EQ(std::string("abc"), std::string(out, 3));
    // Bytes of an incomplete text are still stored when they fit.
    cap = 3;
    EXPECT_EQ(87u, base64Decode("YWJjZA", out, &cap, 0));
    EXPECT_EQ(3u, cap);
}

// The text ends right before an inaccessible page, at the given length or at a terminator well inside
// a longer length: every prefix decodes without reading past its end, to the same result as the prefix
// on its own.
TEST(Base64Decode, NeverReadsPastTheLengthOrTheTerminator) {
    std::string text = encode("The quick brown fox jumps over the lazy dog!");
    text.insert(10, "\r\n");
    for (size_t n = 1; n <= text.size(); ++n) {
        std::string prefix = text.substr(0, n);
        Decoded copy = decode(prefix.c_str());
        PageGuardedBytes atLength(text.data(), n);
        Decoded inPlace = decode(atLength.as<char>(), static_cast<uint32_t>(n));
        EXPECT_EQ(copy.rc, inPlace.rc) << n;
        EXPECT_EQ(copy.bytes, inPlace.bytes) << n;
        PageGuardedBytes atTerminator(prefix.c_str(), n + 1);
        inPlace = decode(atTerminator.as<char>(), static_cast<uint32_t>(n + 1000));
        EXPECT_EQ(copy.rc, inPlace.rc) << n;
        EXPECT_EQ(copy.bytes, inPlace.bytes) << n;
        // Text after the terminator is not part of it, wherever in a block the terminator falls.
        std::string more = prefix + '\0' + text;
        inPlace = decode(more.data(), static_cast<uint32_t>(more.size()));
        EXPECT_EQ(copy.rc, inPlace.rc) << n;
        EXPECT_EQ(copy.bytes, inPlace.bytes) << n;
    }
}

// A plain reading of the decoding rules, to hold the fast paths against.
Decoded referenceDecode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Decoded d{0, ""};
    uint32_t acc = 0;
    int n = 0;
    bool padded = false;
    for (char c : text) {
        if (c == 0) break;
        if (c == '=') {
            padded = true;
            break;
        }
        size_t v = alphabet.find(c);
        if (v == std::string::npos) continue;
        acc = acc << 6 | uint32_t(v);
        if (++n == 4) {
            d.bytes += {char(acc >> 16), char(acc >> 8), char(acc)};
            n = 0;
            acc = 0;
        }
    }
    if (padded && n == 2) d.bytes += char(acc >> 4);
    else if (padded && n == 3) d.bytes += {char(acc >> 10), char(acc >> 2)};
    else if (n) d.rc = 87;
    return d;
}

// Every byte value at every place of the first blocks, so that no lane of a bulk step takes a byte
// outside the alphabet for one inside it, or the other way round.
TEST(Base64Decode, EveryByteAtEveryPlace) {
    const std::string base = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZn";
    for (int b = 0; b < 256; ++b) {
        for (size_t k = 0; k < 36; ++k) {
            std::string text = base;
            text[k] = static_cast<char>(b);
            Decoded got = decode(text.c_str(), static_cast<uint32_t>(text.size()));
            Decoded want = referenceDecode(text);
            ASSERT_EQ(want.rc, got.rc) << b << " at " << k;
            ASSERT_EQ(want.bytes, got.bytes) << b << " at " << k;
        }
    }
}

TEST(Base64, RoundTripsEveryTailLength) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 131 + 7));
    for (size_t n = 1; n <= bytes.size(); n += 7) {
        std::string part = bytes.substr(0, n);
        Decoded d = decode(encode(part).c_str());
        EXPECT_EQ(0u, d.rc);
        EXPECT_EQ(part, d.bytes) << n;
    }
}

std::string referenceEncode(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? uint8_t(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k) text += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// Every length from 1 to 300 of random data and of random text (alphabet characters with now and then
// a line break, a blank or a stray byte), the input ending right before an inaccessible page and the
// encoder's output buffer exactly as large as the text with its terminator: the bulk steps read and
// write nothing outside, and give what a plain reading of the rules gives.
TEST(Base64, BulkStepsMatchAPlainCodecAtEveryLength) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint32_t x = 20261218;
    auto next = [&x] { return (x = x * 1103515245 + 12345) >> 16; };
    for (int round = 0; round < 4; ++round) {
        for (size_t n = 1; n <= 300; ++n) {
            std::string bytes(n, '\0');
            for (char& c : bytes) c = static_cast<char>(next());
            PageGuardedBytes data(bytes.data(), n);
            std::string want = referenceEncode(bytes);
            std::string room(want.size() + 1, '#');
            PageGuardedBytes text(room.data(), room.size());
            uint32_t cap = static_cast<uint32_t>(room.size());
            ASSERT_EQ(0u, base64Encode(data.as<char>(), static_cast<uint32_t>(n), text.as<char>(), &cap)) << n;
            ASSERT_EQ(want, std::string(text.as<char>())) << n;
            PageGuardedBytes encoded(want.data(), want.size());
            Decoded back = decode(encoded.as<char>(), static_cast<uint32_t>(want.size()));
            ASSERT_EQ(0u, back.rc) << n;
            ASSERT_EQ(bytes, back.bytes) << n;

            std::string noisy(n, 'A');
            for (char& c : noisy) {
                uint32_t r = next();
                c = r % 41 == 0 ? "\r\n \x80\xff-"[r % 6] : alphabet[r % 64];
            }
            PageGuardedBytes guardedNoisy(noisy.data(), n);
            Decoded got = decode(guardedNoisy.as<char>(), static_cast<uint32_t>(n));
            Decoded plain = referenceDecode(noisy);
            ASSERT_EQ(plain.rc, got.rc) << n;
            ASSERT_EQ(plain.bytes, got.bytes) << n;
        }
    }
}

// random1001.b64 is coreutils base64 output (76-column lines) of random1001.bin.
TEST(Base64, MatchesCoreutils) {
    std::vector<uint8_t> bin = fixture(L"random1001.bin");
    std::vector<uint8_t> wrapped = fixture(L"random1001.b64");
    ASSERT_EQ(1001u, bin.size());
    std::string coreutils(wrapped.begin(), wrapped.end());
    Decoded d = decode(coreutils.c_str());
    EXPECT_EQ(0u, d.rc);
    EXPECT_EQ(std::string(bin.begin(), bin.end()), d.bytes);

    std::string flat;
    for (char c : coreutils)
        if (c != '\n') flat.push_back(c);
    EXPECT_EQ(flat, encode(std::string(bin.begin(), bin.end())));
}

TEST(Base64Marked, EncodesUtf16LeBytesBehindThePrefix) {
    wchar_t out[64];
    EXPECT_EQ(0u, base64EncodeWideMarked(out, L"A"));
    EXPECT_STREQ(L"b?QQA=", out);
    EXPECT_EQ(0u, base64EncodeWideMarked(out, L""));
    EXPECT_STREQ(L"", out);
    EXPECT_EQ(0u, base64EncodeWideMarked(out, nullptr));
    EXPECT_STREQ(L"", out);
    EXPECT_EQ(markedTextCapacity(1), wcslen(L"b?QQA=") + 1);
}

TEST(Base64Marked, RoundTripsWideText) {
    const wchar_t* texts[] = {L"A", L"secret", L"Z\u00fcrich \u4e2d\u6587 \U0001F600", L"ab"};
    for (const wchar_t* t : texts) {
        std::vector<wchar_t> marked(markedTextCapacity(wcslen(t)));
        ASSERT_EQ(0u, base64EncodeWideMarked(marked.data(), t));
        EXPECT_EQ(marked.size(), wcslen(marked.data()) + 1);
        wchar_t back[64];
        EXPECT_EQ(0u, base64DecodeWideMarked(64, marked.data(), back));
        EXPECT_STREQ(t, back);
    }
}

TEST(Base64Marked, Decoding) {
    const struct {
        uint32_t capacity;
        const wchar_t* text;
        const wchar_t* out;
        uint32_t rc;
    } cases[] = {
        {64, L"plain text", L"plain text", 0},  // unmarked text is kept as it is
        {64, L"B?QQA=", L"A", 0},               // the prefix in either case
        {64, L"b?", L"", 0},
        {64, L"", L"", 0},
        {2, L"b?QQBCAA==", L"", 122},           // "AB" fills the capacity, no room for its terminator
        {2, L"b?QQBCAEMA", L"", 122},           // "ABC" decodes to more than the capacity
        {3, L"b?QQBCAA==", L"AB", 0},
        {4, L"plain", L"", 122},                // unmarked text that does not fit
        {64, L"b?QQAAQ", L"A", 87},             // an incomplete group is reported, the rest kept
    };
    for (const auto& c : cases) {
        wchar_t out[64];
        wmemset(out, L'#', 64);
        EXPECT_EQ(c.rc, base64DecodeWideMarked(c.capacity, c.text, out)) << c.text;
        EXPECT_STREQ(c.out, out) << c.text;
    }
}

}  // namespace
