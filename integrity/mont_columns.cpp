// Column form of the Montgomery product. A column array holds one signed 64-bit sum per result
// word: the value is the sum of c[k] W^k, whatever the size of each c[k]. The 8-word base products
// fill four columns per vector from 32x32-bit partial products; the Karatsuba steps add and
// subtract column arrays lane by lane; a carry pass makes words only where the next step needs
// them as operands.
//
// Reduction of X = a b (N words each, h = N/2, R = W^N): l = X mod R is made into words, then
// t = l u mod R. For the high half of t m only Q = t1 m1 and M = |t0 - t1| |m1 - m0| (of sign s)
// are formed: the low half of t m is l, which fixes t0 m0's high half P as -(l0 - l1 + Q + s M)
// modulo W^h, and
//     (t m) div R = Q + (C div W^h) + P    with C = l0 - l1 + Q + s M,
// where C div W^h and P both follow from one carry pass over C's low h columns (its words c and
// its carry k): P = f W^h - c with f = (c != 0). The result X div R - (t m) div R then comes from
// one more carry pass, plus m if it is negative.
#include "integrity/mont_columns.h"

#include <stdint.h>

#include "integrity/bigword_kernel.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define KDR_COLUMN_KERNELS 1
#endif

namespace kdr::integrity::words::columns {

namespace {

using col = int64_t;

// Layout of the workspace, in columns from a 32-byte boundary: X (2N), Q (N), M (N), the
// recursions' room (3N), then the words l, t, |t0 - t1| and |m1 - m0| (3N words).
constexpr size_t kAlignWords = 8;
size_t layoutColumns(size_t n) { return 7 * n + (3 * n + 1) / 2; }

}  // namespace

size_t workspaceWords(size_t n) { return 2 * layoutColumns(n) + kAlignWords; }

#if KDR_COLUMN_KERNELS

bool serves(size_t n) {
    return fits(n) && kernel::level() >= kernel::kVector;
}

namespace {

#define KDR_AVX2 __attribute__((target("avx2"), always_inline)) inline
#define KDR_AVX2_FN __attribute__((target("avx2")))

KDR_AVX2 __m256i load(const col* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KDR_AVX2 void store(col* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// Four words as four columns.
KDR_AVX2 __m256i widen(const word* p) {
    return _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// b[S .. S + 4) zero-extended to 64-bit lanes, zero outside b[0..8); lanes outside are masked, so
// they are neither read nor allowed to fault.
template <int S>
KDR_AVX2 __m256i window(const word* b) {
    if constexpr (S >= 0 && S + 4 <= 8) {
        return widen(b + S);
    } else {
        const __m128i mask = _mm_setr_epi32(S >= 0 && S < 8 ? -1 : 0, S + 1 >= 0 && S + 1 < 8 ? -1 : 0,
                                            S + 2 >= 0 && S + 2 < 8 ? -1 : 0, S + 3 >= 0 && S + 3 < 8 ? -1 : 0);
        return _mm256_cvtepu32_epi64(_mm_maskload_epi32(reinterpret_cast<const int*>(b) + S, mask));
    }
}

// Sums of the partial products a[I] b[4G + l - I] of columns 4G .. 4G + 3 for I up to IEnd: lo adds
// the whole products (modulo 2^64), hi their high words, so lo - hi 2^32 is the exact sum of the
// low words.
template <int G, int I, int IEnd>
KDR_AVX2 void products(__m256i& lo, __m256i& hi, const word* a, const word* b) {
    if constexpr (I <= IEnd) {
        const __m256i p = _mm256_mul_epu32(_mm256_set1_epi32(static_cast<int>(a[I])), window<4 * G - I>(b));
        lo = _mm256_add_epi64(lo, p);
        hi = _mm256_add_epi64(hi, _mm256_srli_epi64(p, 32));
        // Keeps the sums in order: regrouped, they need more than the eight vector registers of
        // 32-bit code.
        asm("" : "+x"(lo), "+x"(hi));
        products<G, I + 1, IEnd>(lo, hi, a, b);
    }
}

// Columns 4G .. 4G + 3 of the 8 x 8-word product: each column's low-word sum plus the high-word
// sum of the column below (below: the high sums of the previous block, rotated up one lane).
template <int G>
KDR_AVX2 void block(col* c, const word* a, const word* b, __m256i& below) {
    constexpr int first = 4 * G - 7 > 0 ? 4 * G - 7 : 0;
    constexpr int last = 4 * G + 3 < 7 ? 4 * G + 3 : 7;
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    products<G, first, last>(lo, hi, a, b);
    const __m256i up = _mm256_permute4x64_epi64(hi, _MM_SHUFFLE(2, 1, 0, 3));
    const __m256i low = _mm256_sub_epi64(lo, _mm256_slli_epi64(hi, 32));
    store(c + 4 * G, _mm256_add_epi64(low, _mm256_blend_epi32(up, below, 0x03)));
    below = up;
}

// c[0..16) = the columns of a[8] b[8], or with Blocks = 2 only c[0..8), those of the low half.
template <int Blocks>
KDR_AVX2_FN void base(col* c, const word* a, const word* b) {
    __m256i below = _mm256_setzero_si256();
    block<0>(c, a, b, below);
    block<1>(c, a, b, below);
    if constexpr (Blocks > 2) {
        block<2>(c, a, b, below);
        block<3>(c, a, b, below);  // column 15 has no products: its high sums are zero
    }
}

// Whether some lane l of block G holds a cross product a[I] a[J] with I < J = 4G + l - I < 8.
constexpr bool crossLane(int G, int I) {
    for (int l = 0; l < 4; ++l) {
        const int j = 4 * G + l - I;
        if (j > I && j < 8) return true;
    }
    return false;
}

// a[S .. S + 4) zero-extended, zero outside a(Lo .. 8): the partners J > Lo of a[Lo].
template <int S, int Lo>
KDR_AVX2 __m256i partners(const word* a) {
    const __m128i mask = _mm_setr_epi32(S > Lo && S < 8 ? -1 : 0, S + 1 > Lo && S + 1 < 8 ? -1 : 0,
                                        S + 2 > Lo && S + 2 < 8 ? -1 : 0, S + 3 > Lo && S + 3 < 8 ? -1 : 0);
    return _mm256_cvtepu32_epi64(_mm_maskload_epi32(reinterpret_cast<const int*>(a) + S, mask));
}

// The cross products a[I] a[J], I < J, of columns 4G .. 4G + 3, summed as in products().
template <int G, int I>
KDR_AVX2 void crossProducts(__m256i& lo, __m256i& hi, const word* a) {
    if constexpr (I < 8) {
        if constexpr (crossLane(G, I)) {
            const __m256i p =
                _mm256_mul_epu32(_mm256_set1_epi32(static_cast<int>(a[I])), partners<4 * G - I, I>(a));
            lo = _mm256_add_epi64(lo, p);
            hi = _mm256_add_epi64(hi, _mm256_srli_epi64(p, 32));
            asm("" : "+x"(lo), "+x"(hi));
        }
        crossProducts<G, I + 1>(lo, hi, a);
    }
}

// Columns 4G .. 4G + 3 of a[8]^2: the doubled cross products and the squares of a[2G], a[2G + 1].
template <int G>
KDR_AVX2 void squareBlock(col* c, const word* a, __m256i& below) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    crossProducts<G, 0>(lo, hi, a);
    lo = _mm256_add_epi64(lo, lo);
    hi = _mm256_add_epi64(hi, hi);
    const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 2 * G));
    const __m256i d = _mm256_cvtepu32_epi64(_mm_unpacklo_epi32(pair, _mm_setzero_si128()));
    const __m256i squares = _mm256_mul_epu32(d, d);
    lo = _mm256_add_epi64(lo, squares);
    hi = _mm256_add_epi64(hi, _mm256_srli_epi64(squares, 32));
    const __m256i up = _mm256_permute4x64_epi64(hi, _MM_SHUFFLE(2, 1, 0, 3));
    const __m256i low = _mm256_sub_epi64(lo, _mm256_slli_epi64(hi, 32));
    store(c + 4 * G, _mm256_add_epi64(low, _mm256_blend_epi32(up, below, 0x03)));
    below = up;
}

// c[0..16) = the columns of a[8]^2.
KDR_AVX2_FN void squareBase(col* c, const word* a) {
    __m256i below = _mm256_setzero_si256();
    squareBlock<0>(c, a, below);
    squareBlock<1>(c, a, below);
    squareBlock<2>(c, a, below);
    squareBlock<3>(c, a, below);
}

// |x - y| over n words into r; the sign of x - y.
int difference(word* r, const word* x, const word* y, size_t n) {
    const int c = compareWords(x, y, n);
    if (c >= 0)
        subtractWords(r, x, y, n);
    else
        subtractWords(r, y, x, n);
    return c;
}

// t[0..n) = c[0..n) + c[n..2n) + sign t[0..n), then c[h..h + n) += t: the middle term of a
// Karatsuba product of n-word halves.
template <int Sign>
KDR_AVX2_FN void middle(col* c, col* t, size_t n) {
    for (size_t k = 0; k < n; k += 4) {
        __m256i v = _mm256_add_epi64(load(c + k), load(c + n + k));
        if constexpr (Sign > 0) v = _mm256_add_epi64(v, load(t + k));
        if constexpr (Sign < 0) v = _mm256_sub_epi64(v, load(t + k));
        store(t + k, v);
    }
    col* r = c + n / 2;
    for (size_t k = 0; k < n; k += 4) store(r + k, _mm256_add_epi64(load(r + k), load(t + k)));
}

void middle(col* c, col* t, size_t n, int sign) {
    if (sign > 0)
        middle<1>(c, t, n);
    else if (sign < 0)
        middle<-1>(c, t, n);
    else
        middle<0>(c, t, n);
}

// r[0..n) += x[0..n) (+ y[0..n) when given); Twice adds x twice.
template <bool Twice>
KDR_AVX2_FN void addColumns(col* r, const col* x, const col* y, size_t n) {
    for (size_t k = 0; k < n; k += 4) {
        __m256i v = _mm256_add_epi64(load(r + k), load(x + k));
        if constexpr (Twice) v = _mm256_add_epi64(v, load(x + k));
        if (y) v = _mm256_add_epi64(v, load(y + k));
        store(r + k, v);
    }
}

// c[0..2n) = the columns of a[n] b[n]; s: room for 3n columns.
void multiplyColumns(col* c, col* s, const word* a, const word* b, size_t n) {
    if (n == 8) {
        base<4>(c, a, b);
        return;
    }
    const size_t h = n / 2;
    col* t = s;
    word* d = reinterpret_cast<word*>(s + n);
    col* next = s + n + h;
    // The differences first: their words are stored well before the base products load them.
    const int ca = difference(d, a, a + h, h);
    const int cb = difference(d + h, b + h, b, h);
    multiplyColumns(c, next, a, b, h);
    multiplyColumns(c + n, next, a + h, b + h, h);
    multiplyColumns(t, next, d, d + h, h);
    middle(c, t, n, ca * cb);
}

// c[0..2n) = the columns of a[n]^2; s: room for 3n columns.
void squareColumns(col* c, col* s, const word* a, size_t n) {
    if (n == 8) {
        squareBase(c, a);
        return;
    }
    const size_t h = n / 2;
    col* t = s;
    col* next = s + n;
    squareColumns(c, next, a, h);
    squareColumns(c + n, next, a + h, h);
    multiplyColumns(t, next, a, a + h, h);
    addColumns<true>(c + h, t, nullptr, n);
}

// c[0..n) = the columns of (a[n] b[n]) mod W^n; s: room for 3n columns.
void bottomColumns(col* c, col* s, const word* a, const word* b, size_t n) {
    if (n == 8) {
        base<2>(c, a, b);
        return;
    }
    const size_t h = n / 2;
    multiplyColumns(c, s, a, b, h);
    col* t0 = s;
    col* t1 = s + h;
    col* next = s + n;
    bottomColumns(t0, next, a, b + h, h);
    bottomColumns(t1, next, a + h, b, h);
    addColumns<false>(c + h, t0, t1, h);
}

// Words of carry + the sum of c[k] W^k over k < n into r; returns the carry out of r[n - 1].
col carryWords(word* r, const col* c, size_t n, col carry) {
    for (size_t k = 0; k < n; ++k) {
        const col v = c[k] + carry;
        r[k] = static_cast<word>(v);
        carry = v >> 32;
    }
    return carry;
}

bool anyWord(const word* a, size_t n) {
    word any = 0;
    for (size_t i = 0; i < n; ++i) any |= a[i];
    return any != 0;
}

// C[0..h) = l0 - l1 + Q + sign M over the low h columns.
template <int Sign>
KDR_AVX2_FN void lowColumns(col* C, const col* Q, const col* M, const word* l, size_t h) {
    for (size_t j = 0; j < h; j += 4) {
        __m256i v = _mm256_add_epi64(load(Q + j), _mm256_sub_epi64(widen(l + j), widen(l + h + j)));
        if constexpr (Sign > 0) v = _mm256_add_epi64(v, load(M + j));
        if constexpr (Sign < 0) v = _mm256_sub_epi64(v, load(M + j));
        store(C + j, v);
    }
}

// F = X div R - (t m) div R as columns over X's high half, without the constants:
//   j <  h:  X[n + j] - Q[h + j] - sign (M[h + j] - M[j]) + l0[j] - l1[j]
//   j >= h:  X[n + j] - Q[j]
template <int Sign>
KDR_AVX2_FN void resultColumns(col* X, const col* Q, const col* M, const word* l, size_t n) {
    const size_t h = n / 2;
    col* F = X + n;
    for (size_t j = 0; j < h; j += 4) {
        __m256i v = _mm256_sub_epi64(load(F + j), load(Q + h + j));
        v = _mm256_add_epi64(v, _mm256_sub_epi64(widen(l + j), widen(l + h + j)));
        if constexpr (Sign > 0) v = _mm256_sub_epi64(v, _mm256_sub_epi64(load(M + h + j), load(M + j)));
        if constexpr (Sign < 0) v = _mm256_add_epi64(v, _mm256_sub_epi64(load(M + h + j), load(M + j)));
        store(F + j, v);
    }
    for (size_t j = h; j < n; j += 4) store(F + j, _mm256_sub_epi64(load(F + j), load(Q + j)));
}

struct Layout {
    col* X;
    col* Q;
    col* M;
    col* room;
    word* l;
    word* t;
    word* dt;
    word* dm;

    Layout(word* ws, size_t n) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(ws);
        col* base = reinterpret_cast<col*>(ws + ((32 - at % 32) % 32) / sizeof(word));
        X = base;
        Q = X + 2 * n;
        M = Q + n;
        room = M + n;
        l = reinterpret_cast<word*>(room + 3 * n);
        t = l + n;
        dt = t + n;
        dm = dt + n / 2;
    }
};

// The reduction of the columns in X (2n of them) into r.
void reduce(word* r, const Layout& w, const word* m, const word* u, size_t n) {
    const size_t h = n / 2;
    const col carryLow = carryWords(w.l, w.X, n, 0);
    bottomColumns(w.Q, w.room, w.l, u, n);
    carryWords(w.t, w.Q, n, 0);
    const int ct = difference(w.dt, w.t, w.t + h, h);
    const int cm = difference(w.dm, m + h, m, h);
    const int sign = ct * cm;
    multiplyColumns(w.Q, w.room, w.t + h, m + h, h);
    multiplyColumns(w.M, w.room, w.dt, w.dm, h);

    col* C = w.room;
    word* c = reinterpret_cast<word*>(w.room + h);
    if (sign > 0) {
        lowColumns<1>(C, w.Q, w.M, w.l, h);
        resultColumns<1>(w.X, w.Q, w.M, w.l, n);
    } else if (sign < 0) {
        lowColumns<-1>(C, w.Q, w.M, w.l, h);
        resultColumns<-1>(w.X, w.Q, w.M, w.l, n);
    } else {
        lowColumns<0>(C, w.Q, w.M, w.l, h);
        resultColumns<0>(w.X, w.Q, w.M, w.l, n);
    }
    const col k = carryWords(c, C, h, 0);
    const col f = anyWord(c, h) ? 1 : 0;
    w.X[n + h] -= k + f;
    if (carryWords(r, w.X + n, n, carryLow - k - f) < 0) addWords(r, r, m, n);
}

}  // namespace

void montMultiply(word* r, const word* a, const word* b, const word* m, const word* u, size_t n, word* ws) {
    const Layout w(ws, n);
    multiplyColumns(w.X, w.room, a, b, n);
    reduce(r, w, m, u, n);
}

void montSquare(word* r, const word* a, const word* m, const word* u, size_t n, word* ws) {
    const Layout w(ws, n);
    squareColumns(w.X, w.room, a, n);
    reduce(r, w, m, u, n);
}

#else

bool serves(size_t) { return false; }
void montMultiply(word*, const word*, const word*, const word*, const word*, size_t, word*) {}
void montSquare(word*, const word*, const word*, const word*, size_t, word*) {}

#endif

}  // namespace kdr::integrity::words::columns
