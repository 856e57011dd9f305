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

#include "integrity/mont_columns_base.h"

#include "integrity/bigword_kernel.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define KDR_COLUMN_KERNELS 1
#endif

namespace kdr::integrity::words::columns {

namespace {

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
        baseProduct(c, a, b);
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
        baseSquare(c, a);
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
        baseBottom(c, a, b);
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
