// Wildcard matching of names: '*', '?' and, on request, '<' for one digit.
#include "kdrbs/strutil.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <new>
#include <vector>

namespace {

constexpr unsigned kMaxDepth = STR_WILDCARD_DEPTH_LIMIT / STR_WILDCARD_DEPTH_UNIT;  // 8

bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// A working copy of a string: on the stack when short, else on the heap.
class WorkCopy {
public:
    bool make(const wchar_t* source, bool upper) {
        size_t n = wcslen(source);
        p_ = n < kInline ? inline_ : static_cast<wchar_t*>(malloc((n + 1) * sizeof(wchar_t)));
        if (!p_) return false;
        // ASCII letters are mapped here: the runtime maps A-Z and a-z the same way in every locale
        // (linguistic casing is never asked for), and calling it per name is the matcher's main cost.
        // From the first other character on, the runtime converts the rest.
        size_t i = 0;
        for (; i <= n && source[i] < 0x80; ++i) {
            wchar_t c = source[i];
            if (upper && c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - (L'a' - L'A'));
            if (!upper && c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + (L'a' - L'A'));
            p_[i] = c;
        }
        if (i <= n) {
            wmemcpy(p_ + i, source + i, n + 1 - i);
            if (upper)
                _wcsupr(p_ + i);
            else
                _wcslwr(p_ + i);
        }
        return true;
    }
    ~WorkCopy() {
        if (p_ && p_ != inline_) free(p_);
    }
    const wchar_t* get() const { return p_; }

private:
    static constexpr size_t kInline = 264;
    wchar_t inline_[kInline];
    wchar_t* p_ = nullptr;
};

// Failed attempts, one row of bits per '*' group: bit (k, t) says that matching the rest of the pattern
// from group k with the text scan starting at position t fails. Every call below the depth limit
// handles exactly one group and returns, so the depth and the pattern position at group k are fixed by
// k, which makes (k, t) a complete key. A scan that fails marks every start position it passed, so
// each position of each row is scanned once and many '*' on a long text stay polynomial.
class FailureMemo {
public:
    bool init(size_t rows, size_t textLength) {
        columns_ = textLength + 1;
        // Rows beyond a fixed budget are simply not remembered (correct, only slower).
        const size_t budgetBits = size_t(1) << 27;
        rows_ = rows < budgetBits / columns_ ? rows : budgetBits / columns_;
        size_t bytes = (rows_ * columns_ + 7) / 8;
        bits_ = bytes <= sizeof inline_ ? inline_ : static_cast<unsigned char*>(malloc(bytes));
        if (!bits_) return false;
        memset(bits_, 0, bytes);
        return true;
    }
    ~FailureMemo() {
        if (bits_ && bits_ != inline_) free(bits_);
    }
    bool failed(size_t row, size_t column) const {
        if (row >= rows_) return false;
        size_t bit = row * columns_ + column;
        return (bits_[bit / 8] >> (bit % 8)) & 1u;
    }
    void markRange(size_t row, size_t from, size_t to) {  // columns from..to inclusive
        if (row >= rows_) return;
        for (size_t c = from; c <= to && c < columns_; ++c) {
            size_t bit = row * columns_ + c;
            bits_[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
        }
    }

private:
    unsigned char inline_[512];
    unsigned char* bits_ = nullptr;
    size_t rows_ = 0, columns_ = 1;
};

// Walks pattern and text together. When the pattern's '*' groups cannot reach the depth limit, this is
// plain wildcard matching, and a nested call that got past its own '*' and still failed proves that no
// later occurrence can succeed (a '*' absorbs any prefix of a shorter suffix): that failure (kAbort)
// ends the whole match at once.
class Matcher {
public:
    enum Result { kMatch, kFail, kAbort };

    Matcher(const wchar_t* text, bool digits, bool prune, FailureMemo* memo)
        : text_(text), digits_(digits), prune_(prune), memo_(memo) {}

    // k is the index of the next '*' group the walk meets.
    Result walk(const wchar_t* p, const wchar_t* t, unsigned depth, size_t k) {
        // At the depth limit one walk takes the first occurrence of several groups in a row; when it
        // fails, every start position it passed fails with it.
        struct Span {
            size_t row, from, to;
        };
        std::vector<Span> taken;
        auto fail = [&]() {
            for (const Span& s : taken) memo_->markRange(s.row, s.from, s.to);
            return kFail;
        };
        for (;;) {
            wchar_t c = *p;
            if (c == L'?') {
                if (!*t) return fail();
                ++p, ++t;
            } else if (c == L'<' && digits_) {
                if (!isDigit(*t)) return fail();
                ++p, ++t;
            } else if (c == L'*') {
                // A '?' right after a '*' requires no character.
                while (*p == L'*' || *p == L'?') ++p;
                if (!*p) return kMatch;
                if (depth < kMaxDepth) return star(p, t, depth, k);
                // A remembered failure covers this start only, not the starts after it.
                if (memo_ && memo_->failed(k, column(t))) return fail();
                const wchar_t* occ = nextOccurrence(p, segmentLength(p), t);
                if (!occ) {
                    // No occurrence from here means none from any later start either.
                    if (memo_) memo_->markRange(k, column(t), column(t) + wcslen(t));
                    return fail();
                }
                if (memo_) taken.push_back({k, column(t), column(occ)});
                size_t n = segmentLength(p);
                p += n ? n : 1;
                t = occ + (n ? n : 1);
                ++k;
            } else {
                if (c != *t) return fail();
                if (!c) return kMatch;
                ++p, ++t;
            }
        }
    }

private:
    size_t column(const wchar_t* t) const { return static_cast<size_t>(t - text_); }

    size_t segmentLength(const wchar_t* p) const {
        if (digits_ && *p == L'<') return 0;
        size_t n = 0;
        while (p[n] && p[n] != L'*' && p[n] != L'?' && !(digits_ && p[n] == L'<')) ++n;
        return n;
    }

    // The next position at or after t where the segment at p can be taken, or null. A segment that
    // ends the pattern is taken only where it ends the text too.
    const wchar_t* nextOccurrence(const wchar_t* p, size_t n, const wchar_t* t) const {
        const bool last = !p[n ? n : 1];
        for (;;) {
            const wchar_t* occ;
            if (n) {
                occ = wcschr(t, *p);
                if (!occ) return nullptr;
                size_t i = 1;
                while (i < n && occ[i] == p[i]) ++i;  // stops at the text's NUL, which no literal equals
                if (i < n) {
                    t = occ + 1;
                    continue;
                }
            } else {
                occ = t;
                while (*occ && !isDigit(*occ)) ++occ;
                if (!*occ) return nullptr;
            }
            if (last && occ[n ? n : 1]) {
                t = occ + 1;
                continue;
            }
            return occ;
        }
    }

    // Tries every occurrence of the segment at p from text position t, matching the rest by a nested
    // call one level deeper.
    Result star(const wchar_t* p, const wchar_t* t, unsigned depth, size_t k) {
        const size_t n = segmentLength(p);
        const wchar_t* afterSegment = p + (n ? n : 1);
        const Result exhausted = prune_ ? kAbort : kFail;
        const wchar_t* start = t;
        for (;;) {
            if (memo_ && memo_->failed(k, column(t))) break;
            const wchar_t* occ = nextOccurrence(p, n, t);
            if (!occ) {
                t += wcslen(t);
                break;
            }
            const wchar_t* next = occ + (n ? n : 1);
            if (!*afterSegment) return kMatch;  // nextOccurrence made sure the text ends here too
            Result r = walk(afterSegment, next, depth + 1, k + 1);
            if (r != kFail) return r;
            t = occ + 1;
        }
        if (memo_) memo_->markRange(k, column(start), column(t));
        return exhausted;
    }

    const wchar_t* text_;
    bool digits_;
    bool prune_;
    FailureMemo* memo_;
};

unsigned starGroups(const wchar_t* p) {
    unsigned groups = 0;
    for (; *p; ++p)
        if (*p == L'*' && p[1] != L'*') ++groups;
    return groups;
}

}  // namespace

extern "C" bool KDR_CALL strMatchesWildcards(const wchar_t* pattern, const wchar_t* text, uint32_t flags) {
    if (!pattern || !text) return false;
    WorkCopy patternCopy, textCopy;
    if (!(flags & (STR_WILDCARD_PATTERN_LOWER | STR_WILDCARD_PATTERN_UPPER))) {
        bool upper = (flags & STR_WILDCARD_TEXT_UPPER) != 0;
        if (!patternCopy.make(pattern, upper)) return false;
        pattern = patternCopy.get();
        flags |= upper ? STR_WILDCARD_PATTERN_UPPER : STR_WILDCARD_PATTERN_LOWER;
    }
    uint32_t patternCase = (flags >> 2) & 0x3u;
    if ((flags & 0x3u) != patternCase) {
        bool upper = (flags & STR_WILDCARD_PATTERN_UPPER) != 0;
        if (!textCopy.make(text, upper)) return false;
        text = textCopy.get();
        flags = (flags & ~0x3u) | (upper ? STR_WILDCARD_TEXT_UPPER : STR_WILDCARD_TEXT_LOWER);
    }

    unsigned depth = (flags / STR_WILDCARD_DEPTH_UNIT) & 0xFu;
    if (depth > kMaxDepth) depth = kMaxDepth;
    const unsigned groups = starGroups(pattern);
    const bool prune = depth + groups <= kMaxDepth;
    FailureMemo memo;
    if (!prune && !memo.init(groups, wcslen(text))) return false;
    Matcher matcher(text, (flags & STR_WILDCARD_DIGIT) != 0, prune, prune ? nullptr : &memo);
    try {
        return matcher.walk(pattern, text, depth, 0) == Matcher::kMatch;
    } catch (const std::bad_alloc&) {
        return false;  // as for a working copy that cannot be made
    }
}
