// AVX2 base-case products. Each block of four result columns sums its 32x32-bit partial products in
// 64-bit lanes, kept as two sums (the low and the high halves of the products) so eight products
// cannot overflow a lane; the high sums move up one column, and a last carry step leaves one word per
// column. A carry out of that step is rare (a column word near 2^32) and then taken by scalar code.
#include "integrity/bigword_kernel.h"

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define KDR_HAVE_AVX2_KERNELS 1
#endif

namespace kdr::integrity::words::kernel {

namespace {

// -1 not yet decided, 0 portable, 1 AVX2.
std::atomic<int> g_mode{-1};

bool detectAvx2() {
#if KDR_HAVE_AVX2_KERNELS
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((ecx & osxsave) == 0 || (ecx & avx) == 0) return false;
    // The system must save the vector registers across task switches (XCR0: SSE and AVX state).
    unsigned xcr0Low, xcr0High;
    asm volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 6) != 6) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 5)) != 0;
#else
    return false;
#endif
}

bool availableOnce() {
    static const bool available = detectAvx2();
    return available;
}

}  // namespace

bool vectorAvailable() { return availableOnce(); }

void select(Choice choice) {
    const bool want = choice != Choice::Portable;
    g_mode.store(want && availableOnce() ? 1 : 0, std::memory_order_relaxed);
}

bool vectorActive() {
    int mode = g_mode.load(std::memory_order_relaxed);
    if (mode < 0) {
        mode = availableOnce() ? 1 : 0;
        int expected = -1;
        // A concurrent select() wins over the first automatic choice.
        if (!g_mode.compare_exchange_strong(expected, mode, std::memory_order_relaxed)) mode = expected;
    }
    return mode == 1;
}

#if KDR_HAVE_AVX2_KERNELS

namespace {

#define KDR_AVX2 __attribute__((target("avx2"), always_inline)) inline

// a[S .. S + 4) zero-extended to 64-bit lanes, zero outside a[0..N). Lanes outside are masked: they
// are neither read nor allowed to fault.
template <int N, int S>
KDR_AVX2 __m256i lanes(const word* a) {
    if constexpr (S >= 0 && S + 4 <= N) {
        return _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + S)));
    } else {
        const __m128i mask = _mm_setr_epi32(S >= 0 && S < N ? -1 : 0, S + 1 >= 0 && S + 1 < N ? -1 : 0,
                                            S + 2 >= 0 && S + 2 < N ? -1 : 0, S + 3 >= 0 && S + 3 < N ? -1 : 0);
        return _mm256_cvtepu32_epi64(_mm_maskload_epi32(reinterpret_cast<const int*>(a) + S, mask));
    }
}

// Adds the products a[C + l - j] * b[j] of result columns C .. C + 3 for j from J to JEnd.
template <int N, int C, int J, int JEnd>
KDR_AVX2 void accumulate(__m256i& lo, __m256i& hi, const word* a, const word* b) {
    if constexpr (J <= JEnd) {
        const __m256i p = _mm256_mul_epu32(lanes<N, C - J>(a), _mm256_set1_epi32(static_cast<int>(b[J])));
        lo = _mm256_add_epi64(lo, _mm256_blend_epi32(p, _mm256_setzero_si256(), 0xAA));
        hi = _mm256_add_epi64(hi, _mm256_srli_epi64(p, 32));
        // Keeps the sums in order: a regrouped sum needs more than the eight vector registers of
        // 32-bit code and spills to the stack.
        asm("" : "+x"(lo), "+x"(hi));
        accumulate<N, C, J + 1, JEnd>(lo, hi, a, b);
    }
}

// Moves each lane up one column: lane 0 takes the top lane of the block below (given rotated).
KDR_AVX2 __m256i rotateUp(__m256i v) { return _mm256_permute4x64_epi64(v, _MM_SHUFFLE(2, 1, 0, 3)); }
KDR_AVX2 __m256i carryIn(__m256i rotated, __m256i rotatedBelow) {
    return _mm256_blend_epi32(rotated, rotatedBelow, 0x03);
}

struct Carries {
    __m256i highBelow;   // the rotated high sums of the block below
    __m256i carryBelow;  // the rotated carries of the block below
    __m256i overflow;    // any column word that reached 2^32
};

// Columns C .. C + 3 of the N x N product: the words go to r[C..C+4), the exact column values
// (below 2^33) to q[C..C+4) for the rare carry fix-up.
template <int N, int C>
KDR_AVX2 void block(word* r, uint64_t* q, const word* a, const word* b, Carries& k) {
    constexpr int jFirst = C - (N - 1) > 0 ? C - (N - 1) : 0;
    constexpr int jLast = C + 3 < N - 1 ? C + 3 : N - 1;
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    accumulate<N, C, jFirst, jLast>(lo, hi, a, b);
    const __m256i hiRot = rotateUp(hi);
    const __m256i t = _mm256_add_epi64(lo, carryIn(hiRot, k.highBelow));  // below 2^36
    k.highBelow = hiRot;
    const __m256i cRot = rotateUp(_mm256_srli_epi64(t, 32));
    const __m256i v = _mm256_add_epi64(_mm256_blend_epi32(t, _mm256_setzero_si256(), 0xAA),
                                       carryIn(cRot, k.carryBelow));
    k.carryBelow = cRot;
    k.overflow = _mm256_or_si256(k.overflow, v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + C), v);
    const __m256i packed = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + C), _mm256_castsi256_si128(packed));
}

// The rare case: some column value reached 2^32, so the carries ripple through the words.
void rippleCarries(word* r, const uint64_t* q, size_t n) {
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        carry += q[i];
        r[i] = static_cast<word>(carry);
        carry >>= 32;
    }
}

// The columns below 4 Blocks of the N x N product.
template <int N, int Blocks>
__attribute__((target("avx2"))) void product(word* r, const word* a, const word* b) {
    uint64_t q[4 * Blocks];
    Carries k{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    block<N, 0>(r, q, a, b, k);
    if constexpr (Blocks > 1) block<N, 4>(r, q, a, b, k);
    if constexpr (Blocks > 2) block<N, 8>(r, q, a, b, k);
    if constexpr (Blocks > 3) block<N, 12>(r, q, a, b, k);
    const __m256i high = _mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1);
    if (!_mm256_testz_si256(k.overflow, high)) rippleCarries(r, q, 4 * Blocks);
    _mm256_zeroupper();
}

}  // namespace

void multiply4Vector(word* r, const word* a, const word* b) { product<4, 2>(r, a, b); }
void multiply8Vector(word* r, const word* a, const word* b) { product<8, 4>(r, a, b); }
void multiplyBottom8Vector(word* r, const word* a, const word* b) { product<8, 2>(r, a, b); }

#else

void multiply4Vector(word*, const word*, const word*) {}
void multiply8Vector(word*, const word*, const word*) {}
void multiplyBottom8Vector(word*, const word*, const word*) {}

#endif

}  // namespace kdr::integrity::words::kernel
