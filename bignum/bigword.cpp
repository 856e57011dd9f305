// Word-level arithmetic: carries, column-wise base products, Karatsuba recursions, the half products
// of Montgomery reduction and schoolbook division with two-word quotient digits.
#include "bignum/bigword.h"

#include <new>

#include "bignum/bigword_kernel.h"

namespace kdr::bignum::words {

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

size_t countWords(const word* a, size_t n) {
    while (n && a[n - 1] == 0) --n;
    return n;
}

int compareWords(const word* a, const word* b, size_t n) {
    while (n--) {
        if (a[n] != b[n]) return a[n] > b[n] ? 1 : -1;
    }
    return 0;
}

#if defined(__i386__) && defined(__GNUC__)
// Carry chains in assembly: the loop counter uses dec, which leaves the carry flag alone. Four words
// per round when n allows it, since the Karatsuba steps spend much of their time in these loops.
#define KDR_CARRY_LOOP(op)                                                                   \
    if (n == 0) return 0;                                                                    \
    word carry;                                                                              \
    if ((n & 3) == 0) {                                                                      \
        size_t rounds = n / 4;                                                               \
        asm volatile(                                                                        \
            "clc\n"                                                                          \
            "1:\n\t"                                                                         \
            "movl (%[a]), %%eax\n\t" op " (%[b]), %%eax\n\tmovl %%eax, (%[r])\n\t"          \
            "movl 4(%[a]), %%eax\n\t" op " 4(%[b]), %%eax\n\tmovl %%eax, 4(%[r])\n\t"       \
            "movl 8(%[a]), %%eax\n\t" op " 8(%[b]), %%eax\n\tmovl %%eax, 8(%[r])\n\t"       \
            "movl 12(%[a]), %%eax\n\t" op " 12(%[b]), %%eax\n\tmovl %%eax, 12(%[r])\n\t"    \
            "leal 16(%[a]), %[a]\n\tleal 16(%[b]), %[b]\n\tleal 16(%[r]), %[r]\n\t"         \
            "decl %[n]\n\tjnz 1b\n\t"                                                        \
            "sbbl %%eax, %%eax\n\tnegl %%eax"                                                 \
            : "=&a"(carry), [a] "+r"(a), [b] "+r"(b), [r] "+r"(r), [n] "+r"(rounds)           \
            :                                                                                \
            : "cc", "memory");                                                               \
        return carry;                                                                        \
    }                                                                                        \
    asm volatile(                                                                            \
        "clc\n"                                                                              \
        "1:\n\t"                                                                             \
        "movl (%[a]), %%eax\n\t" op " (%[b]), %%eax\n\t"                                     \
        "movl %%eax, (%[r])\n\t"                                                             \
        "leal 4(%[a]), %[a]\n\tleal 4(%[b]), %[b]\n\tleal 4(%[r]), %[r]\n\t"                 \
        "decl %[n]\n\tjnz 1b\n\t"                                                            \
        "sbbl %%eax, %%eax\n\tnegl %%eax"                                                     \
        : "=&a"(carry), [a] "+r"(a), [b] "+r"(b), [r] "+r"(r), [n] "+r"(n)                    \
        :                                                                                    \
        : "cc", "memory");                                                                   \
    return carry;

word addWords(word* r, const word* a, const word* b, size_t n) { KDR_CARRY_LOOP("adcl") }
word subtractWords(word* r, const word* a, const word* b, size_t n) { KDR_CARRY_LOOP("sbbl") }
#undef KDR_CARRY_LOOP
#else
word addWords(word* r, const word* a, const word* b, size_t n) {
    dword acc = 0;
    for (size_t i = 0; i < n; ++i) {
        acc += static_cast<dword>(a[i]) + b[i];
        r[i] = static_cast<word>(acc);
        acc >>= 32;
    }
    return static_cast<word>(acc);
}

word subtractWords(word* r, const word* a, const word* b, size_t n) {
    word borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        dword d = static_cast<dword>(a[i]) - b[i] - borrow;
        r[i] = static_cast<word>(d);
        borrow = static_cast<word>(d >> 32) & 1;
    }
    return borrow;
}

#endif

word incrementWords(word* a, size_t n, word value) {
    for (size_t i = 0; i < n && value; ++i) {
        word old = a[i];
        a[i] = old + value;
        value = a[i] < old ? 1 : 0;
    }
    return value;
}

word decrementWords(word* a, size_t n, word value) {
    for (size_t i = 0; i < n && value; ++i) {
        word old = a[i];
        a[i] = old - value;
        value = a[i] > old ? 1 : 0;
    }
    return value;
}

word linearMultiply(word* r, const word* a, word b, size_t n) {
    dword acc = 0;
    for (size_t i = 0; i < n; ++i) {
        acc += static_cast<dword>(a[i]) * b;
        r[i] = static_cast<word>(acc);
        acc >>= 32;
    }
    return static_cast<word>(acc);
}

word shiftLeftBits(word* a, size_t n, unsigned bits) {
    if (bits == 0) return 0;
    word carry = 0;
    for (size_t i = 0; i < n; ++i) {
        word w = a[i];
        a[i] = (w << bits) | carry;
        carry = w >> (kWordBits - bits);
    }
    return carry;
}

word shiftRightBits(word* a, size_t n, unsigned bits) {
    if (bits == 0) return 0;
    word carry = 0;
    while (n--) {
        word w = a[n];
        a[n] = (w >> bits) | carry;
        carry = w << (kWordBits - bits);
    }
    return carry;
}

namespace {

// A three-word column accumulator for product scanning. The add-with-carry chain is written out for
// x86, where the compiler's own carry handling costs several times the multiplication.
struct Column {
    word c0 = 0, c1 = 0, c2 = 0;

    inline void add(dword p) {
#if defined(__i386__) && defined(__GNUC__)
        asm("addl %3, %0\n\tadcl %4, %1\n\tadcl $0, %2"
            : "+r"(c0), "+r"(c1), "+r"(c2)
            : "r"(static_cast<word>(p)), "r"(static_cast<word>(p >> 32))
            : "cc");
#else
        dword low = (static_cast<dword>(c1) << 32 | c0) + p;
        c2 += low < p;
        c0 = static_cast<word>(low);
        c1 = static_cast<word>(low >> 32);
#endif
    }
    // Adds twice the two-word value (hi, lo) and the carry word.
    inline void addTwice(const Column& x) {
        add(static_cast<dword>(x.c1) << 32 | x.c0);
        add(static_cast<dword>(x.c1) << 32 | x.c0);
        c2 += 2 * x.c2;
    }
    inline word take() {
        word w = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
        return w;
    }
};

template <size_t N>
__attribute__((always_inline)) inline void combaMultiply(word* r, const word* a, const word* b) {
    Column c;
#pragma GCC unroll 16
    for (size_t k = 0; k < 2 * N - 1; ++k) {
        size_t lo = k < N ? 0 : k - N + 1;
        size_t hi = k < N ? k : N - 1;
#pragma GCC unroll 16
        for (size_t i = lo; i <= hi; ++i) c.add(static_cast<dword>(a[i]) * b[k - i]);
        r[k] = c.take();
    }
    r[2 * N - 1] = c.take();
}

template <size_t N>
__attribute__((always_inline)) inline void combaBottom(word* r, const word* a, const word* b) {
    Column c;
#pragma GCC unroll 16
    for (size_t k = 0; k < N; ++k) {
#pragma GCC unroll 16
        for (size_t i = 0; i <= k; ++i) c.add(static_cast<dword>(a[i]) * b[k - i]);
        r[k] = c.take();
    }
}

template <size_t N>
__attribute__((always_inline)) inline void combaSquare(word* r, const word* a) {
    Column c;
#pragma GCC unroll 16
    for (size_t k = 0; k < 2 * N - 1; ++k) {
        size_t lo = k < N ? 0 : k - N + 1;
        size_t hi = k < N ? k : N - 1;
        // Cross products appear twice; collect them once and double the column part.
        Column cross;
#pragma GCC unroll 16
        for (size_t i = lo, j = hi; i < j; ++i, --j) cross.add(static_cast<dword>(a[i]) * a[j]);
        c.addTwice(cross);
        if ((k & 1) == 0) c.add(static_cast<dword>(a[k / 2]) * a[k / 2]);
        r[k] = c.take();
    }
    r[2 * N - 1] = c.take();
}

// The two-word product with the middle term formed from the differences of the halves.
inline void karatsuba2(word* r, const word* a, const word* b) {
    dword p0 = static_cast<dword>(a[0]) * b[0];
    dword p2 = static_cast<dword>(a[1]) * b[1];
    word da = a[0] >= a[1] ? a[0] - a[1] : a[1] - a[0];
    word db = b[1] >= b[0] ? b[1] - b[0] : b[0] - b[1];
    dword m = static_cast<dword>(da) * db;
    bool positive = (a[0] >= a[1]) == (b[1] >= b[0]);
    // mid = p0 + p2 +/- m, up to 65 bits
    dword mid = p0 + p2;
    word midHigh = mid < p0;
    if (m != 0) {
        if (positive) {
            mid += m;
            midHigh += mid < m;
        } else {
            midHigh -= mid < m;
            mid -= m;
        }
    }
    r[0] = static_cast<word>(p0);
    dword acc = (p0 >> 32) + static_cast<word>(mid);
    r[1] = static_cast<word>(acc);
    acc = (acc >> 32) + (mid >> 32) + static_cast<word>(p2);
    r[2] = static_cast<word>(acc);
    acc = (acc >> 32) + midHigh + (p2 >> 32);
    r[3] = static_cast<word>(acc);
}

// |x - y| over n words into r; returns the sign of x - y.
inline int absoluteDifference(word* r, const word* x, const word* y, size_t n) {
    int c = compareWords(x, y, n);
    if (c >= 0)
        subtractWords(r, x, y, n);
    else
        subtractWords(r, y, x, n);
    return c;
}

}  // namespace

void multiply(word* r, word* t, const word* a, const word* b, size_t n) {
    switch (n) {
        case 2: karatsuba2(r, a, b); return;
        case 4:
            if (kernel::level() >= kernel::kScalar)
                kernel::multiply4Scalar(r, a, b);
            else
                combaMultiply<4>(r, a, b);
            return;
        case 8:
            if (kernel::level() >= kernel::kVector)
                kernel::multiply8Vector(r, a, b);
            else
                combaMultiply<8>(r, a, b);
            return;
        default: break;
    }
    const size_t h = n / 2;
    const word *a0 = a, *a1 = a + h, *b0 = b, *b1 = b + h;
    // (a0 - a1)(b1 - b0) = a0 b1 + a1 b0 - a0 b0 - a1 b1, with its sign known from the comparisons
    int ca = absoluteDifference(r, a0, a1, h);
    int cb = absoluteDifference(r + h, b1, b0, h);
    if (n == 16 && kernel::level() >= kernel::kVector) {
        incrementWords(r + n + h, h, kernel::multiply16Vector(r, t, a, b, ca, cb));
        return;
    }
    multiply(t, t + n, r, r + h, h);
    multiply(r, t + n, a0, b0, h);
    multiply(r + n, t + n, a1, b1, h);
    if (n <= kernel::kCombineMax && kernel::level() >= kernel::kVector) {
        const int sign = (ca == 0 || cb == 0) ? 0 : ((ca > 0) == (cb > 0) ? 1 : -1);
        incrementWords(r + n + h, h, kernel::combineVector(r, t, n, sign));
        return;
    }
    word* mid = t + n;
    word carry = addWords(mid, r, r + n, n);
    if (ca != 0 && cb != 0) {
        if ((ca > 0) == (cb > 0))
            carry += addWords(mid, mid, t, n);
        else
            carry -= subtractWords(mid, mid, t, n);
    }
    carry += addWords(r + h, r + h, mid, n);
    incrementWords(r + n + h, h, carry);
}

void square(word* r, word* t, const word* a, size_t n) {
    switch (n) {
        case 2: combaSquare<2>(r, a); return;
        case 4:
            if (kernel::level() >= kernel::kScalar)
                kernel::square4Scalar(r, a);
            else
                combaSquare<4>(r, a);
            return;
        default: break;
    }
    if (n == 8 && kernel::level() >= kernel::kScalar) {
        kernel::square8Scalar(r, a);
        return;
    }
    if (n == 16 && kernel::level() >= kernel::kVector) {
        incrementWords(r + 24, 8, kernel::square16Vector(r, t, a));
        return;
    }
    const size_t h = n / 2;
    square(r, t + n, a, h);
    square(r + n, t + n, a + h, h);
    multiply(t, t + n, a, a + h, h);
    if (n <= kernel::kCombineMax && kernel::level() >= kernel::kVector) {
        incrementWords(r + n + h, h, kernel::addDoubledVector(r + h, t, n));
        return;
    }
    word carry = addWords(r + h, r + h, t, n);
    carry += addWords(r + h, r + h, t, n);
    incrementWords(r + n + h, h, carry);
}

void multiplyBottom(word* r, word* t, const word* a, const word* b, size_t n) {
    switch (n) {
        case 2: combaBottom<2>(r, a, b); return;
        case 4: combaBottom<4>(r, a, b); return;
        case 8:
            if (kernel::level() >= kernel::kVector)
                kernel::multiplyBottom8Vector(r, a, b);
            else
                combaBottom<8>(r, a, b);
            return;
        default: break;
    }
    if (n == 16 && kernel::level() >= kernel::kVector) {
        kernel::multiplyBottom16Vector(r, a, b);
        return;
    }
    const size_t h = n / 2;
    multiply(r, t, a, b, h);
    if (n == 32 && kernel::level() >= kernel::kVector) {
        // Both cross products' low halves first, then one sum.
        kernel::multiplyBottom16Vector(t, a, b + h);
        kernel::multiplyBottom16Vector(t + h, a + h, b);
        kernel::addTwoVector(r + h, t, t + h, h);
        return;
    }
    multiplyBottom(t, t + h, a, b + h, h);
    addWords(r + h, r + h, t, h);
    multiplyBottom(t, t + h, a + h, b, h);
    addWords(r + h, r + h, t, h);
}

void multiplyTop(word* r, word* t, const word* l, const word* a, const word* b, size_t n) {
    if (n <= 8) {
        multiply(t, t + 2 * n, a, b, n);
        copyWords(r, t + n, n);
        return;
    }
    const size_t h = n / 2;
    const word *a0 = a, *a1 = a + h, *b0 = b, *b1 = b + h;
    word* m = t;           // |(a0 - a1)(b1 - b0)|
    word* q = t + n;       // a1 b1
    word* p = t + 2 * n;   // a0 b0, rebuilt from the known low half
    word* mid = t + 3 * n;
    int ca = absoluteDifference(r, a0, a1, h);
    int cb = absoluteDifference(r + h, b1, b0, h);
    multiply(m, p, r, r + h, h);
    multiply(q, p, a1, b1, h);
    int sign = (ca == 0 || cb == 0) ? 0 : ((ca > 0) == (cb > 0) ? 1 : -1);
    if (n <= kernel::kCombineMax && kernel::level() >= kernel::kVector) {
        incrementWords(r + h, h, kernel::topCombineVector(r, l, q, m, n, sign));
        return;
    }
    // The known low half l of the product fixes a0 b0 without computing it: its low half is l0, and
    // l1 = (p1 + p0 + q0 + sign * m0) mod W^h.
    copyWords(p, l, h);
    subtractWords(p + h, l + h, l, h);
    subtractWords(p + h, p + h, q, h);
    if (sign > 0) subtractWords(p + h, p + h, m, h);
    if (sign < 0) addWords(p + h, p + h, m, h);
    // mid = a0 b1 + a1 b0 = p + q + sign * m
    word carry = addWords(mid, p, q, n);
    if (sign > 0) carry += addWords(mid, mid, m, n);
    if (sign < 0) carry -= subtractWords(mid, mid, m, n);
    // top = q + (p1 + mid) div W^h
    word low = addWords(mid, mid, p + h, h);
    carry += incrementWords(mid + h, h, low);
    copyWords(r, q, n);
    word c2 = addWords(r, r, mid + h, h);
    incrementWords(r + h, h, c2 + carry);
}

void asymmetricMultiply(word* r, word* t, const word* a, size_t na, const word* b, size_t nb) {
    setWords(r, 0, na + nb);
    for (size_t i = 0; i < na; i += nb) {
        multiply(t, t + 2 * nb, a + i, b, nb);
        word carry = addWords(r + i, r + i, t, 2 * nb);
        incrementWords(r + i + 2 * nb, na - i - nb, carry);
    }
}

namespace {

// (hi, lo) / d for hi < d, so that the quotient fits a word.
inline word divideWide(word hi, word lo, word d) {
#if defined(__i386__) && defined(__GNUC__)
    // One divl: the compiler's 64-bit division is a library call several times slower.
    word q, rest;
    asm("divl %4" : "=a"(q), "=d"(rest) : "a"(lo), "d"(hi), "rm"(d) : "cc");
    return q;
#else
    return static_cast<word>(((static_cast<dword>(hi) << 32) | lo) / d);
#endif
}

// A two-word divisor (d1 with its top bit set) with its reciprocal v = floor((W^3 - 1) / d) - W,
// so that a division of three words by it takes multiplications instead of a division each
// (Moeller and Granlund, "Improved division by invariant integers").
struct Divisor {
    word d0, d1, v;
    Divisor(word low, word high) : d0(low), d1(high), v(0) {
        if (d1 == 0) return;  // not a normalised divisor: not to be used
        // floor((W^2 - 1) / d1) - W, then corrected for d0.
        v = divideWide(~d1, ~word(0), d1);
        word p = d1 * v + d0;
        if (p < d0) {
            --v;
            if (p >= d1) {
                --v;
                p -= d1;
            }
            p -= d1;
        }
        const dword t = static_cast<dword>(v) * d0;
        const word t1 = static_cast<word>(t >> 32), t0 = static_cast<word>(t);
        p += t1;
        if (p < t1) {
            --v;
            if (p > d1 || (p == d1 && t0 >= d0)) --v;
        }
    }
};

// Divides the three words a[0..3) by d, (a[2], a[1]) below d, leaving the remainder in a[0..2)
// (a[2] becomes 0). The estimate from the reciprocal is off by at most one either way, and is
// corrected by one conditional step each way.
word divideThreeByTwo(word* a, const Divisor& d) {
    const dword divisor = (static_cast<dword>(d.d1) << 32) | d.d0;
    dword q = static_cast<dword>(d.v) * a[2] + ((static_cast<dword>(a[2]) << 32) | a[1]);
    word q1 = static_cast<word>(q >> 32);
    const word q0 = static_cast<word>(q);
    const word r1 = a[1] - q1 * d.d1;
    dword r = ((static_cast<dword>(r1) << 32) | a[0]) - static_cast<dword>(d.d0) * q1 - divisor;
    ++q1;
    if (static_cast<word>(r >> 32) >= q0) {
        --q1;
        r += divisor;
    }
    if (r >= divisor) {
        ++q1;
        r -= divisor;
    }
    a[0] = static_cast<word>(r);
    a[1] = static_cast<word>(r >> 32);
    a[2] = 0;
    return q1;
}

// Estimates the two-word quotient digit of the four words a by bt, the divisor's top two words plus
// one (so bt.d1 has its top bit set), or by W^2 when that sum carries out (bt null). The
// estimate is at most the true digit.
void estimateDigit(word* q, const word* a, const Divisor* bt) {
    if (!bt) {
        q[0] = a[2];
        q[1] = a[3];
        return;
    }
    word t[4] = {a[0], a[1], a[2], a[3]};
    q[1] = divideThreeByTwo(t + 1, *bt);
    q[0] = divideThreeByTwo(t, *bt);
}

// w[0..n + 2) -= (d0 + d1 W) b[0..n), modulo W^(n + 2): both words of a quotient digit in one pass.
void subtractDigit(word* w, const word* b, word d0, word d1, size_t n) {
    word c0 = 0, c1 = 0;  // product high parts plus borrows, still to take from w[j] and w[j + 1]
#if defined(__i386__) && defined(__GNUC__)
    // The two carry chains side by side, so that their multiplications overlap: this loop is most
    // of the time of a division.
    if (n) {
        const word* end = b + n;
        word* wj = w;
        const word* bj = b;
        asm volatile(
            "1:\n\t"
            "movl (%[b]), %%eax\n\t"
            "mull %[d0]\n\t"
            "addl %[c0], %%eax\n\t"
            "adcl $0, %%edx\n\t"
            "subl %%eax, (%[w])\n\t"
            "adcl $0, %%edx\n\t"
            "movl %%edx, %[c0]\n\t"
            "movl (%[b]), %%eax\n\t"
            "mull %[d1]\n\t"
            "addl %[c1], %%eax\n\t"
            "adcl $0, %%edx\n\t"
            "subl %%eax, 4(%[w])\n\t"
            "adcl $0, %%edx\n\t"
            "movl %%edx, %[c1]\n\t"
            "leal 4(%[b]), %[b]\n\t"
            "leal 4(%[w]), %[w]\n\t"
            "cmpl %[end], %[b]\n\t"
            "jne 1b"
            : [b] "+r"(bj), [w] "+r"(wj), [c0] "+r"(c0), [c1] "+r"(c1)
            : [d0] "m"(d0), [d1] "m"(d1), [end] "m"(end)
            : "eax", "edx", "cc", "memory");
    }
#else
    for (size_t j = 0; j < n; ++j) {
        dword p = static_cast<dword>(b[j]) * d0 + c0;
        c0 = static_cast<word>(p >> 32) + (w[j] < static_cast<word>(p) ? 1 : 0);
        w[j] -= static_cast<word>(p);
        p = static_cast<dword>(b[j]) * d1 + c1;
        c1 = static_cast<word>(p >> 32) + (w[j + 1] < static_cast<word>(p) ? 1 : 0);
        w[j + 1] -= static_cast<word>(p);
    }
#endif
    dword top = (static_cast<dword>(w[n + 1]) << 32) | w[n];
    top -= c0 + (static_cast<dword>(c1) << 32);
    w[n] = static_cast<word>(top);
    w[n + 1] = static_cast<word>(top >> 32);
}


}  // namespace

void divide(word* r, word* q, word* t, const word* a, size_t na, const word* b, size_t nb) {
    word* ta = t;            // na + 2 words
    word* tb = t + na + 2;   // nb words
    // Normalise: the divisor's top bit set, a divisor of odd significant size moved up one word.
    const size_t shiftWords = b[nb - 1] == 0 ? 1 : 0;
    setWords(tb, 0, nb);
    copyWords(tb + shiftWords, b, nb - shiftWords);
    unsigned shiftBits = 0;
    for (word top = tb[nb - 1]; (top & 0x80000000u) == 0; top <<= 1) ++shiftBits;
    shiftLeftBits(tb, nb, shiftBits);
    setWords(ta, 0, na + 2);
    copyWords(ta + shiftWords, a, na);
    shiftLeftBits(ta, na + 2, shiftBits);

    word top0 = tb[nb - 2] + 1, top1 = tb[nb - 1];
    if (top0 == 0) ++top1;
    const Divisor divisor(top0, top1);
    const Divisor* bt = top0 == 0 && top1 == 0 ? nullptr : &divisor;

    for (size_t i = na; i >= nb; i -= 2) {
        word* digit = q + (i - nb);
        word* window = ta + (i - nb);   // nb + 2 words, below tb * W^2
        estimateDigit(digit, ta + i - 2, bt);
        // The window minus digit * tb is not negative, so arithmetic modulo W^(nb + 2) suffices.
        subtractDigit(window, tb, digit[0], digit[1], nb);
        while (window[nb] || window[nb + 1] || compareWords(window, tb, nb) >= 0) {
            word borrow = subtractWords(window, window, tb, nb);
            decrementWords(window + nb, 2, borrow);
            incrementWords(digit, 2, 1);
        }
    }
    // The remainder is the last window, below the normalised divisor.
    shiftRightBits(ta, nb, shiftBits);
    copyWords(r, ta + shiftWords, nb - shiftWords);
    if (shiftWords) r[nb - 1] = 0;
}

}  // namespace kdr::bignum::words
