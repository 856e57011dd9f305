// CBigInt: sign and magnitude over rounded word buffers.
#include "integrity/bigint.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

namespace kdr::integrity {

using namespace words;

size_t roundupSize(size_t n) {
    static const unsigned char small[9] = {2, 2, 2, 4, 4, 8, 8, 8, 8};
    if (n <= 8) return small[n];
    if (n <= 16) return 16;
    if (n <= 32) return 32;
    if (n <= 64) return 64;
    // A saturating request: 2^30 words and more are refused.
    if (n >= (size_t(1) << 30)) throw std::bad_alloc();
    size_t r = 128;
    while (r < n) r <<= 1;
    return r;
}

namespace wordpool {
namespace {

// Given-back buffers of the common sizes (powers of two up to 256 words), already wiped, kept for
// the next take: one verification takes and gives dozens of short-lived buffers, and the system
// heap costs more than the arithmetic on the small ones.
constexpr size_t kClasses = 9;
constexpr size_t kDepth = 8;

class Cache {
public:
    constexpr Cache() = default;
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;
    ~Cache() {
        Lock lock(*this);
        m_closed = true;
        freeAll();
    }
    void trim() {
        Lock lock(*this);
        freeAll();
    }

    word* pop(size_t n) {
        const int c = sizeClass(n);
        if (c < 0) return nullptr;
        Lock lock(*this);
        return m_counts[c] ? m_blocks[c][--m_counts[c]] : nullptr;
    }
    // False when the buffer is not kept (the caller then frees it).
    bool push(word* p, size_t n) {
        const int c = sizeClass(n);
        if (c < 0) return false;
        Lock lock(*this);
        if (m_closed || m_counts[c] == kDepth) return false;
        m_blocks[c][m_counts[c]++] = p;
        return true;
    }

private:
    void freeAll() {
        for (size_t c = 0; c < kClasses; ++c)
            while (m_counts[c]) delete[] m_blocks[c][--m_counts[c]];
    }
    static int sizeClass(size_t n) {
        if (n == 0 || (n & (n - 1)) != 0 || n > (size_t(1) << (kClasses - 1))) return -1;
        int c = 0;
        while ((size_t(1) << c) < n) ++c;
        return c;
    }
    // Held for a few instructions only, so spinning is cheaper than a system lock.
    class Lock {
    public:
        explicit Lock(Cache& cache) : m_cache(cache) {
            while (m_cache.m_busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
        }
        ~Lock() { m_cache.m_busy.clear(std::memory_order_release); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        Cache& m_cache;
    };

    std::atomic_flag m_busy = ATOMIC_FLAG_INIT;
    bool m_closed = false;
    word* m_blocks[kClasses][kDepth] = {};
    size_t m_counts[kClasses] = {};
};

Cache g_cache;

}  // namespace

word* take(size_t n) {
    if (n >= (size_t(1) << 30)) throw std::bad_alloc();
    if (word* cached = g_cache.pop(n)) return cached;
    word* p = new word[n];
    setWords(p, 0, n);
    return p;
}
void give(word* p, size_t n) {
    if (!p) return;
    wipeWords(p, n);
    if (!g_cache.push(p, n)) delete[] p;
}
void trim() { g_cache.trim(); }
}  // namespace wordpool

WordBlock& WordBlock::operator=(WordBlock&& o) noexcept {
    if (this != &o) {
        wordpool::give(m_words, m_count);
        m_words = o.m_words;
        m_count = o.m_count;
        o.m_words = nullptr;
        o.m_count = 0;
    }
    return *this;
}

CBigInt::CBigInt(Uninitialized, size_t rounded) : m_count(rounded), m_words(wordpool::take(rounded)), m_sign(0) {}

CBigInt::CBigInt() : CBigInt(Uninitialized{}, 2) {}

CBigInt::CBigInt(word value, size_t minWords) : CBigInt(Uninitialized{}, roundupSize(minWords)) {
    m_words[0] = value;
}

CBigInt::CBigInt(const CBigInt& other)
    : CBigInt(Uninitialized{}, roundupSize(other.WordCount())) {
    copyWords(m_words, other.m_words, other.WordCount());
    m_sign = other.m_sign;
}

CBigInt::CBigInt(CBigInt&& other) noexcept : m_count(other.m_count), m_words(other.m_words), m_sign(other.m_sign) {
    other.m_count = 0;
    other.m_words = nullptr;
    other.m_sign = 0;
}

CBigInt& CBigInt::operator=(const CBigInt& other) {
    if (this == &other) return *this;
    size_t used = other.WordCount();
    size_t rounded = roundupSize(used);
    if (rounded != m_count) replaceBuffer(rounded);
    copyWords(m_words, other.m_words, used);
    setWords(m_words + used, 0, m_count - used);
    m_sign = other.m_sign;
    return *this;
}

CBigInt& CBigInt::operator=(CBigInt&& other) noexcept {
    if (this == &other) return *this;
    wordpool::give(m_words, m_count);
    m_count = other.m_count;
    m_words = other.m_words;
    m_sign = other.m_sign;
    other.m_count = 0;
    other.m_words = nullptr;
    other.m_sign = 0;
    return *this;
}

CBigInt::~CBigInt() { wordpool::give(m_words, m_count); }

void CBigInt::replaceBuffer(size_t rounded) {
    word* fresh = wordpool::take(rounded);
    wordpool::give(m_words, m_count);
    m_words = fresh;
    m_count = rounded;
}

void CBigInt::Resize(size_t n) {
    size_t rounded = roundupSize(n);
    if (rounded == m_count) return;
    word* fresh = wordpool::take(rounded);
    copyWords(fresh, m_words, m_count < rounded ? m_count : rounded);
    wordpool::give(m_words, m_count);
    m_words = fresh;
    m_count = rounded;
}

void CBigInt::Grow(size_t n) {
    if (n > m_count) Resize(n);
}

CBigInt CBigInt::FromBigEndian(const uint8_t* bytes, size_t length) {
    CBigInt r(Uninitialized{}, roundupSize((length + 3) / 4));
    for (size_t i = 0; i < length; ++i) {
        size_t bit = 8 * (length - 1 - i);
        r.m_words[bit / 32] |= static_cast<word>(bytes[i]) << (bit % 32);
    }
    return r;
}

CBigInt CBigInt::PowerOfTwo(size_t k) {
    CBigInt r(Uninitialized{}, roundupSize((k + 32) / 32));
    r.m_words[k / 32] = word(1) << (k % 32);
    return r;
}

namespace {
const CBigInt* g_zero;
const CBigInt* g_one;
std::once_flag g_zeroOnce, g_oneOnce;
}  // namespace

// Kept until the process ends.
const CBigInt& CBigInt::Zero() {
    std::call_once(g_zeroOnce, [] { g_zero = new CBigInt(); });
    return *g_zero;
}

const CBigInt& CBigInt::One() {
    std::call_once(g_oneOnce, [] { g_one = new CBigInt(1); });
    return *g_one;
}

size_t CBigInt::BitLength() const {
    size_t n = WordCount();
    if (n == 0) return 0;
    word top = m_words[n - 1];
    size_t bits = 0;
    while (top) {
        ++bits;
        top >>= 1;
    }
    return (n - 1) * 32 + bits;
}

size_t CBigInt::ByteLength() const { return (BitLength() + 7) / 8; }

bool CBigInt::GetBit(size_t i) const {
    if (i / 32 >= m_count) return false;
    return (m_words[i / 32] >> (i % 32)) & 1;
}

void CBigInt::ToBigEndian(uint8_t* out, size_t length) const {
    for (size_t i = 0; i < length; ++i) {
        size_t bit = 8 * (length - 1 - i);
        out[i] = bit / 32 < m_count ? static_cast<uint8_t>(m_words[bit / 32] >> (bit % 32)) : 0;
    }
}

int CBigInt::CompareMagnitude(const CBigInt& a, const CBigInt& b) {
    size_t na = a.WordCount(), nb = b.WordCount();
    if (na != nb) return na > nb ? 1 : -1;
    return compareWords(a.m_words, b.m_words, na);
}

int CBigInt::Compare(const CBigInt& other) const {
    bool negA = IsNegative() && !IsZero(), negB = other.IsNegative() && !other.IsZero();
    if (negA != negB) return negA ? -1 : 1;
    int c = CompareMagnitude(*this, other);
    return negA ? -c : c;
}

namespace {
// Significant words rounded up to even, the unit in which sums and differences are formed.
size_t evenWords(const CBigInt& a) {
    size_t n = a.WordCount();
    return n + (n & 1);
}
}  // namespace

void CBigInt::addMagnitudes(CBigInt& sum, const CBigInt& a, const CBigInt& b) {
    const CBigInt& longer = evenWords(a) >= evenWords(b) ? a : b;
    const CBigInt& shorter = &longer == &a ? b : a;
    size_t nl = evenWords(longer), ns = evenWords(shorter);
    CBigInt r(Uninitialized{}, roundupSize(nl));
    word carry = addWords(r.m_words, longer.m_words, shorter.m_words, ns);
    copyWords(r.m_words + ns, longer.m_words + ns, nl - ns);
    carry = incrementWords(r.m_words + ns, nl - ns, carry);
    if (carry) {
        // A final carry that leaves the buffer doubles the word count.
        if (nl == r.m_count) r.Resize(2 * nl);
        r.m_words[nl] = 1;
    }
    sum = static_cast<CBigInt&&>(r);
}

// |a| - |b| for |a| >= |b|.
void CBigInt::subtractMagnitudes(CBigInt& diff, const CBigInt& a, const CBigInt& b) {
    size_t na = evenWords(a), nb = evenWords(b);
    CBigInt r(Uninitialized{}, roundupSize(na));
    word borrow = subtractWords(r.m_words, a.m_words, b.m_words, nb);
    copyWords(r.m_words + nb, a.m_words + nb, na - nb);
    decrementWords(r.m_words + nb, na - nb, borrow);
    diff = static_cast<CBigInt&&>(r);
}

CBigInt CBigInt::operator+(const CBigInt& b) const {
    CBigInt r;
    if (IsNegative() == b.IsNegative()) {
        addMagnitudes(r, *this, b);
        r.m_sign = m_sign;
    } else if (CompareMagnitude(*this, b) >= 0) {
        subtractMagnitudes(r, *this, b);
        r.m_sign = m_sign;
    } else {
        subtractMagnitudes(r, b, *this);
        r.m_sign = b.m_sign;
    }
    r.normalizeSign();
    return r;
}

CBigInt CBigInt::operator-(const CBigInt& b) const { return *this + (-b); }

CBigInt CBigInt::operator-() const {
    CBigInt r(*this);
    r.m_sign = r.IsZero() ? 0 : 1 - m_sign;
    return r;
}

CBigInt CBigInt::AbsoluteValue() const {
    CBigInt r(*this);
    r.m_sign = 0;
    return r;
}

CBigInt& CBigInt::Decrement() { return *this = *this - One(); }

CBigInt CBigInt::operator*(const CBigInt& b) const {
    const CBigInt& a = *this;
    size_t sa = a.WordCount(), sb = b.WordCount();
    if (sa == 0 || sb == 0) return CBigInt();
    size_t na = roundupSize(sa), nb = roundupSize(sb);
    CBigInt r(Uninitialized{}, roundupSize(na + nb));
    const CBigInt& longer = na >= nb ? a : b;
    const CBigInt& shorter = na >= nb ? b : a;
    size_t nl = na >= nb ? na : nb, ns = na >= nb ? nb : na;
    if (shorter.WordCount() == 1) {
        word w = shorter.m_words[0];
        if (w == 1) {
            copyWords(r.m_words, longer.m_words, nl);
        } else {
            r.m_words[nl] = linearMultiply(r.m_words, longer.m_words, w, nl);
        }
    } else if (nl == ns) {
        WordBlock t(2 * nl);
        multiply(r.m_words, t.get(), a.m_words, b.m_words, nl);
    } else {
        WordBlock t(4 * ns + 2 * ns);
        asymmetricMultiply(r.m_words, t.get(), longer.m_words, nl, shorter.m_words, ns);
    }
    r.m_sign = a.m_sign != b.m_sign ? 1 : 0;
    r.normalizeSign();
    return r;
}

CBigInt CBigInt::operator<<(size_t bits) const {
    size_t n = WordCount();
    size_t shiftWords = bits / 32;
    CBigInt r(Uninitialized{}, roundupSize(n + shiftWords + 1));
    copyWords(r.m_words + shiftWords, m_words, n);
    shiftLeftBits(r.m_words + shiftWords, n + 1, bits % 32);
    r.m_sign = m_sign;
    r.normalizeSign();
    return r;
}

void CBigInt::positiveDivide(CBigInt& remainder, CBigInt& quotient, const CBigInt& a, const CBigInt& d) {
    // A zero divisor is not defined; it leaves |a| as the remainder instead of faulting.
    if (d.IsZero() || CompareMagnitude(a, d) < 0) {
        remainder = a.AbsoluteValue();
        quotient = CBigInt();
        return;
    }
    size_t na = evenWords(a), nb = evenWords(d);
    CBigInt r(Uninitialized{}, roundupSize(nb));
    CBigInt q(Uninitialized{}, roundupSize(na - nb + 2));
    WordBlock t(divideWorkspace(na, nb));
    divide(r.m_words, q.m_words, t.get(), a.m_words, na, d.m_words, nb);
    remainder = static_cast<CBigInt&&>(r);
    quotient = static_cast<CBigInt&&>(q);
}

void CBigInt::Divide(CBigInt& remainder, CBigInt& quotient, const CBigInt& a, const CBigInt& d) {
    CBigInt r, q;
    positiveDivide(r, q, a, d);
    if (a.IsNegative() && !a.IsZero()) {
        q.m_sign = 1;
        q.normalizeSign();
        if (!r.IsZero()) {
            q.Decrement();
            r = d.AbsoluteValue() - r;
        }
    }
    if (d.IsNegative() && !d.IsZero()) q = -q;
    remainder = static_cast<CBigInt&&>(r);
    quotient = static_cast<CBigInt&&>(q);
}

CBigInt CBigInt::operator/(const CBigInt& b) const {
    CBigInt r, q;
    Divide(r, q, *this, b);
    return q;
}

CBigInt CBigInt::operator%(const CBigInt& b) const {
    CBigInt r, q;
    Divide(r, q, *this, b);
    return r;
}

// Kaliski's almost inverse: a binary extended Euclid that yields a^-1 * 2^k mod m and k, followed
// by k halvings modulo m. Runs in place on one workspace, since it takes hundreds of steps.
namespace {

// Word loops of the almost-inverse written here, so that with a fixed small size (the size of a DSA
// q) they unroll in place instead of calling the general routines hundreds of times per inverse.
template <class Size>
inline void halveWords(word* x, Size n) {
    for (size_t i = 0; i + 1 < n; ++i) x[i] = (x[i] >> 1) | (x[i + 1] << 31);
    x[n - 1] >>= 1;
}
template <class Size>
inline void doubleWords(word* x, Size n) {
    for (size_t i = n - 1; i > 0; --i) x[i] = (x[i] << 1) | (x[i - 1] >> 31);
    x[0] <<= 1;
}
template <class Size>
inline void addInto(word* x, const word* y, Size n) {
    dword acc = 0;
    for (size_t i = 0; i < n; ++i) {
        acc += static_cast<dword>(x[i]) + y[i];
        x[i] = static_cast<word>(acc);
        acc >>= 32;
    }
}
template <class Size>
inline void subtractFrom(word* x, const word* y, Size n) {
    word borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        dword d = static_cast<dword>(x[i]) - y[i] - borrow;
        x[i] = static_cast<word>(d);
        borrow = static_cast<word>(d >> 32) & 1;
    }
}
template <class Size>
inline bool above(const word* x, const word* y, Size n) {
    for (size_t i = n; i-- > 0;)
        if (x[i] != y[i]) return x[i] > y[i];
    return false;
}
template <class Size>
inline bool allZero(const word* x, Size n) {
    word any = 0;
    for (size_t i = 0; i < n; ++i) any |= x[i];
    return any == 0;
}

// Kaliski's almost inverse over n words: u = m, v = a, r = 0, s = 1 on entry; returns k, with
// u the gcd and r the almost inverse.
template <class Size>
size_t almostInverse(word* u, word* v, word* r, word* s, Size n) {
    size_t k = 0;
    while (!allZero(v, n)) {
        if ((u[0] & 1) == 0) {
            halveWords(u, n);
            doubleWords(s, n);
        } else if ((v[0] & 1) == 0) {
            halveWords(v, n);
            doubleWords(r, n);
        } else if (above(u, v, n)) {
            subtractFrom(u, v, n);
            halveWords(u, n);
            addInto(r, s, n);
            doubleWords(s, n);
        } else {
            subtractFrom(v, u, n);
            halveWords(v, n);
            addInto(s, r, n);
            doubleWords(r, n);
        }
        ++k;
    }
    return k;
}

// x = x / 2^k mod m, one halving at a time (adding m when x is odd).
template <class Size>
void halveModulo(word* x, const word* m, size_t k, Size n) {
    for (size_t i = 0; i < k; ++i) {
        if (x[0] & 1) addInto(x, m, n);
        halveWords(x, n);
    }
}

}  // namespace

CBigInt CBigInt::inverseOddModulus(const CBigInt& m) const {
    const size_t n = evenWords(m) + 2;  // r and s stay below 2m
    WordBlock block(4 * n);
    word *u = block.get(), *v = u + n, *r = v + n, *s = r + n;
    copyWords(u, m.m_words, m.WordCount());
    copyWords(v, m_words, WordCount());
    s[0] = 1;
    constexpr std::integral_constant<size_t, 8> eight;
    const size_t k = n == 8 ? almostInverse(u, v, r, s, eight) : almostInverse(u, v, r, s, n);
    // u is the gcd: no inverse unless it is 1.
    if (u[0] != 1 || countWords(u, n) != 1) return CBigInt();
    word* mm = u;  // reuse: the modulus padded to n words
    setWords(mm, 0, n);
    copyWords(mm, m.m_words, m.WordCount());
    if (compareWords(r, mm, n) >= 0) subtractWords(r, r, mm, n);
    word* x = v;
    subtractWords(x, mm, r, n);
    if (compareWords(x, mm, n) == 0) return CBigInt();
    if (n == 8)
        halveModulo(x, mm, k, eight);
    else
        halveModulo(x, mm, k, n);
    CBigInt result(Uninitialized{}, roundupSize(m.WordCount()));
    copyWords(result.m_words, x, m.WordCount());
    return result;
}

CBigInt CBigInt::ModInverse(const CBigInt& m) const {
    // Not defined for a zero or negative modulus: answered with 0 rather than a fault.
    if (m.IsZero() || m.IsNegative()) return CBigInt();
    if (IsNegative() || *this >= m) return (*this % m).ModInverse(m);
    if (!m.IsEven()) return inverseOddModulus(m);
    if (m.IsZero() || IsEven()) return CBigInt();
    if (*this == One()) return CBigInt(1);
    CBigInt u = m.ModInverse(*this);
    if (u.IsZero()) return CBigInt();
    return (m * (*this - u) + One()) / *this;
}

}  // namespace kdr::integrity
