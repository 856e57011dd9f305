// The 8-word base products of the column form. Each block of four result columns sums its 32x32-bit
// partial products in 64-bit lanes: one sum of the whole products (modulo 2^64) and one of their
// high words, so that eight products cannot overflow what is known; the high sums then move up one
// column.
#include "integrity/mont_columns_base.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

namespace kdr::integrity::words::columns {

namespace {

#define KDR_AVX2 __attribute__((target("avx2"), always_inline)) inline

KDR_AVX2 void store(col* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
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
KDR_AVX2 void base(col* c, const word* a, const word* b) {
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

}  // namespace

__attribute__((target("avx2"))) void baseProduct(col* c, const word* a, const word* b) { base<4>(c, a, b); }
__attribute__((target("avx2"))) void baseBottom(col* c, const word* a, const word* b) { base<2>(c, a, b); }

// The squares: the cross products once, doubled, and the squares of the words.
__attribute__((target("avx2"))) void baseSquare(col* c, const word* a) {
    __m256i below = _mm256_setzero_si256();
    squareBlock<0>(c, a, below);
    squareBlock<1>(c, a, below);
    squareBlock<2>(c, a, below);
    squareBlock<3>(c, a, below);
}

}  // namespace kdr::integrity::words::columns

#endif
