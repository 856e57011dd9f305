// The 8-word base products of the column form, as inline code for the recursions that call them
// many times per product. Each block of four result columns sums its 32x32-bit partial products in
// 64-bit lanes: one sum of the whole products (modulo 2^64) and one of their high words, so that
// eight products cannot overflow what is known; the high sums then move up one column.
// Callers must be compiled for AVX2 (target attribute), as everything here is inlined into them.
#pragma once

#include <immintrin.h>
#include <stdint.h>

#include "bignum/mont_columns_base.h"

namespace kdr::bignum::words::columns::kernels {

#define KDR_AVX2 __attribute__((target("avx2"), always_inline)) inline

KDR_AVX2 __m256i load(const col* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KDR_AVX2 void store(col* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// Four words as four columns.
KDR_AVX2 __m256i widen(const word* p) {
    return _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The byte shuffle that puts word k[l] of a 16-byte load, repeated in both halves, into the low half
// of lane l, and zeroes the rest (k[l] < 0: a zero lane).
struct Control {
    int8_t bytes[32];
};

constexpr Control selectControl(int k0, int k1, int k2, int k3) {
    const int k[4] = {k0, k1, k2, k3};
    Control c{};
    for (int n = 0; n < 32; ++n) {
        const int lane = n / 8, byte = n % 8;
        c.bytes[n] = byte < 4 && k[lane] >= 0 ? static_cast<int8_t>(4 * k[lane] + byte) : static_cast<int8_t>(-128);
    }
    return c;
}

template <int K0, int K1, int K2, int K3>
alignas(32) constexpr Control kSelect = selectControl(K0, K1, K2, K3);

// Words p[First + K[l]] zero-extended into lane l, zero where K[l] < 0: one 16-byte load repeated in
// both halves and a byte shuffle, both within their 128-bit lanes (a masked load needs a widening
// that crosses them, which costs about twice as much here).
template <int First, int K0, int K1, int K2, int K3>
KDR_AVX2 __m256i select(const word* p) {
    const __m256i words = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + First)));
    return _mm256_shuffle_epi8(words, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kSelect<K0, K1, K2, K3>.bytes)));
}

// Whether lane word w of a window is kept: inside b[0..8) and above Lo.
constexpr bool kept(int w, int lo) { return w > lo && w >= 0 && w < 8; }

// b[S .. S + 4) zero-extended to 64-bit lanes, zero outside b(Lo .. 8): one widening load where the
// whole window is kept, a selection from the four words around it elsewhere. Nothing outside
// b[0..8) is read.
template <int S, int Lo = -1>
KDR_AVX2 __m256i window(const word* b) {
    if constexpr (kept(S, Lo) && kept(S + 3, Lo)) {
        return widen(b + S);
    } else {
        constexpr int first = S < 0 ? 0 : S > 4 ? 4 : S;
        constexpr auto k = [](int w) { return kept(w, Lo) ? w - first : -1; };
        return select<first, k(S), k(S + 1), k(S + 2), k(S + 3)>(b);
    }
}

// Adds the partial products p to the sums of a block: lo the whole products (modulo 2^64), hi their
// high words, so that lo - hi 2^32 is the exact sum of the low words.
KDR_AVX2 void add(__m256i& lo, __m256i& hi, __m256i p) {
    lo = _mm256_add_epi64(lo, p);
    hi = _mm256_add_epi64(hi, _mm256_srli_epi64(p, 32));
}

KDR_AVX2 __m256i times(const word* a, int i, __m256i w) {
    return _mm256_mul_epu32(_mm256_set1_epi32(static_cast<int>(a[i])), w);
}

// The products of window b[S .. S + 4) in two neighbouring blocks: block G + 1 (sums lo1, hi1) takes
// a[4 (G + 1) - S] times it, block G (lo0, hi0) a[4 G - S], when that word exists. Each window is
// made once and used by both blocks.
template <int G, int S, bool Upper = true>
KDR_AVX2 void pair(__m256i& lo0, __m256i& hi0, __m256i& lo1, __m256i& hi1, const word* a, const word* b) {
    const __m256i w = window<S>(b);
    if constexpr (4 * G - S >= 0 && 4 * G - S < 8) add(lo0, hi0, times(a, 4 * G - S, w));
    if constexpr (Upper && 4 * G + 4 - S >= 0 && 4 * G + 4 - S < 8) add(lo1, hi1, times(a, 4 * G + 4 - S, w));
    // Keeps the products in order: regrouped, they need more than the eight vector registers of
    // 32-bit code.
    asm("" : "+x"(lo0), "+x"(hi0), "+x"(lo1), "+x"(hi1));
}

// Stores the columns of a block whose sums are complete: the exact low-word sums plus the high-word
// sums of the column below (below: the previous block's high sums, rotated up one lane).
KDR_AVX2 void finish(col* c, __m256i lo, __m256i hi, __m256i& below) {
    const __m256i up = _mm256_permute4x64_epi64(hi, _MM_SHUFFLE(2, 1, 0, 3));
    const __m256i low = _mm256_sub_epi64(lo, _mm256_slli_epi64(hi, 32));
    store(c, _mm256_add_epi64(low, _mm256_blend_epi32(up, below, 0x03)));
    below = up;
}

// c[0..16) = the columns of a[8] b[8], or with Blocks = 2 only c[0..8), those of the low half.
// Block G holds the products a[i] b[4 G + l - i] in lane l, so the windows b[S .. S + 4) with
// S = 4 G - i run from -3 to 7; every window but the outer ones serves two blocks at once.
template <int Blocks>
KDR_AVX2 void base(col* c, const word* a, const word* b) {
    __m256i lo0 = _mm256_setzero_si256(), hi0 = lo0, lo1 = lo0, hi1 = lo0, below = lo0;
    pair<0, 0>(lo0, hi0, lo1, hi1, a, b);
    pair<0, -1>(lo0, hi0, lo1, hi1, a, b);
    pair<0, -2>(lo0, hi0, lo1, hi1, a, b);
    pair<0, -3>(lo0, hi0, lo1, hi1, a, b);
    finish(c, lo0, hi0, below);
    __m256i lo2 = _mm256_setzero_si256(), hi2 = lo2;
    constexpr bool whole = Blocks > 2;
    pair<1, 4, whole>(lo1, hi1, lo2, hi2, a, b);
    pair<1, 3, whole>(lo1, hi1, lo2, hi2, a, b);
    pair<1, 2, whole>(lo1, hi1, lo2, hi2, a, b);
    pair<1, 1, whole>(lo1, hi1, lo2, hi2, a, b);
    // The bottom half drops the top lane's high sum, which belongs to column 8.
    finish(c + 4, lo1, hi1, below);
    if constexpr (whole) {
        __m256i lo3 = _mm256_setzero_si256(), hi3 = lo3;
        pair<2, 5>(lo2, hi2, lo3, hi3, a, b);
        pair<2, 6>(lo2, hi2, lo3, hi3, a, b);
        pair<2, 7>(lo2, hi2, lo3, hi3, a, b);
        finish(c + 8, lo2, hi2, below);
        // Column 15 has no products: the top lane's high sum is zero.
        finish(c + 12, lo3, hi3, below);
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

// The cross products a[I] a[J], I < J, of columns 4G .. 4G + 3.
template <int G, int I>
KDR_AVX2 void crossProducts(__m256i& lo, __m256i& hi, const word* a) {
    if constexpr (I < 8) {
        if constexpr (crossLane(G, I)) {
            add(lo, hi, times(a, I, window<4 * G - I, I>(a)));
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
    // a[2G] in lane 0 and a[2G + 1] in lane 2, for columns 4G and 4G + 2.
    constexpr int first = 2 * G < 4 ? 2 * G : 4;
    const __m256i d = select<first, 2 * G - first, -1, 2 * G + 1 - first, -1>(a);
    add(lo, hi, _mm256_mul_epu32(d, d));
    finish(c + 4 * G, lo, hi, below);
}

// With the windows made beforehand, they come from memory as operands of the multiplications, so
// it is the broadcast words of a that two neighbouring blocks share: word I serves block G with
// window 4G - I and block G + 1 with window 4G + 4 - I.
template <int G, int I>
constexpr bool inBlock() {
    return I >= 0 && I < 8 && 4 * G - I + 3 >= 0 && 4 * G - I + 3 < 11;
}

KDR_AVX2 void madeAdd(__m256i& lo, __m256i& hi, __m256i word, const __m256i* window) {
    add(lo, hi, _mm256_mul_epu32(word, _mm256_load_si256(window)));
}

template <int G, int I>
KDR_AVX2 void madePairProducts(__m256i& lo0, __m256i& hi0, __m256i& lo1, __m256i& hi1, const word* a,
                               const __m256i* windows) {
    if constexpr (I < 8) {
        if constexpr (inBlock<G, I>() || inBlock<G + 1, I>()) {
            const __m256i w = _mm256_set1_epi32(static_cast<int>(a[I]));
            if constexpr (inBlock<G, I>()) madeAdd(lo0, hi0, w, windows + 4 * G - I + 3);
            if constexpr (inBlock<G + 1, I>()) madeAdd(lo1, hi1, w, windows + 4 * G + 4 - I + 3);
            asm("" : "+x"(lo0), "+x"(hi0), "+x"(lo1), "+x"(hi1));
        }
        madePairProducts<G, I + 1>(lo0, hi0, lo1, hi1, a, windows);
    }
}

// Blocks G and G + 1 of a[8] b[8] from b's windows.
template <int G>
KDR_AVX2 void madePair(col* c, const word* a, const __m256i* windows, __m256i& below) {
    __m256i lo0 = _mm256_setzero_si256(), hi0 = lo0, lo1 = lo0, hi1 = lo0;
    madePairProducts<G, 0>(lo0, hi0, lo1, hi1, a, windows);
    finish(c + 4 * G, lo0, hi0, below);
    finish(c + 4 * G + 4, lo1, hi1, below);
}

// c[0..16) = the columns of a[8] b[8], or with Blocks = 2 only c[0..8), from b's windows.
template <int Blocks>
KDR_AVX2 void made(col* c, const word* a, const __m256i* windows) {
    __m256i below = _mm256_setzero_si256();
    madePair<0>(c, a, windows, below);
    if constexpr (Blocks > 2) madePair<2>(c, a, windows, below);
}

// c[0..16) = the columns of (a[16] b[16]) mod W^16 from the windows of b's halves (w0, w1): the
// step of the low half recursion, a0 b0 whole and the low halves of a0 b1 and a1 b0 at word 8,
// with all three summed in the blocks' registers rather than through columns in memory. Blocks 2
// and 3 take a0 b0's and a0 b1's products of each word of a0 with one broadcast.
template <int I>
KDR_AVX2 void madeLowProducts(__m256i& lo2, __m256i& hi2, __m256i& lo3, __m256i& hi3, const word* a,
                              const __m256i* w0, const __m256i* w1) {
    if constexpr (I < 8) {
        const __m256i x = _mm256_set1_epi32(static_cast<int>(a[I]));
        if constexpr (inBlock<2, I>()) madeAdd(lo2, hi2, x, w0 + 8 - I + 3);
        if constexpr (inBlock<3, I>()) madeAdd(lo3, hi3, x, w0 + 12 - I + 3);
        if constexpr (inBlock<0, I>()) madeAdd(lo2, hi2, x, w1 - I + 3);
        madeAdd(lo3, hi3, x, w1 + 4 - I + 3);
        const __m256i y = _mm256_set1_epi32(static_cast<int>(a[8 + I]));
        if constexpr (inBlock<0, I>()) madeAdd(lo2, hi2, y, w0 - I + 3);
        madeAdd(lo3, hi3, y, w0 + 4 - I + 3);
        asm("" : "+x"(lo2), "+x"(hi2), "+x"(lo3), "+x"(hi3));
        madeLowProducts<I + 1>(lo2, hi2, lo3, hi3, a, w0, w1);
    }
}

KDR_AVX2 void madeLow16(col* c, const word* a, const __m256i* w0, const __m256i* w1) {
    __m256i below = _mm256_setzero_si256();
    madePair<0>(c, a, w0, below);
    __m256i lo2 = _mm256_setzero_si256(), hi2 = lo2, lo3 = lo2, hi3 = lo2;
    madeLowProducts<0>(lo2, hi2, lo3, hi3, a, w0, w1);
    finish(c + 8, lo2, hi2, below);
    finish(c + 12, lo3, hi3, below);
}

// c[0..16) = the columns of a[8]^2: the cross products once, doubled, and the squares of the words.
KDR_AVX2 void square(col* c, const word* a) {
    __m256i below = _mm256_setzero_si256();
    squareBlock<0>(c, a, below);
    squareBlock<1>(c, a, below);
    squareBlock<2>(c, a, below);
    squareBlock<3>(c, a, below);
}

// The windows of b (kWindows of four columns, 32-byte aligned), made once for an operand used again
// and again.
KDR_AVX2 void makeWindows(__m256i* w, const word* b) {
    w[0] = window<-3>(b);
    w[1] = window<-2>(b);
    w[2] = window<-1>(b);
    w[3] = window<0>(b);
    w[4] = window<1>(b);
    w[5] = window<2>(b);
    w[6] = window<3>(b);
    w[7] = window<4>(b);
    w[8] = window<5>(b);
    w[9] = window<6>(b);
    w[10] = window<7>(b);
}

#undef KDR_AVX2

}  // namespace kdr::bignum::words::columns::kernels
