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
#include "bignum/mont_columns.h"

#include <stdint.h>

#include "bignum/mont_columns_base.h"

#include "bignum/bigword_kernel.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#include "bignum/mont_columns_kernels.h"
#define KDR_COLUMN_KERNELS 1
#endif

namespace kdr::bignum::words::columns {

namespace {

// Words of what is kept of a constant right operand of an n-word product: the sign and the words of
// the difference of its halves, then the same for its halves and that difference.
// For an 8-word operand that is what its base products read of it: the 11 windows of four words,
// each word zero-extended to 64 bits, at the offsets -3 .. 7.
constexpr size_t kWindowWords = 8 * kWindows;
constexpr size_t treeWords(size_t n) { return n <= 8 ? kWindowWords : 8 + n / 2 + 3 * treeWords(n / 2); }
// The same for a constant right operand of an n-word low half product.
constexpr size_t bottomTreeWords(size_t n) {
    return n <= 8 ? kWindowWords : treeWords(n / 2) + 2 * bottomTreeWords(n / 2);
}

// Layout of the workspace, in columns from a 32-byte boundary: X (2N), Q (N), M (N), the
// recursions' room (3N), the words l, t and |t0 - t1| (3N words, rounded to 4 columns), then the
// modulus' and u's constants: the sign and words of m1 - m0, what is kept of m1 and of |m1 - m0|
// for the high half product, and of u for the low half product.
constexpr size_t kAlignWords = 8;
constexpr size_t constantsAt(size_t n) { return 2 * 7 * n + (3 * n + 7) / 8 * 8; }
constexpr size_t constantWords(size_t n) { return 8 + n / 2 + 2 * treeWords(n / 2) + bottomTreeWords(n); }

}  // namespace

size_t workspaceWords(size_t n) { return constantsAt(n) + constantWords(n) + kAlignWords; }

#if KDR_COLUMN_KERNELS

bool serves(size_t n) {
    return fits(n) && kernel::level() >= kernel::kVector;
}

namespace {

#define KDR_AVX2 __attribute__((target("avx2"), always_inline)) inline
#define KDR_AVX2_FN __attribute__((target("avx2")))

using kernels::load;
using kernels::store;
using kernels::widen;

// r = x - y over 8 k words, k > 0, as one borrow chain (dec leaves the carry flag alone).
inline void subtractBlocks(word* r, const word* x, const word* y, size_t k) {
#if defined(__i386__) && defined(__GNUC__)
#define KDR_SBB(o) "movl " #o "(%[x]), %%eax\n\tsbbl " #o "(%[y]), %%eax\n\tmovl %%eax, " #o "(%[r])\n\t"
    asm volatile(
        "clc\n"
        "1:\n\t" KDR_SBB(0) KDR_SBB(4) KDR_SBB(8) KDR_SBB(12) KDR_SBB(16) KDR_SBB(20) KDR_SBB(24) KDR_SBB(28)
        "leal 32(%[x]), %[x]\n\tleal 32(%[y]), %[y]\n\tleal 32(%[r]), %[r]\n\t"
        "decl %[k]\n\tjnz 1b"
        : [x] "+r"(x), [y] "+r"(y), [r] "+r"(r), [k] "+r"(k)
        :
        : "eax", "cc", "memory");
#undef KDR_SBB
#else
    subtractWords(r, x, y, 8 * k);
#endif
}

// |x - y| over N words into r; the sign of x - y. The comparison takes eight words at a time: the
// masks of the words above and below in the other operand compare as numbers the way the
// highest differing word does.
template <size_t N>
KDR_AVX2_FN int difference(word* r, const word* x, const word* y) {
    const __m256i bias = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    int sign = 0;
    for (size_t k = N; k > 0 && sign == 0; k -= 8) {
        const __m256i vx = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k - 8)), bias);
        const __m256i vy = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + k - 8)), bias);
        const unsigned above = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(vx, vy))));
        const unsigned below = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(vy, vx))));
        sign = above > below ? 1 : (above < below ? -1 : 0);
    }
    if (sign >= 0)
        subtractBlocks(r, x, y, N / 8);
    else
        subtractBlocks(r, y, x, N / 8);
    return sign;
}

// c[N/2 .. 3N/2) += c[0..N) + c[N..2N) + sign t[0..N): the middle term of a Karatsuba product of
// N/2-word halves, in one pass: columns k and k + N/2 are taken together, and the two columns they
// change are read in the same step and nowhere else.
template <size_t N, int Sign>
KDR_AVX2 void middle(col* c, const col* t) {
    constexpr size_t h = N / 2;
    for (size_t k = 0; k < h; k += 4) {
        const __m256i p0 = load(c + k), p1 = load(c + h + k), q0 = load(c + N + k), q1 = load(c + N + h + k);
        __m256i s0 = _mm256_add_epi64(p0, q0), s1 = _mm256_add_epi64(p1, q1);
        if constexpr (Sign > 0) {
            s0 = _mm256_add_epi64(s0, load(t + k));
            s1 = _mm256_add_epi64(s1, load(t + h + k));
        }
        if constexpr (Sign < 0) {
            s0 = _mm256_sub_epi64(s0, load(t + k));
            s1 = _mm256_sub_epi64(s1, load(t + h + k));
        }
        store(c + h + k, _mm256_add_epi64(p1, s0));
        store(c + N + k, _mm256_add_epi64(q0, s1));
    }
}

template <size_t N>
KDR_AVX2 void middle(col* c, const col* t, int sign) {
    if (sign > 0)
        middle<N, 1>(c, t);
    else if (sign < 0)
        middle<N, -1>(c, t);
    else
        middle<N, 0>(c, t);
}

// c[0..2N) = the columns of a[N] b[N]; s: room for 3N columns.
template <size_t N>
KDR_AVX2_FN void multiplyColumns(col* c, col* s, const word* a, const word* b) {
    if constexpr (N == 8) {
        kernels::base<4>(c, a, b);
    } else {
        constexpr size_t h = N / 2;
        col* t = s;
        word* d = reinterpret_cast<word*>(s + N);
        col* next = s + N + h;
        // The differences first: their words are stored well before the base products load them.
        const int ca = difference<h>(d, a, a + h);
        const int cb = difference<h>(d + h, b + h, b);
        multiplyColumns<h>(c, next, a, b);
        multiplyColumns<h>(c + N, next, a + h, b + h);
        multiplyColumns<h>(t, next, d, d + h);
        middle<N>(c, t, ca * cb);
    }
}

// The same with what is kept of a constant b.
template <size_t N>
KDR_AVX2_FN void multiplyColumns(col* c, col* s, const word* a, const word* b, const word* kept) {
    if constexpr (N == 8) {
        kernels::made<4>(c, a, reinterpret_cast<const __m256i*>(kept));
    } else {
        constexpr size_t h = N / 2, sub = treeWords(h);
        col* t = s;
        word* d = reinterpret_cast<word*>(s + N);
        col* next = s + N + h;
        const int ca = difference<h>(d, a, a + h);
        const int cb = static_cast<int>(kept[0]);
        const word* db = kept + 8;
        multiplyColumns<h>(c, next, a, b, db + h);
        multiplyColumns<h>(c + N, next, a + h, b + h, db + h + sub);
        multiplyColumns<h>(t, next, d, db, db + h + 2 * sub);
        middle<N>(c, t, ca * cb);
    }
}

template <size_t N>
KDR_AVX2_FN void keep(word* kept, const word* b) {
    if constexpr (N == 8) {
        kernels::makeWindows(reinterpret_cast<__m256i*>(kept), b);
    } else {
        constexpr size_t h = N / 2, sub = treeWords(h);
        word* db = kept + 8;
        setWords(kept, 0, 8);
        kept[0] = static_cast<word>(difference<h>(db, b + h, b));
        keep<h>(db + h, b);
        keep<h>(db + h + sub, b + h);
        keep<h>(db + h + 2 * sub, db);
    }
}

// c[0..2N) = the columns of a[N]^2; s: room for 3N columns.
template <size_t N>
KDR_AVX2_FN void squareColumns(col* c, col* s, const word* a) {
    if constexpr (N == 8) {
        kernels::square(c, a);
    } else {
        constexpr size_t h = N / 2;
        col* t = s;
        if constexpr (N >= 32) {
            // 2 a0 a1 = a0^2 + a1^2 - (a0 - a1)^2: three squares of the halves, no product.
            word* d = reinterpret_cast<word*>(s + N);
            col* next = s + N + h / 2;
            difference<h>(d, a, a + h);
            squareColumns<h>(c, next, a);
            squareColumns<h>(c + N, next, a + h);
            squareColumns<h>(t, next, d);
            middle<N>(c, t, -1);
        } else {
            col* next = s + N;
            squareColumns<h>(c, next, a);
            squareColumns<h>(c + N, next, a + h);
            multiplyColumns<h>(t, next, a, a + h);
            col* r = c + h;
            for (size_t k = 0; k < N; k += 4) {
                const __m256i v = load(t + k);
                store(r + k, _mm256_add_epi64(load(r + k), _mm256_add_epi64(v, v)));
            }
        }
    }
}

// c[0..N) = the columns of (a[N] b[N]) mod W^N with what is kept of the constant b; s: room for
// 3N columns.
template <size_t N>
KDR_AVX2_FN void bottomColumns(col* c, col* s, const word* a, const word* b, const word* kept) {
    if constexpr (N == 8) {
        kernels::made<2>(c, a, reinterpret_cast<const __m256i*>(kept));
    } else if constexpr (N == 16) {
        const __m256i* w = reinterpret_cast<const __m256i*>(kept);
        kernels::madeLow16(c, a, w, w + kWindows);
    } else {
        constexpr size_t h = N / 2;
        multiplyColumns<h>(c, s, a, b, kept);
        col* t0 = s;
        col* t1 = s + h;
        col* next = s + N;
        bottomColumns<h>(t0, next, a, b + h, kept + treeWords(h));
        bottomColumns<h>(t1, next, a + h, b, kept + treeWords(h) + bottomTreeWords(h));
        col* r = c + h;
        for (size_t k = 0; k < h; k += 4)
            store(r + k, _mm256_add_epi64(load(r + k), _mm256_add_epi64(load(t0 + k), load(t1 + k))));
    }
}

template <size_t N>
KDR_AVX2_FN void keepBottom(word* kept, const word* b) {
    if constexpr (N == 8) {
        kernels::makeWindows(reinterpret_cast<__m256i*>(kept), b);
    } else {
        constexpr size_t h = N / 2;
        keep<h>(kept, b);
        keepBottom<h>(kept + treeWords(h), b + h);
        keepBottom<h>(kept + treeWords(h) + bottomTreeWords(h), b);
    }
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

KDR_AVX2 __m256i rotateUp(__m256i v) { return _mm256_permute4x64_epi64(v, _MM_SHUFFLE(2, 1, 0, 3)); }

// carryWords for N columns with atHalf added to column N/2, in vectors: two steps that each add the
// high half of every column to the low half of the next leave columns that are words, save in the
// rare case of a column of exactly 2^32, which the serial form then takes. A bias of K 2^32 - K on
// every column (K 2^32 on column 0) keeps all sums positive, so the halves split without signs;
// it adds K W^N to the value, K to the carry out.
template <size_t N>
KDR_AVX2 col carryColumns(word* r, const col* c, col carry, col atHalf = 0) {
    constexpr col K = col(1) << 24;
    const __m256i bias = _mm256_set1_epi64x((K << 32) - K);
    const __m256i lowWords = _mm256_set1_epi64x(0xFFFFFFFFll);
    __m256i below1 = _mm256_setzero_si256(), below2 = below1, any = below1;
    // Eight columns at a time, so each store of words is one of 32 bytes, which the loads of the
    // next step can take straight from the store queue.
    __m256i e[2];
    for (size_t k = 0; k < N; k += 8) {
        for (size_t half = 0; half < 2; ++half) {
            const size_t at = k + 4 * half;
            __m256i v = _mm256_add_epi64(load(c + at), bias);
            if (at == 0) v = _mm256_add_epi64(v, _mm256_set_epi64x(0, 0, 0, carry + K));
            if (at == N / 2) v = _mm256_add_epi64(v, _mm256_set_epi64x(0, 0, 0, atHalf));
            const __m256i h1 = rotateUp(_mm256_srli_epi64(v, 32));
            const __m256i d = _mm256_add_epi64(_mm256_and_si256(v, lowWords), _mm256_blend_epi32(h1, below1, 0x03));
            below1 = h1;
            const __m256i h2 = rotateUp(_mm256_srli_epi64(d, 32));
            e[half] = _mm256_add_epi64(_mm256_and_si256(d, lowWords), _mm256_blend_epi32(h2, below2, 0x03));
            below2 = h2;
            any = _mm256_or_si256(any, e[half]);
        }
        const __m256i mixed = _mm256_blend_epi32(e[0], _mm256_slli_epi64(e[1], 32), 0xAA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + k),
                            _mm256_permutevar8x32_epi32(mixed, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
    }
    if (!_mm256_testz_si256(any, _mm256_set1_epi64x(static_cast<col>(0xFFFFFFFF00000000ull)))) {
        alignas(8) col fixed[N];
        for (size_t k = 0; k < N; ++k) fixed[k] = c[k];
        fixed[N / 2] += atHalf;
        const col out = carryWords(r, fixed, N, carry);
        wipeWords(reinterpret_cast<word*>(fixed), 2 * N);
        return out;
    }
    // Lane 0 of the rotated high halves is what left the top column.
    const __m128i out = _mm_add_epi64(_mm256_castsi256_si128(below1), _mm256_castsi256_si128(below2));
    return static_cast<col>(static_cast<uint32_t>(_mm_cvtsi128_si32(out))) - K;
}

// Whether any of the N words (a multiple of 8) is not zero.
template <size_t N>
KDR_AVX2 bool anyWord(const word* a) {
    __m256i any = _mm256_setzero_si256();
    for (size_t i = 0; i < N; i += 8)
        any = _mm256_or_si256(any, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)));
    return !_mm256_testz_si256(any, any);
}

// C[0..h) = l0 - l1 + Q + sign M over the low h columns.
template <size_t h, int Sign>
KDR_AVX2 void lowColumns(col* C, const col* Q, const col* M, const word* l) {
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
template <size_t N, int Sign>
KDR_AVX2 void resultColumns(col* X, const col* Q, const col* M, const word* l) {
    constexpr size_t h = N / 2;
    col* F = X + N;
    for (size_t j = 0; j < h; j += 4) {
        __m256i v = _mm256_sub_epi64(load(F + j), load(Q + h + j));
        v = _mm256_add_epi64(v, _mm256_sub_epi64(widen(l + j), widen(l + h + j)));
        if constexpr (Sign > 0) v = _mm256_sub_epi64(v, _mm256_sub_epi64(load(M + h + j), load(M + j)));
        if constexpr (Sign < 0) v = _mm256_add_epi64(v, _mm256_sub_epi64(load(M + h + j), load(M + j)));
        store(F + j, v);
    }
    for (size_t j = h; j < N; j += 4) store(F + j, _mm256_sub_epi64(load(F + j), load(Q + j)));
}

template <size_t N, int Sign>
KDR_AVX2 void highColumns(col* C, col* X, const col* Q, const col* M, const word* l) {
    lowColumns<N / 2, Sign>(C, Q, M, l);
    resultColumns<N, Sign>(X, Q, M, l);
}

struct Layout {
    col* X;
    col* Q;
    col* M;
    col* room;
    word* l;
    word* t;
    word* dt;
    word* constants;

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
        constants = reinterpret_cast<word*>(X) + constantsAt(n);
    }
};

// The reduction of the columns in X (2N of them) into r.
template <size_t N>
KDR_AVX2_FN void reduce(word* r, const Layout& w, const word* m, const word* u) {
    constexpr size_t h = N / 2;
    const word* dm = w.constants + 8;
    const word* keptM1 = dm + h;
    const word* keptDm = keptM1 + treeWords(h);
    const word* keptU = keptDm + treeWords(h);
    const col carryLow = carryColumns<N>(w.l, w.X, 0);
    bottomColumns<N>(w.Q, w.room, w.l, u, keptU);
    carryColumns<N>(w.t, w.Q, 0);
    const int ct = difference<h>(w.dt, w.t, w.t + h);
    const int sign = ct * static_cast<int>(w.constants[0]);
    multiplyColumns<h>(w.Q, w.room, w.t + h, m + h, keptM1);
    multiplyColumns<h>(w.M, w.room, w.dt, dm, keptDm);

    col* C = w.room;
    word* c = reinterpret_cast<word*>(w.room + h);
    if (sign > 0)
        highColumns<N, 1>(C, w.X, w.Q, w.M, w.l);
    else if (sign < 0)
        highColumns<N, -1>(C, w.X, w.Q, w.M, w.l);
    else
        highColumns<N, 0>(C, w.X, w.Q, w.M, w.l);
    const col k = carryColumns<h>(c, C, 0);
    const col f = anyWord<h>(c) ? 1 : 0;
    if (carryColumns<N>(r, w.X + N, carryLow - k - f, -(k + f)) < 0) addWords(r, r, m, N);
}

template <size_t N>
void multiplyModulo(word* r, const word* a, const word* b, const word* m, const word* u, word* ws) {
    const Layout w(ws, N);
    if (a == b)
        squareColumns<N>(w.X, w.room, a);
    else
        multiplyColumns<N>(w.X, w.room, a, b);
    reduce<N>(r, w, m, u);
}

template <size_t N>
KDR_AVX2_FN void reduceWords(word* r, const word* x, const word* m, const word* u, word* ws) {
    const Layout w(ws, N);
    for (size_t k = 0; k < 2 * N; k += 4) store(w.X + k, widen(x + k));
    reduce<N>(r, w, m, u);
}

template <size_t N>
KDR_AVX2_FN void prepareModulus(word* ws, const word* m, const word* u) {
    constexpr size_t h = N / 2;
    const Layout w(ws, N);
    word* dm = w.constants + 8;
    setWords(w.constants, 0, 8);
    w.constants[0] = static_cast<word>(difference<h>(dm, m + h, m));
    keep<h>(dm + h, m + h);
    keep<h>(dm + h + treeWords(h), dm);
    keepBottom<N>(dm + h + 2 * treeWords(h), u);
}

}  // namespace

void prepare(word* ws, const word* m, const word* u, size_t n) {
    if (!fits(n) || kernel::bestLevel() < kernel::kVector) return;
    switch (n) {
        case 16: prepareModulus<16>(ws, m, u); break;
        case 32: prepareModulus<32>(ws, m, u); break;
        case 64: prepareModulus<64>(ws, m, u); break;
        case 128: prepareModulus<128>(ws, m, u); break;
        case 256: prepareModulus<256>(ws, m, u); break;
        default: break;
    }
}

void montMultiply(word* r, const word* a, const word* b, const word* m, const word* u, size_t n, word* ws) {
    switch (n) {
        case 16: multiplyModulo<16>(r, a, b, m, u, ws); break;
        case 32: multiplyModulo<32>(r, a, b, m, u, ws); break;
        case 64: multiplyModulo<64>(r, a, b, m, u, ws); break;
        case 128: multiplyModulo<128>(r, a, b, m, u, ws); break;
        case 256: multiplyModulo<256>(r, a, b, m, u, ws); break;
        default: break;
    }
}

void montReduce(word* r, const word* x, const word* m, const word* u, size_t n, word* ws) {
    switch (n) {
        case 16: reduceWords<16>(r, x, m, u, ws); break;
        case 32: reduceWords<32>(r, x, m, u, ws); break;
        case 64: reduceWords<64>(r, x, m, u, ws); break;
        case 128: reduceWords<128>(r, x, m, u, ws); break;
        case 256: reduceWords<256>(r, x, m, u, ws); break;
        default: break;
    }
}

void montSquare(word* r, const word* a, const word* m, const word* u, size_t n, word* ws) {
    montMultiply(r, a, a, m, u, n, ws);
}

#else

bool serves(size_t) { return false; }
void prepare(word*, const word*, const word*, size_t) {}
void montMultiply(word*, const word*, const word*, const word*, const word*, size_t, word*) {}
void montSquare(word*, const word*, const word*, const word*, size_t, word*) {}
void montReduce(word*, const word*, const word*, const word*, size_t, word*) {}

#endif

}  // namespace kdr::bignum::words::columns
