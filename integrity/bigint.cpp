// CBigInt: sign and magnitude over rounded word buffers.
#include "integrity/bigint.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

namespace kdr::integrity {

using namespace bignum::words;

namespace wordpool {
namespace {

// Buffers start on a cache line: the vector products load 32 bytes at a time, and a load that
// spans two lines costs two. The heap's own block is kept in the word before the buffer.
constexpr uintptr_t kLineBytes = 64;
constexpr size_t kLinkWords = (sizeof(word*) + sizeof(word) - 1) / sizeof(word);

word* allocateWords(size_t n) {
    word* raw = new word[n + kLinkWords + kLineBytes / sizeof(word)];
    const uintptr_t start = (reinterpret_cast<uintptr_t>(raw + kLinkWords) + kLineBytes - 1) & ~(kLineBytes - 1);
    word* p = reinterpret_cast<word*>(start);
    reinterpret_cast<word**>(p)[-1] = raw;
    return p;
}

void freeWords(word* p) { delete[] reinterpret_cast<word**>(p)[-1]; }

// Given-back buffers of the common sizes (powers of two up to 256 words), already wiped, kept for
// the next take (and a few large ones, below): one verification takes and gives dozens of short-lived buffers, and the system
// heap costs more than the arithmetic on the small ones.
constexpr size_t kClasses = 9;
constexpr size_t kDepth = 32;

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
        if (c < 0) return n > kLargeFrom ? popLarge(n) : nullptr;
        Lock lock(*this);
        return m_counts[c] ? m_blocks[c][--m_counts[c]] : nullptr;
    }
    // False when the buffer is not kept (the caller then frees it).
    bool push(word* p, size_t n) {
        const int c = sizeClass(n);
        if (c < 0) return n > kLargeFrom && pushLarge(p, n);
        Lock lock(*this);
        if (m_closed || m_counts[c] == kDepth) return false;
        m_blocks[c][m_counts[c]++] = p;
        return true;
    }

private:
    // A few large buffers of any size, taken again by the exact size: the workspace of a Montgomery
    // ring is one, and zeroing a fresh one costs more than the ring's other preparations.
    static constexpr size_t kLargeFrom = size_t(1) << (kClasses - 1);
    static constexpr size_t kLargeSlots = 4;
    word* popLarge(size_t n) {
        Lock lock(*this);
        for (size_t i = 0; i < kLargeSlots; ++i)
            if (m_large[i] && m_largeSizes[i] == n) {
                word* p = m_large[i];
                m_large[i] = nullptr;
                return p;
            }
        return nullptr;
    }
    bool pushLarge(word* p, size_t n) {
        Lock lock(*this);
        if (m_closed) return false;
        for (size_t i = 0; i < kLargeSlots; ++i)
            if (!m_large[i]) {
                m_large[i] = p;
                m_largeSizes[i] = n;
                return true;
            }
        return false;
    }
    void freeAll() {
        for (size_t c = 0; c < kClasses; ++c)
            while (m_counts[c]) freeWords(m_blocks[c][--m_counts[c]]);
        for (size_t i = 0; i < kLargeSlots; ++i) {
            if (m_large[i]) freeWords(m_large[i]);
            m_large[i] = nullptr;
        }
    }
    static int sizeClass(size_t n) {
        if (n == 0 || (n & (n - 1)) != 0 || n > (size_t(1) << (kClasses - 1))) return -1;
        return __builtin_ctz(static_cast<unsigned>(n));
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
    word* m_large[kLargeSlots] = {};
    size_t m_largeSizes[kLargeSlots] = {};
};

Cache g_cache;

}  // namespace

word* take(size_t n) {
    if (n >= (size_t(1) << 30)) throw std::bad_alloc();
    if (word* cached = g_cache.pop(n)) return cached;
    word* p = allocateWords(n);
    setWords(p, 0, n);
    return p;
}
void give(word* p, size_t n) {
    if (!p) return;
    wipeWords(p, n);
    if (!g_cache.push(p, n)) freeWords(p);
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
    // Whole words from the end, then the bytes of a short top word.
    size_t i = 0;
    for (const uint8_t* p = bytes + length; p - bytes >= 4; p -= 4, ++i)
        r.m_words[i] = static_cast<word>(p[-4]) << 24 | static_cast<word>(p[-3]) << 16 |
                       static_cast<word>(p[-2]) << 8 | p[-1];
    for (size_t k = 0; k < length % 4; ++k) r.m_words[i] = r.m_words[i] << 8 | bytes[k];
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
        WordBlock t(roundupSize(4 * ns + 2 * ns));  // a rounded size is kept for reuse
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

// The remainder (and the quotient when asked for) of the na words at a by the nb words at b, both
// even, na >= nb, b's top word pair not zero. The quotient words not asked for go to the workspace.
void CBigInt::divideWords(CBigInt& remainder, CBigInt* quotient, const word* a, size_t na, const word* b, size_t nb) {
    CBigInt r(Uninitialized{}, roundupSize(nb));
    const size_t nq = na - nb + 2;
    if (quotient) {
        CBigInt q(Uninitialized{}, roundupSize(nq));
        WordBlock t(roundupSize(divideWorkspace(na, nb)));
        divide(r.m_words, q.m_words, t.get(), a, na, b, nb);
        *quotient = static_cast<CBigInt&&>(q);
    } else {
        WordBlock t(roundupSize(nq + divideWorkspace(na, nb)));
        divide(r.m_words, t.get(), t.get() + nq, a, na, b, nb);
    }
    remainder = static_cast<CBigInt&&>(r);
}

void CBigInt::positiveDivide(CBigInt& remainder, CBigInt* quotient, const CBigInt& a, const CBigInt& d) {
    // A zero divisor is not defined; it leaves |a| as the remainder instead of faulting.
    if (d.IsZero() || CompareMagnitude(a, d) < 0) {
        remainder = a.AbsoluteValue();
        if (quotient) *quotient = CBigInt();
        return;
    }
    divideWords(remainder, quotient, a.m_words, evenWords(a), d.m_words, evenWords(d));
}

void CBigInt::Divide(CBigInt& remainder, CBigInt& quotient, const CBigInt& a, const CBigInt& d) {
    CBigInt r(Empty{}), q(Empty{});
    positiveDivide(r, &q, a, d);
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
    CBigInt r(Empty{}), q(Empty{});
    Divide(r, q, *this, b);
    return q;
}

CBigInt CBigInt::operator%(const CBigInt& b) const {
    CBigInt r(Empty{});
    if (!IsNegative()) {
        // The remainder of a non-negative value does not depend on the divisor's sign.
        positiveDivide(r, nullptr, *this, b);
        return r;
    }
    CBigInt q(Empty{});
    Divide(r, q, *this, b);
    return r;
}

CBigInt CBigInt::ShiftedRemainder(const CBigInt& x, size_t shiftWords, const CBigInt& m) {
    const size_t nx = evenWords(x), nm = evenWords(m);
    const size_t na = shiftWords + (shiftWords & 1) + nx;  // the division takes even word counts
    if (x.IsNegative() || nx == 0 || nm == 0 || na < nm) return (x << (32 * shiftWords)) % m;
    // The shifted value exists only as the division's input.
    WordBlock a(roundupSize(na));
    copyWords(a.get() + shiftWords, x.m_words, x.WordCount());
    CBigInt r(Empty{});
    divideWords(r, nullptr, a.get(), na, m.m_words, nm);
    return r;
}

// Kaliski's almost inverse: a binary extended Euclid that yields a^-1 * 2^k mod m and k, followed
// by k halvings modulo m. Runs in place on word arrays, since it takes hundreds of steps.
namespace {

// Word loops of the almost-inverse written here, so that with a fixed small size (the size of a DSA
// q) they unroll in place instead of calling the general routines hundreds of times per inverse.
// Size is size_t or a std::integral_constant.

// Trailing zero bits of a non-zero x.
template <class Size>
inline unsigned trailingZeros(const word* x, Size n) {
    for (size_t i = 0; i < n; ++i)
        if (x[i]) return static_cast<unsigned>(32 * i) + static_cast<unsigned>(__builtin_ctz(x[i]));
    return static_cast<unsigned>(32 * n);
}
// x >>= t over n words.
template <class Size>
inline void shiftDown(word* x, Size n, unsigned t) {
    const size_t whole = t / 32;
    const unsigned bits = t % 32;
    if (whole) {
        for (size_t i = 0; i < n; ++i) x[i] = i + whole < n ? x[i + whole] : 0;
    }
    if (bits) {
        for (size_t i = 0; i + 1 < n; ++i) x[i] = (x[i] >> bits) | (x[i + 1] << (32 - bits));
        x[n - 1] >>= bits;
    }
}
// x <<= t over n words (the value stays within them).
template <class Size>
inline void shiftUp(word* x, Size n, unsigned t) {
    const size_t whole = t / 32;
    const unsigned bits = t % 32;
    if (whole) {
        for (size_t i = n; i-- > 0;) x[i] = i >= whole ? x[i - whole] : 0;
    }
    if (bits) {
        for (size_t i = n - 1; i > 0; --i) x[i] = (x[i] << bits) | (x[i - 1] >> (32 - bits));
        x[0] <<= bits;
    }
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

// x = (x - y) / 2^t for x >= y, where t is the number of halvings the difference takes until it is
// odd (1 for a zero difference, which ends the search); returns t. Both steps in one pass when the
// difference's low word is not zero, which is all but always.
template <class Size>
inline unsigned subtractAndHalve(word* x, const word* y, Size n) {
    const word low = x[0] - y[0];
    if (low == 0) {
        subtractFrom(x, y, n);
        const unsigned t = allZero(x, n) ? 1 : trailingZeros(x, n);
        shiftDown(x, n, t);
        return t;
    }
    const unsigned t = static_cast<unsigned>(__builtin_ctz(low));
    word borrow = x[0] < y[0] ? 1 : 0;
    word previous = low;
    for (size_t i = 1; i < n; ++i) {
        const dword d = static_cast<dword>(x[i]) - y[i] - borrow;
        const word current = static_cast<word>(d);
        borrow = static_cast<word>(d >> 32) & 1;
        x[i - 1] = (previous >> t) | (current << (32 - t));
        previous = current;
    }
    x[n - 1] = previous >> t;
    return t;
}

// x += y, then y = y * 2^t for t >= 1 (the values stay within their n words).
template <class Size>
inline void addAndDouble(word* x, word* y, Size n, unsigned t) {
    if (t >= 32) {
        addInto(x, y, n);
        shiftUp(y, n, t);
        return;
    }
    dword acc = 0;
    word previous = 0;
    for (size_t i = 0; i < n; ++i) {
        const word current = y[i];
        acc += static_cast<dword>(x[i]) + current;
        x[i] = static_cast<word>(acc);
        acc >>= 32;
        y[i] = (current << t) | (previous >> (32 - t));
        previous = current;
    }
}

#if defined(__i386__) && defined(__GNUC__)
// The same two steps for the five and six words of a 160-bit q, written out: the compiler runs out
// of registers on them and spills every word, and these run a hundred times per inverse.
using Five = std::integral_constant<size_t, 5>;
using Six = std::integral_constant<size_t, 6>;

inline unsigned subtractAndHalve(word* x, const word* y, Five n) {
    asm volatile(
        "movl (%[y]), %%eax\n\tsubl %%eax, (%[x])\n\t"
        ".irp off, 4, 8, 12, 16\n\t"
        "movl \\off(%[y]), %%eax\n\tsbbl %%eax, \\off(%[x])\n\t"
        ".endr"
        :
        : [x] "r"(x), [y] "r"(y)
        : "eax", "cc", "memory");
    if (x[0] == 0) {
        const unsigned t = allZero(x, n) ? 1 : trailingZeros(x, n);
        shiftDown(x, n, t);
        return t;
    }
    const unsigned t = static_cast<unsigned>(__builtin_ctz(x[0]));
    asm volatile(
        "movl (%[x]), %%eax\n\t"
        "movl 4(%[x]), %%edx\n\tshrdl %%cl, %%edx, %%eax\n\tmovl %%eax, (%[x])\n\t"
        "movl 8(%[x]), %%eax\n\tshrdl %%cl, %%eax, %%edx\n\tmovl %%edx, 4(%[x])\n\t"
        "movl 12(%[x]), %%edx\n\tshrdl %%cl, %%edx, %%eax\n\tmovl %%eax, 8(%[x])\n\t"
        "movl 16(%[x]), %%eax\n\tshrdl %%cl, %%eax, %%edx\n\tmovl %%edx, 12(%[x])\n\t"
        "shrl %%cl, %%eax\n\tmovl %%eax, 16(%[x])"
        :
        : [x] "r"(x), "c"(t)
        : "eax", "edx", "cc", "memory");
    return t;
}

inline void addAndDouble(word* x, word* y, Six n, unsigned t) {
    if (t >= 32) {
        addInto(x, y, n);
        shiftUp(y, n, t);
        return;
    }
    asm volatile(
        "movl (%[y]), %%eax\n\taddl %%eax, (%[x])\n\t"
        ".irp off, 4, 8, 12, 16, 20\n\t"
        "movl \\off(%[y]), %%eax\n\tadcl %%eax, \\off(%[x])\n\t"
        ".endr\n\t"
        "movl 20(%[y]), %%eax\n\t"
        "movl 16(%[y]), %%edx\n\tshldl %%cl, %%edx, %%eax\n\tmovl %%eax, 20(%[y])\n\t"
        "movl 12(%[y]), %%eax\n\tshldl %%cl, %%eax, %%edx\n\tmovl %%edx, 16(%[y])\n\t"
        "movl 8(%[y]), %%edx\n\tshldl %%cl, %%edx, %%eax\n\tmovl %%eax, 12(%[y])\n\t"
        "movl 4(%[y]), %%eax\n\tshldl %%cl, %%eax, %%edx\n\tmovl %%edx, 8(%[y])\n\t"
        "movl (%[y]), %%edx\n\tshldl %%cl, %%edx, %%eax\n\tmovl %%eax, 4(%[y])\n\t"
        "shll %%cl, %%edx\n\tmovl %%edx, (%[y])"
        :
        : [x] "r"(x), [y] "r"(y), "c"(t)
        : "eax", "edx", "cc", "memory");
}
#endif

// Kaliski's almost inverse: u = m (odd), v = a over n words, r = 0, s = 1 over n + 1 words on
// entry; returns k, with u the gcd and r the almost inverse. Each round takes the steps of the
// algorithm up to the next subtraction at once: the subtraction of the smaller of the two odd values
// from the larger and the halvings of the difference, the other one of r and s doubling with each.
// The two cases are one with (u, r) and (v, s) exchanged, so one body serves both.
template <class Size, class Wider>
size_t almostInverse(word* u, word* v, word* r, word* s, Size n, Wider n1) {
    size_t k = 0;
    // Only a may be even: its halvings double r.
    if (!allZero(v, n) && (v[0] & 1) == 0) {
        const unsigned t = trailingZeros(v, n);
        shiftDown(v, n, t);
        shiftUp(r, n1, t);
        k += t;
    }
    while (!allZero(v, n)) {
        const bool uLarger = above(u, v, n);  // u = v takes the v branch and ends the search
        word* x = uLarger ? u : v;
        const word* y = uLarger ? v : u;
        word* grown = uLarger ? r : s;
        word* doubled = uLarger ? s : r;
        const unsigned t = subtractAndHalve(x, y, n);
        addAndDouble(grown, doubled, n1, t);
        k += t;
    }
    return k;
}

// x = x / 2^k mod m for x < m (m odd, n words, x with a spare top word), by the k halvings of the
// algorithm (add m when x is odd, shift right), a word of them at a time: the 32 decisions of a
// word are the bits of t = x (-m^-1) mod 2^32, which makes x + t m divisible by 2^32.
template <class Size>
void halveModulo(word* x, const word* m, size_t k, Size n) {
    word inverse = m[0];  // m is its own inverse modulo 8; each step doubles the bits
    for (int i = 0; i < 4; ++i) inverse *= 2 - m[0] * inverse;
    const word negInverse = 0 - inverse;
    x[n] = 0;
    while (k) {
        const unsigned step = k < 32 ? static_cast<unsigned>(k) : 32;
        word t = x[0] * negInverse;
        if (step < 32) t &= (word(1) << step) - 1;
        dword acc = 0;
        for (size_t i = 0; i < n; ++i) {
            acc += static_cast<dword>(t) * m[i] + x[i];
            x[i] = static_cast<word>(acc);
            acc >>= 32;
        }
        x[n] = static_cast<word>(acc);
        shiftDown(x, n + 1, step);
        k -= step;
    }
}

// The inverse of a (below m, na words) modulo an odd m of n words into result[n], or false when
// there is none; w is a workspace of 4n + 2 words.
template <class Size, class Wider>
bool inverseOdd(word* result, word* w, const word* a, size_t na, const word* m, Size n, Wider n1) {
    word *u = w, *v = u + n, *r = v + n, *s = r + n1;
    copyWords(u, m, n);
    copyWords(v, a, na);
    setWords(v + na, 0, n - na);
    setWords(r, 0, n1);
    setWords(s, 0, n1);
    s[0] = 1;
    const size_t k = almostInverse(u, v, r, s, n, n1);
    // u is the gcd: no inverse unless it is 1.
    if (u[0] != 1 || countWords(u, n) != 1) return false;
    // r < 2m: bring it below m (the low n words suffice then), and x = m - r, which is m when r is 0
    // and there is no inverse.
    if (r[n] || compareWords(r, m, n) >= 0) subtractFrom(r, m, n);
    word* x = s;  // n + 1 words
    subtractWords(x, m, r, n);
    if (compareWords(x, m, n) == 0) return false;
    halveModulo(x, m, k, n);
    copyWords(result, x, n);
    return true;
}

}  // namespace

CBigInt CBigInt::inverseOddModulus(const CBigInt& m) const {
    const size_t n = m.WordCount();
    CBigInt result(Uninitialized{}, roundupSize(n));
    bool found;
    if (n == 5) {  // a 160-bit q
        constexpr std::integral_constant<size_t, 5> five;
        constexpr std::integral_constant<size_t, 6> six;  // r and s: one word more
        word w[4 * 5 + 2];
        found = inverseOdd(result.m_words, w, m_words, WordCount(), m.m_words, five, six);
        wipeWords(w, sizeof w / sizeof w[0]);
    } else {
        WordBlock block(roundupSize(4 * n + 2));
        found = inverseOdd(result.m_words, block.get(), m_words, WordCount(), m.m_words, n, n + 1);
    }
    if (!found) return CBigInt();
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
