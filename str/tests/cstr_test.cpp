// CStr values: numbers out in decimal and back in hexadecimal, narrow text and its owned copy, and the
// small text operations.
#include "str/tests/str_test_util.h"

#include <string.h>

namespace {

// Checks what a CStr holds after construction, assignment, appending and conversion, without files
// or system settings. Numbers go in as unsigned decimal text but are read back as hexadecimal, so
// a number does not in general survive the trip. The narrow text is a second copy that the object
// owns and renews on conversion, and the tests follow its pointers across assignments and copies.
// The remaining cases cover character tests, comparison, prefixes, quotes and letter case.
class CStrCore : public AttachedLibrary {};

TEST_F(CStrCore, IntegersAreWidenedTo64BitsAndWrittenUnsigned) {
    struct Case {
        // Each row has to reach a different overload, which data alone cannot select. Lambdas
        // without captures convert to this plain function pointer.
        std::wstring (*make)();
        const wchar_t* expected;
    } cases[] = {
        {[] { CStr s; s = -5; return textOf(s); }, L"18446744073709551611"},
        {[] { CStr s(L"x"); s += short(-1); return textOf(s); }, L"x18446744073709551615"},
        {[] { CStr s(L"x"); s += 7u; return textOf(s); }, L"x7"},
        {[] { CStr s; s = long(-2147483647 - 1); return textOf(s); }, L"18446744071562067968"},
        {[] { CStr s; s = 0xFFFFFFFFul; return textOf(s); }, L"4294967295"},
        {[] { CStr s; s = -1ll; return textOf(s); }, L"18446744073709551615"},
        {[] { CStr s; s = 18446744073709551615ull; return textOf(s); }, L"18446744073709551615"},
        {[] { CStr s; s = 0; return textOf(s); }, L"0"},
        {[] { CStr s(L"b"); s += true; s += false; return textOf(s); }, L"b10"},
        {[] { return textOf(CStr(16ul)); }, L"16"},
    };
    // Signed values are sign-extended first: -5 becomes 2^64 - 5, which ends in 611, and the
    // lowest 32-bit long becomes 0xFFFFFFFF80000000. The two bools append "1" and "0".
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.make());
}

// Reading stops at the first character that is no hexadecimal digit, so "10zz" is 0x10 and "g" is
// 0. Values past 32 bits stop at 0xFFFFFFFF. The bool tells whether the number is other than 0,
// not whether there is text.
TEST_F(CStrCore, TextIsReadBackAsHexadecimal) {
    struct Case {
        const wchar_t* text;
        unsigned long asULong;
        bool asBool;
    } cases[] = {
        {L"ff", 255, true},       {L"16", 0x16, true},          {L"0x0", 0, false}, {L"g", 0, false},
        {L"", 0, false},          {L"1FFFFFFFF", 0xFFFFFFFFul, true}, {L"10zz", 0x10, true},
    };
    for (const Case& c : cases) {
        // const: on a modifiable object the narrow conversion (non-const) is the better match for bool.
        const CStr s(c.text);
        EXPECT_EQ(c.asULong, static_cast<unsigned long>(s)) << c.text;
        EXPECT_EQ(c.asBool, static_cast<bool>(s)) << c.text;
    }
    CStr sixteen;
    sixteen = 16;
    // 16 is stored as the text "16", which reads back as 0x16 = 22.
    EXPECT_EQ(22, static_cast<int>(sixteen));
    EXPECT_TRUE(static_cast<bool>(static_cast<const CStr&>(sixteen)));
    // Saturated at 32 bits, then zero-extended: not the 64-bit value of the digits.
    EXPECT_EQ(0xFFFFFFFFll, static_cast<long long>(CStr(L"1FFFFFFFF")));
    // The number 0x12345678 is cut to its low 16 bits. The wchar_t conversion below parses
    // nothing: it takes the first character, or NUL from an empty text.
    EXPECT_EQ(short(0x5678), static_cast<short>(CStr(L"12345678")));
    EXPECT_EQ(L'q', static_cast<wchar_t>(CStr(L"qr")));
    EXPECT_EQ(L'\0', static_cast<wchar_t>(CStr()));
}

TEST_F(CStrCore, PointersAndRawBytesAsHexadecimal) {
    // A pointer is padded to eight upper-case digits, while raw bytes give two lower-case digits
    // each.
    EXPECT_EQ(L"000012AB", textOf(CStr(reinterpret_cast<void*>(0x12AB))));
    CStr p;
    p = reinterpret_cast<void*>(0xDEADBEEF);
    EXPECT_EQ(L"DEADBEEF", textOf(p));

    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    CStr raw(L"=");
    // The length is 2, so the third byte stays out; a length of 0 appends nothing.
    raw += _SRawData{bytes, 2};
    EXPECT_EQ(L"=00ab", textOf(raw));
    raw += _SRawData{bytes, 0};
    EXPECT_EQ(L"=00ab", textOf(raw));
}

TEST_F(CStrCore, ConstructorsAndAssignments) {
    EXPECT_EQ(L"", textOf(CStr()));
    EXPECT_EQ(L"zzz", textOf(CStr(3u, L'z')));
    EXPECT_EQ(L"w", textOf(CStr(L'w')));
    EXPECT_EQ(L"abc", textOf(CStr(std::string("abc"))));
    EXPECT_EQ(L"abc", textOf(CStr("abc")));
    EXPECT_EQ(L"wide", textOf(CStr(std::wstring(L"wide"))));

    CStr s(L"keep");
    // Assigning a null pointer keeps the old value instead of clearing it.
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(L"keep", textOf(s));
    s = L'c';
    EXPECT_EQ(L"c", textOf(s));
    std::wstring w = L"std";
    s = w;
    s += w;
    s += L"!";
    s += CStr(L"?");
    s += L'.';
    EXPECT_EQ(L"stdstd!?.", textOf(s));
    // Modifying through the reference conversion changes the value itself.
    static_cast<std::wstring&>(s).assign(L"ref");
    EXPECT_STREQ(L"ref", static_cast<const wchar_t*>(s));
}

TEST_F(CStrCore, NarrowCopyBelongsToTheObjectAndIsNeverShared) {
    CStr a(L"first");
    // The conversion makes a narrow copy that belongs to the object, so the test does not free it.
    const char* p = a;
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("first", p);

    // Assignment leaves the old narrow copy in place until the next conversion.
    a = CStr(L"second");
    EXPECT_STREQ("first", p);
    // This conversion replaces the copy behind p, so p is not read again.
    const char* q = a;
    EXPECT_STREQ("second", q);

    // A copy starts without one and makes its own.
    CStr b(a);
    const char* r = b;
    EXPECT_NE(q, r);
    EXPECT_STREQ("second", r);
    // Converting b leaves the narrow copy of a as it was.
    EXPECT_STREQ("second", q);

    CStr empty;
    // An empty text converts to an empty string, not to a null pointer.
    const char* e = empty;
    ASSERT_NE(nullptr, e);
    EXPECT_STREQ("", e);
}

TEST_F(CStrCore, NarrowRoundTripKeepsTheCodePageCharacters) {
    // Characters of the narrow code page survive both ways; the copy is sized for two bytes per
    // character, so a long text is not cut.
    std::wstring text(5000, L'a');
    // These two come last, so a copy that was cut short would lose them first.
    text += L"\x00E9\x00FC";
    CStr wide(text);
    const char* narrow = wide;
    ASSERT_NE(nullptr, narrow);
    CStr back(narrow);
    EXPECT_EQ(text, textOf(back));
}

TEST_F(CStrCore, CharacterTestsAtAndInsideTheText) {
    // The characters take indexes 0 to 4. Index 5 is the terminator, which matches NUL and counts
    // as both kinds of separator; index 6 is outside and matches nothing.
    CStr s(L"a|>b/");
    EXPECT_TRUE(s.IsChar(0, L'a'));
    EXPECT_TRUE(s.IsChar(5, L'\0'));
    EXPECT_FALSE(s.IsChar(6, L'\0'));
    EXPECT_TRUE(s.IsCharArchiveSep(1));
    // An archive separator is recognised at its '|' and not at the '>' that follows.
    EXPECT_FALSE(s.IsCharArchiveSep(2));
    EXPECT_TRUE(s.IsCharArchiveSep(5));
    EXPECT_TRUE(s.IsCharFolderSep(4));
    EXPECT_TRUE(s.IsCharFolderSep(5));
    EXPECT_FALSE(s.IsCharFolderSep(3));
    // A lone '|' at the end is not a separator, and its test reads nothing past the terminator.
    EXPECT_FALSE(CStr(L"x|").IsCharArchiveSep(1));
}

// The count limits how many characters are compared: 0 makes any two texts equal, 2 hides the
// difference between "ABC" and "abD", and 0xFFFFFFFF compares them whole.
TEST_F(CStrCore, CompareNocase) {
    struct Case {
        const wchar_t *a, *b;
        unsigned int count;
        int sign;
    } cases[] = {
        {L"xyz", L"abc", 0, 0},      {L"ABC", L"abD", 2, 0},         {L"ABC", L"abD", 3, -1},
        {L"abc", L"ABC", 0xFFFFFFFF, 0}, {L"abcd", L"ABC", 0xFFFFFFFF, 1}, {L"abcd", L"ABC", 3, 0},
    };
    // Only the sign is compared, so the size of the result stays free.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case& c : cases) {
        CStr a(c.a);
        EXPECT_EQ(c.sign, sign(a.compare_nocase(c.b, c.count))) << c.a << L" " << c.b;
        EXPECT_EQ(c.sign, sign(a.compare_nocase(CStr(c.b), c.count)));
        EXPECT_EQ(c.sign, sign(a.compare_nocase(std::wstring(c.b), c.count)));
    }
}

TEST_F(CStrCore, LastCharDelStartupEraseQuotesNormalize) {
    EXPECT_EQ(-1, CStr().LastChar());
    // The result is an int, so the highest character, 0xFFFF, stays distinct from the -1 of an
    // empty text.
    EXPECT_EQ(0xFFFF, CStr(L"a\xFFFF").LastChar());

    // The prefix must stand at the very start. An empty one counts as removed and changes nothing.
    struct Startup {
        const wchar_t *text, *prefix;
        bool removed;
        const wchar_t* after;
    } startups[] = {
        {L"xab", L"ab", false, L"xab"}, {L"abx", L"ab", true, L"x"},
        {L"abc", L"", true, L"abc"},    {L"ab", L"abc", false, L"ab"},
    };
    for (const Startup& c : startups) {
        CStr s(c.text);
        EXPECT_EQ(c.removed, s.DelStartup(CStr(c.prefix))) << c.text;
        EXPECT_EQ(c.after, textOf(s));
    }

    // All quotes at the start go, but only one at the end, and that only if there was one at the
    // start: a, quote stays whole, while quote, a and three quotes keeps two. With the flag set
    // single quotes count too, and the two kinds need not match.
    struct Quotes {
        const wchar_t* text;
        bool single;
        const wchar_t* after;
    } quotes[] = {
        {L"\"abc\"", false, L"abc"}, {L"\"\"a\"", false, L"a"},  {L"\"abc", false, L"abc"},
        {L"'a'", false, L"'a'"},     {L"'a'", true, L"a"},       {L"'a\"", true, L"a"},
        {L"a\"", false, L"a\""},     {L"\"a\"\"\"", false, L"a\"\""}, {L"\"\"\"", false, L""},
    };
    for (const Quotes& c : quotes) {
        CStr s(c.text);
        EXPECT_EQ(0u, s.EraseQuotes(c.single));
        EXPECT_EQ(c.after, textOf(s)) << c.text;
    }

    CStr n(L"MiXeD");
    // True gives upper case and false lower case, changing the object's own text.
    n.Normalize(true);
    EXPECT_EQ(L"MIXED", textOf(n));
    n.Normalize(false);
    EXPECT_EQ(L"mixed", textOf(n));
}

}  // namespace
