// SHA-1 (FIPS 180-4): the portable rounds and the SHA-extensions rounds.
#include "cmnis/core/digests.h"

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "bignum/cpu.h"

namespace kdris {

void sha1BlocksPortable(uint32_t* h, const uint8_t* p, size_t count) {
    for (; count; --count, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = loadBe32(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t x = w[i & 15];
            if (i >= 16) {
                x = rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ x, 1);
                w[i & 15] = x;
            }
            uint32_t f, k;
            if (i < 20) {
                f = d ^ (b & (c ^ d));
                k = 0x5a827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ed9eba1;
            } else if (i < 60) {
                f = (b & c) | (d & (b | c));
                k = 0x8f1bbcdc;
            } else {
                f = b ^ c ^ d;
                k = 0xca62c1d6;
            }
            uint32_t t = rotl(a, 5) + f + e + k + x;
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

namespace {

// One group of four rounds. The message words rotate through m[0..3]; e[] alternates between the two
// E registers. Indices are constants after unrolling, so everything stays in registers.
template <int I>
__attribute__((target("sha,sse4.1"), always_inline)) inline void sha1Group(__m128i& abcd, __m128i (&e)[2],
                                                                           __m128i (&m)[4]) {
    __m128i& cur = e[I & 1];
    __m128i& next = e[(I + 1) & 1];
    if constexpr (I == 0) {
        cur = _mm_add_epi32(cur, m[0]);
    } else {
        cur = _mm_sha1nexte_epu32(cur, m[I & 3]);
    }
    next = abcd;
    if constexpr (I >= 3 && I <= 18) m[(I + 1) & 3] = _mm_sha1msg2_epu32(m[(I + 1) & 3], m[I & 3]);
    abcd = _mm_sha1rnds4_epu32(abcd, cur, I / 5);
    if constexpr (I >= 1 && I <= 16) m[(I - 1) & 3] = _mm_sha1msg1_epu32(m[(I - 1) & 3], m[I & 3]);
    if constexpr (I >= 2 && I <= 17) m[(I - 2) & 3] = _mm_xor_si128(m[(I - 2) & 3], m[I & 3]);
}

template <int... I>
__attribute__((target("sha,sse4.1"), always_inline)) inline void sha1Groups(
    __m128i& abcd, __m128i (&e)[2], __m128i (&m)[4], std::integer_sequence<int, I...>) {
    (sha1Group<I>(abcd, e, m), ...);
}

}  // namespace

// The 32-bit Windows convention promises a stack aligned to 4 bytes only, and the compiler spills
// vectors to the stack and reads them back as aligned operands: realign on entry.
__attribute__((target("sha,sse4.1"), force_align_arg_pointer)) void sha1BlocksShaExt(uint32_t* h, const uint8_t* p, size_t count) {
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (; count; --count, p += 64) {
        // Keeps the state in registers and the copies in memory (see the SHA-256 code).
        __asm__("" : "+x"(abcd), "+x"(e0));
        const __m128i abcdSave = abcd, eSave = e0;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), mask);
        __m128i e[2] = {e0, _mm_setzero_si128()};
        sha1Groups(abcd, e, m, std::make_integer_sequence<int, 20>{});
        e0 = _mm_sha1nexte_epu32(e[0], eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
        __asm__("" : "+x"(abcd), "+x"(e0));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

BlockFunction sha1Blocks() {
    return kdr::bignum::cpuHasShaExtensions() ? sha1BlocksShaExt : sha1BlocksPortable;
}

void sha1Start(Sha1State& s) {
    memset(&s, 0, sizeof s);
    s.h[0] = 0x67452301;
    s.h[1] = 0xefcdab89;
    s.h[2] = 0x98badcfe;
    s.h[3] = 0x10325476;
    s.h[4] = 0xc3d2e1f0;
}

void sha1Finish(Sha1State& s, uint8_t digest[20], BlockFunction blocks) {
    blockHashPad(s, true, blocks);
    for (int i = 0; i < 5; ++i) storeBe32(digest + 4 * i, s.h[i]);
}

}  // namespace kdris
