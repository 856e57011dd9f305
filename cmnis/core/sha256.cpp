// SHA-256 (FIPS 180-4): the portable rounds and the SHA-extensions rounds.
#include "cmnis/core/digests.h"

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "bignum/cpu.h"

namespace kdris {

namespace {

alignas(16) const uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Four rounds of the portable code, with the schedule word computed in place from round 16 on.
template <int R>
inline void round4(uint32_t (&v)[8], uint32_t (&w)[16]) {
    for (int j = 0; j < 4; ++j) {
        const int i = R + j;
        uint32_t x = w[i & 15];
        if (i >= 16) {
            uint32_t w15 = w[(i + 1) & 15], w2 = w[(i + 14) & 15];
            x += (rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3)) + w[(i + 9) & 15] +
                 (rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10));
            w[i & 15] = x;
        }
        uint32_t &a = v[(64 - i) & 7], &b = v[(65 - i) & 7], &c = v[(66 - i) & 7], &d = v[(67 - i) & 7];
        uint32_t &e = v[(68 - i) & 7], &f = v[(69 - i) & 7], &g = v[(70 - i) & 7], &h = v[(71 - i) & 7];
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + kK[i] + x;
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));
        d += t1;
        h = t1 + t2;
    }
}

template <int... G>
inline void rounds(uint32_t (&v)[8], uint32_t (&w)[16], std::integer_sequence<int, G...>) {
    (round4<4 * G>(v, w), ...);
}

}  // namespace

void sha256BlocksPortable(uint32_t* h, const uint8_t* p, size_t count) {
    for (; count; --count, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = loadBe32(p + 4 * i);
        // v is indexed so that no variable moves between rounds: round i reads a at (64 - i) & 7.
        uint32_t v[8];
        for (int i = 0; i < 8; ++i) v[i] = h[i];
        rounds(v, w, std::make_integer_sequence<int, 16>{});
        for (int i = 0; i < 8; ++i) h[i] += v[i];
    }
}

namespace {

// Rounds 4G to 4G+3 with the SHA extensions; m[0..3] hold the rotating message words.
template <int G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void sha256Group(__m128i& s0, __m128i& s1,
                                                                             __m128i (&m)[4]) {
    __m128i msg = _mm_add_epi32(m[G & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(kK + 4 * G)));
    s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
    if constexpr (G >= 3 && G <= 14) {
        __m128i t = _mm_alignr_epi8(m[G & 3], m[(G - 1) & 3], 4);
        m[(G + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(m[(G + 1) & 3], t), m[G & 3]);
    }
    s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(msg, 0x0E));
    if constexpr (G >= 1 && G <= 12) m[(G - 1) & 3] = _mm_sha256msg1_epu32(m[(G - 1) & 3], m[G & 3]);
}

template <int... G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void sha256Groups(
    __m128i& s0, __m128i& s1, __m128i (&m)[4], std::integer_sequence<int, G...>) {
    (sha256Group<G>(s0, s1, m), ...);
}

}  // namespace

// The 32-bit Windows convention promises a stack aligned to 4 bytes only, and the compiler spills
// vectors to the stack and reads them back as aligned operands: realign on entry.
__attribute__((target("sha,sse4.1"), force_align_arg_pointer)) void sha256BlocksShaExt(uint32_t* h, const uint8_t* p, size_t count) {
    const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The instructions keep the state as ABEF and CDGH.
    __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
    __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
    __m128i s0 = _mm_alignr_epi8(t, s1, 8);
    s1 = _mm_blend_epi16(s1, t, 0xF0);
    for (; count; --count, p += 64) {
        // 32-bit code has eight vector registers, all needed by the rounds, so one pair of values
        // lives in memory during a block. The empty statements make it the copies: left alone, the
        // compiler keeps the state itself there and passes it through memory from block to block,
        // which lengthens the rounds' dependency chain by a store and a load.
        __asm__("" : "+x"(s0), "+x"(s1));
        const __m128i save0 = s0, save1 = s1;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), mask);
        sha256Groups(s0, s1, m, std::make_integer_sequence<int, 16>{});
        s0 = _mm_add_epi32(s0, save0);
        s1 = _mm_add_epi32(s1, save1);
        __asm__("" : "+x"(s0), "+x"(s1));
    }
    t = _mm_shuffle_epi32(s0, 0x1B);
    s1 = _mm_shuffle_epi32(s1, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(t, s1, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(s1, t, 8));
}

BlockFunction sha256Blocks() {
    return kdr::bignum::cpuHasShaExtensions() ? sha256BlocksShaExt : sha256BlocksPortable;
}

void sha256Start(Sha256State& s) {
    static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memset(&s, 0, sizeof s);
    memcpy(s.h, kInit, sizeof kInit);
}

void sha256Finish(Sha256State& s, uint8_t digest[32], BlockFunction blocks) {
    blockHashPad(s, true, blocks);
    for (int i = 0; i < 8; ++i) storeBe32(digest + 4 * i, s.h[i]);
}

}  // namespace kdris
