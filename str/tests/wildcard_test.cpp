// Wildcard matching: the pattern language, case flags, the depth limit, and agreement with the system's
// own matcher where both define the same language.
#include "str/tests/str_test_util.h"

#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <random>

namespace {

struct MatchCase {
    const wchar_t *pattern, *text;
    uint32_t flags;
    bool matches;
};

std::wstring randomText(std::mt19937& rng, const wchar_t* alphabet, int length) {
    std::wstring s;
    int n = static_cast<int>(wcslen(alphabet));
    for (int i = 0; i < length; ++i) s.push_back(alphabet[rng() % n]);
    return s;
}

template <size_t N>
void expectAll(const MatchCase (&cases)[N]) {
    for (const MatchCase& c : cases)
        EXPECT_EQ(c.matches, strMatchesWildcards(c.pattern, c.text, c.flags))
            << c.pattern << L" / " << c.text << L" flags " << c.flags;
}

TEST(Wildcards, PatternLanguage) {
    const MatchCase cases[] = {
        {L"*.txt", L"readme.txt", 0, true},
        {L"*.txt", L"README.TXT", 0, true},
        {L"a?c", L"ac", 0, false},
        {L"a?c", L"abc", 0, true},
        {L"a*?c", L"ac", 0, true},  // a '?' right after '*' requires nothing
        {L"log<<.dat", L"log07.dat", STR_WILDCARD_DIGIT, true},
        {L"log<<.dat", L"log7x.dat", STR_WILDCARD_DIGIT, false},
        {L"log<<.dat", L"log07.dat", 0, false},
        {L"log<<.dat", L"log<<.dat", 0, true},
        {L"*<.log", L"ab3.log", STR_WILDCARD_DIGIT, true},
        {L"*<.log", L"ab.log", STR_WILDCARD_DIGIT, false},
        {L"x*<", L"x12", STR_WILDCARD_DIGIT, true},
        {L"*a*b*c", L"aXbYc", 0, true},
        {L"*a*b*c", L"aXbY", 0, false},
        {L"*", L"", 0, true},
        {L"", L"", 0, true},
        {L"", L"a", 0, false},
        {L"?", L"", 0, false},
        {L"**", L"abc", 0, true},
        {L"*ab", L"abab", 0, true},
        {L"*ab", L"abac", 0, false},
        {L"a*", L"a", 0, true},
        {L"*b*", L"aaa", 0, false},
        {L"*abc*x", L"ababcabx", 0, true},
        // Letters after a character beyond ASCII are still converted.
        {L"\x00C4*.TXT", L"\x00C4" L"bc.txt", 0, true},
        {L"*.txt", L"\x00C4" L"BC.TXT", 0, true},
    };
    expectAll(cases);
}

TEST(Wildcards, CaseFlagsSayWhatIsAlreadyConverted) {
    const MatchCase cases[] = {
        {L"*.txt", L"README.TXT", STR_WILDCARD_TEXT_UPPER, true},  // the pattern is upper-cased
        // The caller claims a lower-case pattern: it is used as given, the text is lower-cased.
        {L"*.TXT", L"readme.txt", STR_WILDCARD_PATTERN_LOWER, false},
        {L"*.txt", L"README.TXT", STR_WILDCARD_PATTERN_LOWER, true},
        // Both claimed lower: nothing is converted.
        {L"*.txt", L"README.TXT", STR_WILDCARD_PATTERN_LOWER | STR_WILDCARD_TEXT_LOWER, false},
        {L"*.TXT", L"README.TXT", STR_WILDCARD_PATTERN_UPPER | STR_WILDCARD_TEXT_UPPER, true},
        {L"*.TXT", L"readme.txt", STR_WILDCARD_PATTERN_UPPER, true},
    };
    expectAll(cases);
}

TEST(Wildcards, FromTheNinthStarOnlyTheFirstOccurrenceIsTried) {
    // The segment "x" occurs twice; only its second occurrence is followed by "?q".
    EXPECT_TRUE(strMatchesWildcards(L"*2*3*4*5*6*7*8*x?q", L"2345678xabxaq", 0));
    EXPECT_FALSE(strMatchesWildcards(L"*1*2*3*4*5*6*7*8*x?q", L"12345678xabxaq", 0));
    // Depth already spent by the caller counts too.
    EXPECT_FALSE(strMatchesWildcards(L"*8*x?q", L"8xabxaq", 7 * STR_WILDCARD_DEPTH_UNIT));
    // Up to the limit every occurrence is still tried.
    EXPECT_TRUE(strMatchesWildcards(L"*1*2*3*4*5*6*7*8*xq", L"12345678xabxq", 0));
    EXPECT_TRUE(strMatchesWildcards(L"*a*a*a*a*a*a*a*a*a*a", L"aaaaaaaaaaaa", 0));
    // At the limit "a?" fails after the first three "b" and holds after the fourth: a failure
    // remembered for one start of a segment says nothing about the starts after it.
    EXPECT_TRUE(strMatchesWildcards(L"*x*x*x*x*x*x*x*b*a?", L"xxxxxxxbabbabaa", 0));
    EXPECT_TRUE(strMatchesWildcards(L"*b*a?", L"babbabaa", 7 * STR_WILDCARD_DEPTH_UNIT));
}

TEST(Wildcards, ManyStarsOnLongTextStayFast) {
    // Without pruning or memory of failed attempts these take exponential or n^8 steps.
    std::wstring as(20000, L'a');
    EXPECT_FALSE(strMatchesWildcards(L"*a*a*a*a*a*a*a*a*a*a*a*a*b", as.c_str(), 0));
    EXPECT_FALSE(strMatchesWildcards(L"*a*a*a*a*a*b", as.c_str(), 0));
    EXPECT_TRUE(strMatchesWildcards(L"*a*a*a*a*a*a*a*a*a*a*a*a*a", as.c_str(), 0));
    std::wstring stars;
    for (int i = 0; i < 500; ++i) stars += L"*a";
    EXPECT_FALSE(strMatchesWildcards((stars + L"b").c_str(), as.c_str(), 0));
    EXPECT_FALSE(strMatchesWildcards(L"*a", std::wstring(300000, L'b').c_str(), 0));
}

// Random patterns over a small alphabet, checked against the system's matcher. PathMatchSpecW gives
// ';' and ' ' a meaning and makes '?' after '*' require a character, so those are kept out.
TEST(Wildcards, AgreesWithTheSystemMatcher) {
    std::mt19937 rng(12345);
    auto pick = [&](const wchar_t* alphabet, int length) { return randomText(rng, alphabet, length); };
    int disagreements = 0, matches = 0;
    for (int i = 0; i < 4000; ++i) {
        std::wstring pattern = pick(L"ab*?.", 1 + static_cast<int>(rng() % 7));
        bool quirk = false;
        for (size_t j = 1; j < pattern.size(); ++j) quirk |= pattern[j - 1] == L'*' && pattern[j] == L'?';
        if (quirk || pattern == L"*.*") continue;
        std::wstring text = pick(L"aAbB.", static_cast<int>(rng() % 9));
        bool ours = strMatchesWildcards(pattern.c_str(), text.c_str(), 0);
        bool system = PathMatchSpecW(text.c_str(), pattern.c_str()) != FALSE;
        matches += ours;
        if (ours != system && ++disagreements < 10) ADD_FAILURE() << pattern << L" / " << text << L": " << ours;
    }
    EXPECT_EQ(0, disagreements);
    EXPECT_GT(matches, 100);  // the sample is not trivially all misses
}

// The matcher's rules written out plainly, with full backtracking below the depth limit; slow but
// obviously faithful. The matcher must give the same answers, also where it prunes or remembers.
bool reference(const wchar_t* p, const wchar_t* t, uint32_t depthFlags, bool digits) {
    auto isDigit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
    for (;;) {
        if (*p == L'?') {
            if (!*t) return false;
            ++p, ++t;
        } else if (*p == L'<' && digits) {
            if (!isDigit(*t)) return false;
            ++p, ++t;
        } else if (*p == L'*') {
            while (*p == L'*' || *p == L'?') ++p;
            if (!*p) return true;
            size_t n = 0;
            if (!(digits && *p == L'<'))
                while (p[n] && p[n] != L'*' && p[n] != L'?' && !(digits && p[n] == L'<')) ++n;
            const wchar_t* after = p + (n ? n : 1);
            for (;;) {
                const wchar_t* occ = t;
                if (n) {
                    occ = wcschr(t, *p);
                    if (!occ) return false;
                    size_t i = 1;
                    while (i < n && occ[i] == p[i]) ++i;
                    if (i < n) {
                        t = occ + 1;
                        continue;
                    }
                } else {
                    while (*occ && !isDigit(*occ)) ++occ;
                    if (!*occ) return false;
                }
                const wchar_t* next = occ + (n ? n : 1);
                if (!*after) {
                    if (!*next) return true;
                    t = occ + 1;
                    continue;
                }
                if (depthFlags >= STR_WILDCARD_DEPTH_LIMIT) {
                    p = after;
                    t = next;
                    break;
                }
                if (reference(after, next, depthFlags + STR_WILDCARD_DEPTH_UNIT, digits)) return true;
                t = occ + 1;
            }
        } else {
            if (*p != *t) return false;
            if (!*p) return true;
            ++p, ++t;
        }
    }
}

TEST(Wildcards, AgreesWithThePlainRulesAlsoBeyondTheDepthLimit) {
    std::mt19937 rng(99);
    auto pick = [&](const wchar_t* alphabet, int length) { return randomText(rng, alphabet, length); };
    int disagreements = 0, matches = 0, deep = 0;
    for (int i = 0; i < 6000; ++i) {
        // Long patterns of many '*' reach the depth limit; short ones stay in the pruned regime.
        bool many = i % 2 == 0;
        std::wstring pattern = pick(many ? L"ab**?<" : L"ab*?<", 1 + static_cast<int>(rng() % (many ? 30 : 9)));
        std::wstring text = pick(L"ab1", static_cast<int>(rng() % 14));
        uint32_t flags = (rng() % 2 ? STR_WILDCARD_DIGIT : 0) | STR_WILDCARD_PATTERN_LOWER | STR_WILDCARD_TEXT_LOWER;
        bool expected = reference(pattern.c_str(), text.c_str(), 0, (flags & STR_WILDCARD_DIGIT) != 0);
        bool ours = strMatchesWildcards(pattern.c_str(), text.c_str(), flags);
        matches += expected;
        deep += std::count(pattern.begin(), pattern.end(), L'*') > 8;
        if (ours != expected && ++disagreements < 10)
            ADD_FAILURE() << pattern << L" / " << text << L" flags " << flags << L": " << ours;
    }
    EXPECT_EQ(0, disagreements);
    EXPECT_GT(matches, 300);
    EXPECT_GT(deep, 300);
}

}  // namespace
