// The own INI reader over a text block: the grammar, the result codes, defaults and buffer sizes, the
// encodings, and hostile text placed flush against an inaccessible page.
#include "config/tests/ini_text.h"
#include "testing/guard_page.h"

#include <gtest/gtest.h>

using namespace initest;

namespace {

const wchar_t kRules[] =
    L"; leading comment\r\n"
    L"\r\n"
    L"[Main]\r\n"
    L"Key=Value\r\n"
    L"Spaced = Padded \r\n"
    L"Quoted=\"q v\"\r\n"
    L"Empty=\r\n"
    L"key2=first\r\n"
    L"KEY2=second\r\n"
    L" Lead=x\r\n"
    L"Tail=a;not a comment\r\n"
    L"x[NotHeader]\r\n"
    L"\r\n\r\n"
    L"[Other]junk after the bracket\r\n"
    L"Key=other value\r\n"
    L"[Main]\r\n"
    L"Dup=only in the second Main\r\n"
    L"[Mac]\rK=cr only\r"
    L"[Last]\n"
    L"Final=no line end";

struct Case {
    const wchar_t* section;
    const wchar_t* key;
    unsigned long rc;
    const wchar_t* value;
};

TEST(IniGrammar, LookupsFollowTheLineRules) {
    const Case cases[] = {
        {L"main", L"KEY", 0, L"Value"},             // names ignore case
        {L"Main", L"Spaced", 2, L""},               // a blank before '=' is part of the name
        {L"Main", L"Spaced ", 0, L" Padded "},      // values keep their blanks
        {L"Main", L"Quoted", 0, L"\"q v\""},        // and their quotes
        {L"Main", L"Empty", 0, L""},
        {L"Main", L"Key2", 0, L"first"},            // the first entry wins
        {L"Main", L"Lead", 2, L""},                 // entries start at the line start
        {L"Main", L"Tail", 0, L"a;not a comment"},  // no comment stripping
        {L"Main", L"Ke", 2, L""},                   // names match over their whole length
        {L"Mai", L"Key", 3, L""},
        {L"NotHeader", nullptr, 3, L""},            // '[' inside a line starts nothing
        {L"Other", L"Key", 0, L"other value"},      // text after ']' is ignored
        {L"Main", L"Dup", 2, L""},                  // only the first [Main] is searched
        {L"Mac", L"k", 0, L"cr only"},              // '\r' alone ends a line
        {L"last", L"final", 0, L"no line end"},
        {L"Missing", L"Key", 3, L""},
    };
    std::vector<uint8_t> text = encode(kRules, Encoding::ansi);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.section << " / " << (c.key ? c.key : L"(null)"));
        Lookup r = extract(text, c.section, c.key);
        EXPECT_EQ(c.rc, r.rc);
        if (c.rc == 0) {
            EXPECT_EQ(c.value, r.value);
            EXPECT_EQ(wcslen(c.value), r.length);
        }
    }
}

TEST(IniGrammar, SectionBodyAndWholeText) {
    std::vector<uint8_t> text = encode(kRules, Encoding::ansi);
    EXPECT_EQ(L"Key=other value\r\n", extract(text, L"other", nullptr).value);
    EXPECT_EQ(L"Final=no line end", extract(text, L"Last", nullptr).value);
    Lookup whole = extract(text, nullptr, L"Key");
    EXPECT_EQ(0u, whole.rc);
    EXPECT_EQ(kRules, whole.value);
    // A header that ends the text has an empty body.
    std::vector<uint8_t> bare = encode(L"[A]\r\nk=v\r\n[B]", Encoding::ansi);
    Lookup body = extract(bare, L"B", nullptr);
    EXPECT_EQ(0u, body.rc);
    EXPECT_EQ(L"", body.value);
}

TEST(IniResults, DefaultsAndBufferSizes) {
    std::vector<uint8_t> text = encode(L"[Main]\r\nKey=Value\r\n", Encoding::ansi);
    struct SizeCase {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* defaultValue;
        uint32_t capacity;
        unsigned long rc;
        uint32_t length;
        const wchar_t* value;
    } cases[] = {
        {L"Main", L"Key", nullptr, 6, 0, 5, L"Value"},
        {L"Main", L"Key", nullptr, 5, 122, 5, nullptr},  // no room for the terminator
        {L"Main", L"Key", nullptr, 0, 0, 5, nullptr},    // no output: the length only
        {L"Main", L"Nope", L"d", 2, 0, 1, L"d"},
        {L"Main", L"Nope", L"d", 1, 122, 1, nullptr},
        {L"Main", L"Nope", L"d", 0, 0, 1, nullptr},
        {L"Gone", L"Key", L"", 4, 0, 0, L""},
        {L"Gone", L"Key", nullptr, 4, 3, 0, L""},
        {L"Main", L"Nope", nullptr, 4, 2, 0, L""},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " capacity " << c.capacity);
        Lookup r = extract(text, c.section, c.key, c.defaultValue, c.capacity);
        EXPECT_EQ(c.rc, r.rc);
        EXPECT_EQ(c.length, r.length);
        if (c.value) {
            EXPECT_EQ(c.value, r.value);
        }
    }
}

TEST(IniResults, MissingArgumentsAndEmptiedOutput) {
    std::vector<uint8_t> text = encode(L"[Main]\r\nKey=Value\r\n", Encoding::ansi);
    kdrtest::PageGuardedBytes block(text);
    wchar_t out[8] = L"junk";
    uint32_t length = 8;
    EXPECT_EQ(160u, iniExtractFromMap(nullptr, 10, L"Main", L"Key", L"d", out, &length, 0));
    EXPECT_EQ(L'\0', out[0]);
    wcscpy(out, L"junk");
    EXPECT_EQ(160u, iniExtractFromMap(block.data(), block.size(), L"Main", L"Key", L"d", out, nullptr, 0));
    EXPECT_EQ(L'\0', out[0]);
    // Missing section or key without a default leave an empty output.
    wcscpy(out, L"junk");
    length = 8;
    EXPECT_EQ(2u, iniExtractFromMap(block.data(), block.size(), L"Main", L"None", nullptr, out, &length, 0));
    EXPECT_EQ(L'\0', out[0]);
}

TEST(IniEncodings, EachEncodingGivesTheSameValue) {
    const std::wstring text = L"[Main]\r\nName=Gr\u00FC\u00DFe \u00E9t\u00E9\r\n[Other]\r\nName=x\r\n";
    struct EncodingCase {
        Encoding encoding;
        uint32_t flags;
        unsigned long rc;
    } cases[] = {
        {Encoding::ansi, 0, 0},
        {Encoding::utf8Mark, 0, 0},
        {Encoding::utf8NoMark, KDR_INI_NARROW_IS_UTF8, 0},
        {Encoding::utf16Mark, 0, 0},
        {Encoding::utf16NoMark, 0, 0},
        {Encoding::utf16BigEndianMark, 0, 11},
        {Encoding::utf16BigEndianNoMark, 0, 11},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        Lookup r = extract(encode(text, c.encoding), L"MAIN", L"name", L"default", 64, c.flags);
        EXPECT_EQ(c.rc, r.rc);
        if (c.rc == 0) {
            EXPECT_EQ(L"Gr\u00FC\u00DFe \u00E9t\u00E9", r.value);
        }
    }
    // UTF-8 without mark or flag is taken as narrow text of the code page.
    Lookup raw = extract(encode(text, Encoding::utf8NoMark), L"Main", L"Name");
    EXPECT_EQ(0u, raw.rc);
    EXPECT_NE(L"Gr\u00FC\u00DFe \u00E9t\u00E9", raw.value);
    EXPECT_EQ(L"Gr\u00C3\u00BC", raw.value.substr(0, 4));
}

TEST(IniEncodings, MarklessUtf16NeedsEightBytes) {
    // Four units: recognised by the zero high bytes, so the header is found.
    EXPECT_EQ(0u, extract(encode(L"[A]\n", Encoding::utf16NoMark), L"A", nullptr).rc);
    // Three units are read as narrow text, where "[\0A\0]\0" is no header of A.
    EXPECT_EQ(3u, extract(encode(L"[A]", Encoding::utf16NoMark), L"A", nullptr).rc);
    // A zero low byte among the first four units keeps the text narrow.
    std::vector<uint8_t> odd = encode(L"[A]\nk=v\n", Encoding::utf16NoMark);
    odd[2] = 0;
    EXPECT_EQ(3u, extract(odd, L"A", nullptr).rc);
    // The same unit order after FE FF is refused, whatever follows.
    EXPECT_EQ(11u, extract(std::vector<uint8_t>{0xFE, 0xFF}, L"A", nullptr).rc);
}

TEST(IniEncodings, MisalignedUtf16InCallerMemory) {
    std::vector<uint8_t> bytes = encode(L"[Main]\r\nKey=Wide value\r\n", Encoding::utf16Mark);
    std::vector<uint8_t> shifted(bytes.size() + 1);
    memcpy(shifted.data() + 1, bytes.data(), bytes.size());
    Lookup r = extract(shifted.data() + 1, static_cast<uint32_t>(bytes.size()), L"main", L"key");
    EXPECT_EQ(0u, r.rc);
    EXPECT_EQ(L"Wide value", r.value);
}

// Each block ends at an inaccessible page: a read past its end would fault and end the test program.
TEST(IniHostile, TruncatedTextNeverReadsPastTheBlock) {
    struct HostileCase {
        std::vector<uint8_t> bytes;
        const wchar_t* section;
        const wchar_t* key;
        unsigned long rc;
        const wchar_t* value;
    };
    std::vector<uint8_t> oddUtf16 = encode(L"[Main]\r\nKey=Value", Encoding::utf16Mark);
    oddUtf16.push_back('X');  // half a unit at the end
    std::vector<uint8_t> cutUtf16 = encode(L"[Main]\r\nKey=Val", Encoding::utf16Mark);
    cutUtf16.pop_back();  // the last unit loses its high byte
    const HostileCase cases[] = {
        {{}, L"Main", L"Key", 3, nullptr},
        {{0xFF}, L"Main", L"Key", 3, nullptr},
        {{0xFF, 0xFE}, L"Main", L"Key", 3, nullptr},
        {{0xEF, 0xBB}, L"Main", nullptr, 3, nullptr},
        {encode(L"[Main", Encoding::ansi), L"Main", L"Key", 3, nullptr},
        {encode(L"[Main]", Encoding::ansi), L"Main", L"Key", 2, nullptr},
        {encode(L"[Main]", Encoding::ansi), L"Main", nullptr, 0, L""},
        {encode(L"[Main]\r\nKey", Encoding::ansi), L"Main", L"Key", 2, nullptr},
        {encode(L"[Main]\r\nKey=", Encoding::ansi), L"Main", L"Key", 0, L""},
        {encode(L"[Main]\r\nKey=Val", Encoding::ansi), L"Main", L"Key", 0, L"Val"},
        {encode(L"[Main]\r\nKey=Val", Encoding::utf8Mark), L"Main", L"Key", 0, L"Val"},
        {oddUtf16, L"Main", L"Key", 0, L"Value"},
        {cutUtf16, L"Main", L"Key", 0, L"Va"},
        {encode(L"[Main]\r\nKey", Encoding::utf16Mark), L"Main", L"Key", 2, nullptr},
        {encode(L"[Mai", Encoding::utf16Mark), L"Main", nullptr, 3, nullptr},
        // Names that hold a line end match across lines but name no header or entry.
        {encode(L"[Main]\r\nA\r\nB=v", Encoding::ansi), L"Main", L"A\r\nB", 2, nullptr},
        {encode(L"[Main]\r\nA\nB=v", Encoding::utf16Mark), L"Main", L"A\nB", 2, nullptr},
        {encode(L"[A\r\n[B]\r\nk=v", Encoding::ansi), L"A\r\n[B", L"k", 3, nullptr},
        // Names that narrow text cannot hold are not found, not taken as empty names.
        {encode(L"[Main]\r\n=not this\r\n", Encoding::ansi), L"Main", L"\u0416", 2, nullptr},
        {encode(L"[]\r\nk=v", Encoding::utf8Mark), L"\u0416", L"k", 3, nullptr},
        {encode(L"[]\r\nk=v", Encoding::ansi), nullptr, L"\u0416", 0, L"[]\r\nk=v"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "block of " << c.bytes.size() << " bytes");
        Lookup r = extract(c.bytes, c.section, c.key);
        EXPECT_EQ(c.rc, r.rc);
        if (c.value) {
            EXPECT_EQ(c.value, r.value);
        }
    }
}

TEST(IniHostile, TenMegabyteLinesWithoutLineEnds) {
    const size_t big = 10u << 20;
    // A value of 10 MB that runs to the end of the block.
    std::string text = "[Main]\r\nKey=";
    text.append(big, 'a');
    std::vector<uint8_t> bytes(text.begin(), text.end());
    Lookup small = extract(bytes, L"Main", L"Key", nullptr, 16);
    EXPECT_EQ(122u, small.rc);
    EXPECT_EQ(big, small.length);
    Lookup whole = extract(bytes, L"Main", L"Key", nullptr, static_cast<uint32_t>(big + 1));
    EXPECT_EQ(0u, whole.rc);
    EXPECT_EQ(big, whole.value.size());

    // One line of 10 MB: brackets that never start a line, then the same as UTF-16.
    std::vector<uint8_t> brackets(big, '[');
    EXPECT_EQ(3u, extract(brackets, L"[", nullptr).rc);
    std::string inline_ = std::string(big, 'x') + "[Main]\r\nKey=v";
    EXPECT_EQ(3u, extract(std::vector<uint8_t>(inline_.begin(), inline_.end()), L"Main", L"Key").rc);
    std::vector<uint8_t> wide = encode(std::wstring(big / 2, L'x') + L"[Main]\r\nKey=v", Encoding::utf16Mark);
    EXPECT_EQ(3u, extract(wide, L"Main", L"Key").rc);
    // Line ends only, and a long run of headers that never match.
    EXPECT_EQ(3u, extract(std::vector<uint8_t>(big, '\n'), L"Main", nullptr).rc);
    std::string headers;
    while (headers.size() < big) headers += "\n[Mainx]";
    headers += "\n[Main]\nKey=last";
    Lookup last = extract(std::vector<uint8_t>(headers.begin(), headers.end()), L"Main", L"Key");
    EXPECT_EQ(0u, last.rc);
    EXPECT_EQ(L"last", last.value);
}

}  // namespace
