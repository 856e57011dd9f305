/*
 * Finds sections and entries in an INI block by searching for single characters and comparing
 * names only where a line starts. The two entry points wrap the text in a Scanner for its unit
 * size; its find goes from header to header, then line by line through the matching section, and
 * reports a range of units instead of copying. classifyIniText stands apart and tells from the
 * leading bytes which units a raw block holds.
 */
#include "config/ini_reader.h"

#include <emmintrin.h>
#include <string.h>

namespace kdr::config {

namespace {

template <class U>
uint32_t findEitherPlain(const U* t, uint32_t from, uint32_t n, U a, U b) {
    for (uint32_t i = from; i < n; ++i)
        if (t[i] == a || t[i] == b) return i;
    return n;
}

// First index in [from, n) holding a or b, else n. The SSE2 forms read 16 bytes at a time, never
// beyond n; they are chosen at run time because the build targets processors without SSE2.
template <class U>
__attribute__((target("sse2"))) uint32_t findEitherSse2(const U* t, uint32_t from, uint32_t n, U a, U b) {
    constexpr uint32_t lanes = 16 / sizeof(U);
    __m128i va, vb;
    if constexpr (sizeof(U) == 1) {
        va = _mm_set1_epi8(static_cast<char>(a));
        vb = _mm_set1_epi8(static_cast<char>(b));
    } else {
        va = _mm_set1_epi16(static_cast<short>(a));
        vb = _mm_set1_epi16(static_cast<short>(b));
    }
    uint32_t i = from;
    // Needs i <= n, as the unsigned difference would wrap otherwise; callers keep from <= n.
    // Comparing the difference also avoids an overflow of i + lanes near the top of the range.
    while (n - i >= lanes) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        __m128i hit;
        if constexpr (sizeof(U) == 1)
            hit = _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb));
        else
            hit = _mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb));
        // The mask has one bit per byte, so a 16-bit unit sets two: a hit in unit 3 sets bits 6
        // and 7, the lowest is 6, and 6 / 2 gives 3.
        if (int mask = _mm_movemask_epi8(hit))
            return i + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(mask))) / sizeof(U);
        i += lanes;
    }
    // Fewer than lanes units remain; a full load here would read beyond n.
    return findEitherPlain(t, i, n, a, b);
}

bool haveSse2() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse2") != 0;
    }();
    return have;
}

template <class U>
uint32_t findEither(const U* t, uint32_t from, uint32_t n, U a, U b) {
    return haveSse2() ? findEitherSse2(t, from, n, a, b) : findEitherPlain(t, from, n, a, b);
}

// The text in its own units, with the name comparison of its kind.
template <class C, class U>
struct Scanner {
    const C* text;
    const U* units;
    uint32_t n;
    int (*compare)(const C*, const C*, size_t);

    bool lineEndAt(uint32_t i) const { return units[i] == U('\r') || units[i] == U('\n'); }
    uint32_t lineEnd(uint32_t from) const { return findEither<U>(units, from, n, U('\r'), U('\n')); }
    uint32_t skipLineEnds(uint32_t i) const {
        while (i < n && lineEndAt(i)) ++i;
        return i;
    }
    // The next '[' that starts a line, at or after from; n when there is none.
    uint32_t nextHeader(uint32_t from) const {
        for (uint32_t i = from;; ++i) {
            // The search takes two characters, so '[' is passed twice. A '[' inside a line, as in
            // "a=[b]", is passed over by the test below.
            i = findEither<U>(units, i, n, U('['), U('['));
            if (i == n || i == 0 || lineEndAt(i - 1)) return i;
        }
    }
    // name followed directly by terminator at i, both before end; the cheap exact test of the
    // terminator comes first.
    bool nameAt(uint32_t i, uint32_t end, const C* name, size_t length, U terminator) const {
        // The length test must come first: it keeps the terminator's index below end and also
        // fails when i equals end.
        return end - i > length && units[i + length] == terminator && compare(text + i, name, length) == 0;
    }

    uint32_t find(const C* section, size_t sectionLength, const C* key, size_t keyLength, IniRange& found) const {
        if (!section) {
            found = {0, n};
            return 0;
        }
        uint32_t header = 0, headerEnd = 0;
        for (uint32_t from = 0;; from = header + 1) {
            header = nextHeader(from);
            if (header == n) return kIniSectionMissing;
            if (!nameAt(header + 1, n, section, sectionLength, U(']'))) continue;
            // A name that holds a line end matches no header line (nor, below, any entry line).
            headerEnd = lineEnd(header);
            // For "[Main]" the line spans 6 units, more than 4 + 1, so the ']' lies on the
            // header's own line. Text after the ']' is ignored.
            if (headerEnd - header > sectionLength + 1) break;
        }
        uint32_t body = skipLineEnds(headerEnd);
        // A null key asks for the body, an empty one for a line starting with '='. The body runs
        // up to the next header, line ends included, and has length 0 when that header follows at
        // once.
        if (!key) {
            found = {body, nextHeader(body) - body};
            return 0;
        }
        for (uint32_t line = body; line < n && units[line] != U('[');) {
            uint32_t end = lineEnd(line);
            if (nameAt(line, end, key, keyLength, U('='))) {
                // In "[A]\r\nkey=12\r\n" the entry starts at 5 and ends at 11, so the value starts
                // at 5 + 3 + 1 = 9 with length 2. Nothing is trimmed: blanks after '=' belong to
                // the value, and "key =12" does not match "key".
                uint32_t value = line + static_cast<uint32_t>(keyLength) + 1;
                found = {value, end - value};
                return 0;
            }
            line = skipLineEnds(end);
        }
        return kIniKeyMissing;
    }
};

}  // namespace

IniText classifyIniText(const void* block, uint32_t size) {
    const auto* b = static_cast<const uint8_t*>(block);
    if (size >= 2 && b[0] == 0xFF && b[1] == 0xFE) return {IniEncoding::utf16, b + 2, (size - 2) / 2};
    if (size >= 2 && b[0] == 0xFE && b[1] == 0xFF) return {IniEncoding::utf16BigEndian, b + 2, (size - 2) / 2};
    if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return {IniEncoding::utf8, b + 3, size - 3};
    if (size >= 8) {
        // Without a mark, four units with one zero byte each decide: "[Mai" as 5B 00 4D 00 61 00
        // 69 00 has its zeros at the odd offsets, hence little-endian. Shorter or mixed blocks
        // count as narrow.
        bool oddZero = !b[1] && !b[3] && !b[5] && !b[7], evenSet = b[0] && b[2] && b[4] && b[6];
        bool evenZero = !b[0] && !b[2] && !b[4] && !b[6], oddSet = b[1] && b[3] && b[5] && b[7];
        if (oddZero && evenSet) return {IniEncoding::utf16, b, size / 2};
        if (evenZero && oddSet) return {IniEncoding::utf16BigEndian, b, size / 2};
    }
    return {IniEncoding::narrow, b, size};
}

uint32_t findInNarrowText(const char* text, uint32_t length, const char* section, const char* key, IniRange& found) {
    Scanner<char, uint8_t> s{text, reinterpret_cast<const uint8_t*>(text), length, _strnicmp};
    return s.find(section, section ? strlen(section) : 0, key, key ? strlen(key) : 0, found);
}

uint32_t findInWideText(const wchar_t* text, uint32_t length, const wchar_t* section, const wchar_t* key,
                        IniRange& found) {
    Scanner<wchar_t, uint16_t> s{text, reinterpret_cast<const uint16_t*>(text), length, _wcsnicmp};
    return s.find(section, section ? wcslen(section) : 0, key, key ? wcslen(key) : 0, found);
}

}  // namespace kdr::config
