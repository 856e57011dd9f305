// Machine-specific base cases: the 4-word products written out in x86 assembly, and AVX2 forms of
// the 8-word products and of the sums that finish the Karatsuba steps.
// In the vector product each block of four result columns sums its 32x32-bit partial products in
// 64-bit lanes, kept as two sums (the low and the high halves of the products) so eight products
// cannot overflow a lane; the high sums move up one column, and a last carry step leaves one word per
// column. A carry out of that step is rare (a column word near 2^32) and then taken by scalar code.
// The Karatsuba sums work the same way: column sums of whole words in 64-bit lanes, one carry step.
#include "bignum/bigword_kernel.h"

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define KDR_HAVE_AVX2_KERNELS 1
#else
#define KDR_HAVE_AVX2_KERNELS 0
#endif

#include "bignum/cpu.h"

namespace kdr::bignum::words::kernel {

namespace {

bool scalarAvailable();

}  // namespace

std::atomic<int> detail::g_level{-1};

int bestLevel() {
    static const int best =
        scalarAvailable() ? (KDR_HAVE_AVX2_KERNELS && cpuHasAvx2() ? kVector : kScalar) : kPortable;
    return best;
}

void select(Choice choice) {
    int chosen = bestLevel();
    if (choice == Choice::Portable) chosen = kPortable;
    if (choice == Choice::NoVector && chosen > kScalar) chosen = kScalar;
    detail::g_level.store(chosen, std::memory_order_relaxed);
}

int detail::firstLevel() {
    int current = bestLevel();
    int expected = -1;
    // A concurrent select() wins over the first automatic choice.
    if (!g_level.compare_exchange_strong(expected, current, std::memory_order_relaxed)) current = expected;
    return current;
}

namespace {

#if defined(__i386__) && defined(__GNUC__)

// The 4-word base cases written out for 32-bit x86: the compiler's version of the column loop spills
// its accumulators, and at this size a vector form costs more in setup than it saves.
// One partial product a[i] * b[j] (byte offsets) into the column accumulator (x, y, z):
#define KDR_MAC(i, j, x, y, z)                                                   \
    "movl " #i "(%[a]), %%eax\n\tmull " #j "(%[b])\n\t"                          \
    "addl %%eax, %[" #x "]\n\tadcl %%edx, %[" #y "]\n\tadcl $0, %[" #z "]\n\t"
// The same product counted twice (the cross terms of a square).
#define KDR_MAC2(i, j, x, y, z)                                                  \
    "movl " #i "(%[a]), %%eax\n\tmull " #j "(%[b])\n\t"                          \
    "addl %%eax, %[" #x "]\n\tadcl %%edx, %[" #y "]\n\tadcl $0, %[" #z "]\n\t"   \
    "addl %%eax, %[" #x "]\n\tadcl %%edx, %[" #y "]\n\tadcl $0, %[" #z "]\n\t"
// Stores the finished column word x at byte offset k of r and clears x for the column after next.
#define KDR_STORE(k, x) "movl %[r], %%eax\n\tmovl %[" #x "], " #k "(%%eax)\n\txorl %[" #x "], %[" #x "]\n\t"
#define KDR_COLUMNS_BEGIN "xorl %[c0], %[c0]\n\txorl %[c1], %[c1]\n\txorl %[c2], %[c2]\n\t"
// Seven registers: the product pair, three accumulators and the two operands; r stays in memory.
#define KDR_COLUMNS_END(second)                                       \
    : [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2)               \
    : [a] "r"(a), [b] "r"(second), [r] "m"(r)                       \
    : "eax", "edx", "cc", "memory"

bool scalarAvailable() { return true; }

}  // namespace

void multiply4Scalar(word* r, const word* a, const word* b) {
    word c0, c1, c2;
    asm volatile(KDR_COLUMNS_BEGIN
                 KDR_MAC(0, 0, c0, c1, c2) KDR_STORE(0, c0)
                 KDR_MAC(0, 4, c1, c2, c0) KDR_MAC(4, 0, c1, c2, c0) KDR_STORE(4, c1)
                 KDR_MAC(0, 8, c2, c0, c1) KDR_MAC(4, 4, c2, c0, c1) KDR_MAC(8, 0, c2, c0, c1) KDR_STORE(8, c2)
                 KDR_MAC(0, 12, c0, c1, c2) KDR_MAC(4, 8, c0, c1, c2) KDR_MAC(8, 4, c0, c1, c2)
                 KDR_MAC(12, 0, c0, c1, c2) KDR_STORE(12, c0)
                 KDR_MAC(4, 12, c1, c2, c0) KDR_MAC(8, 8, c1, c2, c0) KDR_MAC(12, 4, c1, c2, c0) KDR_STORE(16, c1)
                 KDR_MAC(8, 12, c2, c0, c1) KDR_MAC(12, 8, c2, c0, c1) KDR_STORE(20, c2)
                 KDR_MAC(12, 12, c0, c1, c2) KDR_STORE(24, c0)
                 KDR_STORE(28, c1)
                 KDR_COLUMNS_END(b));
}

void square4Scalar(word* r, const word* a) {
    word c0, c1, c2;
    asm volatile(KDR_COLUMNS_BEGIN
                 KDR_MAC(0, 0, c0, c1, c2) KDR_STORE(0, c0)
                 KDR_MAC2(0, 4, c1, c2, c0) KDR_STORE(4, c1)
                 KDR_MAC2(0, 8, c2, c0, c1) KDR_MAC(4, 4, c2, c0, c1) KDR_STORE(8, c2)
                 KDR_MAC2(0, 12, c0, c1, c2) KDR_MAC2(4, 8, c0, c1, c2) KDR_STORE(12, c0)
                 KDR_MAC2(4, 12, c1, c2, c0) KDR_MAC(8, 8, c1, c2, c0) KDR_STORE(16, c1)
                 KDR_MAC2(8, 12, c2, c0, c1) KDR_STORE(20, c2)
                 KDR_MAC(12, 12, c0, c1, c2) KDR_STORE(24, c0)
                 KDR_STORE(28, c1)
                 KDR_COLUMNS_END(a));
}

void square8Scalar(word* r, const word* a) {
    word t[8];
    square4Scalar(r, a);
    square4Scalar(r + 8, a + 4);
    multiply4Scalar(t, a, a + 4);
    // r[4..12) += 2 t: the doubling and the sum are two carry chains, their carries parked in cl
    // and dl between the words.
    word doubling = 0, sum = 0;
    asm volatile(
#define KDR_DOUBLE_ADD(k)                                                                          \
    "movl " #k "(%[t]), %%eax\n\tbtl $0, %[d]\n\tadcl %%eax, %%eax\n\tsetc %b[d]\n\t"               \
    "btl $0, %[s]\n\tadcl %%eax, 16+" #k "(%[r])\n\tsetc %b[s]\n\t"
        KDR_DOUBLE_ADD(0) KDR_DOUBLE_ADD(4) KDR_DOUBLE_ADD(8) KDR_DOUBLE_ADD(12)
        KDR_DOUBLE_ADD(16) KDR_DOUBLE_ADD(20) KDR_DOUBLE_ADD(24) KDR_DOUBLE_ADD(28)
#undef KDR_DOUBLE_ADD
        : [d] "+c"(doubling), [s] "+d"(sum)
        : [t] "r"(t), [r] "r"(r)
        : "eax", "cc", "memory");
    incrementWords(r + 12, 4, doubling + sum);
    wipeWords(t, 8);
}

#undef KDR_MAC
#undef KDR_MAC2
#undef KDR_STORE
#undef KDR_COLUMNS_BEGIN
#undef KDR_COLUMNS_END

#else

bool scalarAvailable() { return false; }

}  // namespace

void multiply4Scalar(word*, const word*, const word*) {}
void square4Scalar(word*, const word*) {}
void square8Scalar(word*, const word*) {}

#endif

#if KDR_HAVE_AVX2_KERNELS

namespace {

#define KDR_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Clears a stack array of intermediate sums (a multiple of 32 bytes) before it goes out of scope:
// like every temporary word array of the arithmetic, it leaves no copy of the values behind. The
// empty asm keeps the compiler from dropping the stores.
KDR_AVX2 void wipeStack(void* p, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(static_cast<char*>(p) + i), _mm256_setzero_si256());
    asm volatile("" : : "r"(p) : "memory");
}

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

// Columns C .. C + 3 of the N x N product: the words go to r[C..C+4) and, when Keep is set, the
// exact column values (below 2^33) to q[C..C+4) for the rare carry fix-up.
template <int N, int C, bool Keep>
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
    if constexpr (Keep) _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + C), v);
    const __m256i packed = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + C), _mm256_castsi256_si128(packed));
}

// All blocks below 4 Blocks; returns true when some column word reached 2^32.
template <int N, int Blocks, bool Keep>
KDR_AVX2 bool blocks(word* r, uint64_t* q, const word* a, const word* b) {
    Carries k{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    block<N, 0, Keep>(r, q, a, b, k);
    if constexpr (Blocks > 1) block<N, 4, Keep>(r, q, a, b, k);
    if constexpr (Blocks > 2) block<N, 8, Keep>(r, q, a, b, k);
    if constexpr (Blocks > 3) block<N, 12, Keep>(r, q, a, b, k);
    return !_mm256_testz_si256(k.overflow, _mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1));
}

// The rare case: the columns again, kept this time, and their carries rippled through the words.
template <int N, int Blocks>
__attribute__((noinline, target("avx2"))) void rippleProduct(word* r, const word* a, const word* b) {
    uint64_t q[4 * Blocks];
    blocks<N, Blocks, true>(r, q, a, b);
    uint64_t carry = 0;
    for (size_t i = 0; i < 4 * Blocks; ++i) {
        carry += q[i];
        r[i] = static_cast<word>(carry);
        carry >>= 32;
    }
    wipeStack(q, sizeof q);
}

// The columns below 4 Blocks of the N x N product (r must not overlap a or b).
template <int N, int Blocks>
KDR_AVX2 void productBody(word* r, const word* a, const word* b) {
    if (blocks<N, Blocks, false>(r, nullptr, a, b)) rippleProduct<N, Blocks>(r, a, b);
}

template <int N, int Blocks>
__attribute__((target("avx2"))) void product(word* r, const word* a, const word* b) {
    productBody<N, Blocks>(r, a, b);
    _mm256_zeroupper();
}

// Four words at p zero-extended to 64-bit lanes (complemented first when Complement is set).
template <bool Complement>
KDR_AVX2 __m256i widen(const word* p) {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (Complement) w = _mm_xor_si128(w, _mm_set1_epi32(-1));
    return _mm256_cvtepu32_epi64(w);
}

// The column sums of the Karatsuba step, all read before anything is written (the ranges overlap).
template <int Sign>
KDR_AVX2 void combineSums(uint64_t* v, const word* r, const word* m, size_t n) {
    const size_t h = n / 2;
    for (size_t i = 0; i < n; i += 4) {
        __m256i x = _mm256_add_epi64(widen<false>(r + h + i), widen<false>(r + i));
        x = _mm256_add_epi64(x, widen<false>(r + n + i));
        if constexpr (Sign != 0) x = _mm256_add_epi64(x, widen<(Sign < 0)>(m + i));
        if constexpr (Sign < 0)
            if (i == 0) x = _mm256_add_epi64(x, _mm256_setr_epi64x(1, 0, 0, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + i), x);
    }
}

// Words out[0..n) from the column sums v (each below 2^34): one step moves the high parts up a word;
// only a word that then reaches 2^32 (rare) needs the carries rippled. Returns the carry out.
KDR_AVX2 word settle(word* out, const uint64_t* v, size_t n) {
    __m256i highBelow = _mm256_setzero_si256(), overflow = _mm256_setzero_si256();
    const __m256i pack = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    for (size_t i = 0; i < n; i += 4) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
        const __m256i highRot = rotateUp(_mm256_srli_epi64(x, 32));
        const __m256i w = _mm256_add_epi64(_mm256_blend_epi32(x, _mm256_setzero_si256(), 0xAA),
                                           carryIn(highRot, highBelow));
        highBelow = highRot;
        overflow = _mm256_or_si256(overflow, w);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(w, pack)));
    }
    if (_mm256_testz_si256(overflow, _mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1)))
        return static_cast<word>(v[n - 1] >> 32);
    uint64_t acc = 0;
    for (size_t i = 0; i < n; ++i) {
        acc += v[i];
        out[i] = static_cast<word>(acc);
        acc >>= 32;
    }
    return static_cast<word>(acc);
}

KDR_AVX2 word combineBody(word* r, const word* m, size_t n, int sign) {
    uint64_t v[kCombineMax];
    // With the sign negative, adding the complement of m and 1 adds W^n - m; the W^n comes off the
    // carry at the end.
    if (sign > 0)
        combineSums<1>(v, r, m, n);
    else if (sign < 0)
        combineSums<-1>(v, r, m, n);
    else
        combineSums<0>(v, r, m, n);
    const word carry = settle(r + n / 2, v, n);
    wipeStack(v, n * sizeof v[0]);
    return sign < 0 ? carry - 1 : carry;
}

}  // namespace

__attribute__((target("avx2"))) word combineVector(word* r, const word* m, size_t n, int sign) {
    const word carry = combineBody(r, m, n, sign);
    _mm256_zeroupper();
    return carry;
}

__attribute__((target("avx2"))) word multiply16Vector(word* r, word* t, const word* a, const word* b, int ca, int cb) {
    // r holds |a0 - a1| and |b1 - b0|; the three 8-word products and the sums in one call.
    productBody<8, 4>(t, r, r + 8);
    productBody<8, 4>(r, a, b);
    productBody<8, 4>(r + 16, a + 8, b + 8);
    const int sign = (ca == 0 || cb == 0) ? 0 : ((ca > 0) == (cb > 0) ? 1 : -1);
    const word carry = combineBody(r, t, 16, sign);
    _mm256_zeroupper();
    return carry;
}

__attribute__((target("avx2"))) void multiplyBottom16Vector(word* r, const word* a, const word* b) {
    // a0 b0 in full, plus the low halves of a0 b1 and a1 b0 at word 8, as words::multiplyBottom
    // recurses, in one call.
    word cross[2][8];
    productBody<8, 4>(r, a, b);
    productBody<8, 2>(cross[0], a, b + 8);
    productBody<8, 2>(cross[1], a + 8, b);
    uint64_t v[8];
    for (size_t i = 0; i < 8; i += 4) {
        const __m256i x = _mm256_add_epi64(widen<false>(r + 8 + i), widen<false>(cross[0] + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + i), _mm256_add_epi64(x, widen<false>(cross[1] + i)));
    }
    settle(r + 8, v, 8);
    wipeStack(v, sizeof v);
    wipeStack(cross, sizeof cross);
    _mm256_zeroupper();
}

namespace {

// Column sums x[i] + y[i] + z[i] + (w[i], its complement, or nothing by Sign) into v, extra added
// to the lowest.
template <int Sign, bool ComplementFirst>
KDR_AVX2 void sums4(uint64_t* v, const word* x, const word* y, const word* z, const word* w, size_t n, word extra) {
    for (size_t i = 0; i < n; i += 4) {
        __m256i s = _mm256_add_epi64(widen<false>(x + i), widen<ComplementFirst>(y + i));
        if (i == 0) s = _mm256_add_epi64(s, _mm256_setr_epi64x(extra, 0, 0, 0));
        s = _mm256_add_epi64(s, widen<ComplementFirst>(z + i));
        if constexpr (Sign != 0) s = _mm256_add_epi64(s, widen<(Sign > 0) == ComplementFirst>(w + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + i), s);
    }
}

template <int Sign>
KDR_AVX2 word topCombine(word* r, const word* l, const word* q, const word* m, size_t n) {
    const size_t h = n / 2;
    uint64_t v[kCombineMax / 2];
    word p1[kCombineMax / 2];
    // p1 = l1 - l0 - q0 - sign m0, each subtrahend added as its complement plus one (K of them);
    // the missing K W^h against the carry out C gives the carry c = K - C of the low half of
    // p1 + a0 b0 + a1 b1 + sign m, whose rest is l1.
    constexpr word K = Sign > 0 ? 3 : 2;
    sums4<Sign, true>(v, l + h, l, q, m, h, K);
    const word c = K - settle(p1, v, h);
    // top = a1 b1 + (p1 + q1 + sign m1 + c) at word 0; a negative sign adds the complement of m1
    // plus one, and the extra W^h comes off the carry.
    sums4<Sign, false>(v, q, p1, q + h, m + h, h, c + (Sign < 0 ? 1 : 0));
    const word carry = settle(r, v, h);
    wipeStack(v, h * sizeof v[0]);
    wipeStack(p1, h * sizeof p1[0]);
    for (size_t i = h; i < n; ++i) r[i] = q[i];
    return Sign < 0 ? carry - 1 : carry;
}

}  // namespace

__attribute__((target("avx2"))) word topCombineVector(word* r, const word* l, const word* q, const word* m, size_t n,
                                                      int sign) {
    const word carry = sign > 0 ? topCombine<1>(r, l, q, m, n)
                                : (sign < 0 ? topCombine<-1>(r, l, q, m, n) : topCombine<0>(r, l, q, m, n));
    _mm256_zeroupper();
    return carry;
}

namespace {

KDR_AVX2 word addDoubledBody(word* r, const word* t, size_t n) {
    uint64_t v[kCombineMax];
    for (size_t i = 0; i < n; i += 4) {
        const __m256i x = widen<false>(t + i);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + i),
                            _mm256_add_epi64(widen<false>(r + i), _mm256_add_epi64(x, x)));
    }
    const word carry = settle(r, v, n);
    wipeStack(v, n * sizeof v[0]);
    return carry;
}

}  // namespace

__attribute__((target("avx2"))) word square16Vector(word* r, word* t, const word* a) {
    // The two 8-word squares, the cross product and r[8..24) += 2 a0 a1, as words::square recurses,
    // in one call.
    square8Scalar(r, a);
    square8Scalar(r + 16, a + 8);
    productBody<8, 4>(t, a, a + 8);
    const word carry = addDoubledBody(r + 8, t, 16);
    _mm256_zeroupper();
    return carry;
}

__attribute__((target("avx2"))) void addTwoVector(word* r, const word* x, const word* y, size_t n) {
    uint64_t v[kCombineMax];
    for (size_t i = 0; i < n; i += 4)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + i),
                            _mm256_add_epi64(widen<false>(r + i), _mm256_add_epi64(widen<false>(x + i), widen<false>(y + i))));
    settle(r, v, n);
    wipeStack(v, n * sizeof v[0]);
    _mm256_zeroupper();
}

__attribute__((target("avx2"))) word addDoubledVector(word* r, const word* t, size_t n) {
    const word carry = addDoubledBody(r, t, n);
    _mm256_zeroupper();
    return carry;
}

void multiply8Vector(word* r, const word* a, const word* b) { product<8, 4>(r, a, b); }
void multiplyBottom8Vector(word* r, const word* a, const word* b) { product<8, 2>(r, a, b); }

#else

void multiply8Vector(word*, const word*, const word*) {}
word combineVector(word*, const word*, size_t, int) { return 0; }
word multiply16Vector(word*, word*, const word*, const word*, int, int) { return 0; }
void multiplyBottom16Vector(word*, const word*, const word*) {}
word addDoubledVector(word*, const word*, size_t) { return 0; }
word square16Vector(word*, word*, const word*) { return 0; }
void addTwoVector(word*, const word*, const word*, size_t) {}
word topCombineVector(word*, const word*, const word*, const word*, size_t, int) { return 0; }
void multiplyBottom8Vector(word*, const word*, const word*) {}

#endif

}  // namespace kdr::bignum::words::kernel
