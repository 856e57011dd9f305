// SHA-512 and SHA-384 (FIPS 180-4): 128-byte blocks of 64-bit words. One compression serves both;
// SHA-384 differs only in its initial values and in keeping six of the eight words.
#include "cmnis/core/sha512.h"

#include <cstring>

#include "cmnis/core/block_hash.h"

namespace kdris {

namespace {

// One constant per round, picked by the round index in blocks512, so the order matters. Both
// digests use this table.
constexpr uint64_t kRound[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

constexpr uint64_t kStart512[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                   0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                   0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
constexpr uint64_t kStart384[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull,
                                   0x152fecd8f70e5939ull, 0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
                                   0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};

// Needs n from 1 to 63: at 0 the left shift would be by 64, which C++ leaves undefined.
inline uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Builds the word byte by byte, first byte highest, so neither the host's byte order nor the
// alignment of p matters.
inline uint64_t loadBig64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

// Folds count blocks of 128 bytes at p into the eight words at h, in place; a count of 0 changes
// nothing.
void blocks512(uint64_t* h, const uint8_t* p, size_t count) {
    uint64_t w[80];
    for (; count; --count, p += 128) {
        for (int i = 0; i < 16; ++i) w[i] = loadBig64(p + 8 * i);
        // Each word needs those 16, 15, 7 and 2 places back, so the schedule must fill upward:
        // w[16] comes from w[0], w[1], w[9] and w[14].
        for (int i = 16; i < 80; ++i) {
            uint64_t s0 = rotr(w[i - 15], 1) ^ rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
            uint64_t s1 = rotr(w[i - 2], 19) ^ rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int i = 0; i < 80; ++i) {
            // The term (e & f) ^ (~e & g) takes f's bit where e has a 1 and g's where it has a 0.
            // Sums wrap modulo 2^64.
            uint64_t t1 = k + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            // The last term is the bitwise majority of a, b and c: bits 1, 1, 0 give 1 ^ 0 ^ 0 =
            // 1.
            uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
            // The variables move along one place, last first, so each is read before it is
            // overwritten; e needs the old d.
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += k;
    }
}

// Pads and compresses what is left, then writes the first words of h big-endian, 8 * words bytes.
// It expects the count mod 128 unprocessed bytes at the front of the buffer. Both buffer and h
// change, so the state needs a new start before it hashes again.
void finish(Sha512State& s, uint8_t* digest, unsigned words) {
    // The bit count is a 128-bit field; bytes fed fit in 64 bits, so its top 3 bits go to the high half.
    const uint64_t bytes = s.count;
    size_t used = static_cast<size_t>(bytes & 127);
    s.buffer[used++] = 0x80;
    // The length field fills bytes 112 to 127. With 111 bytes waiting, the 0x80 makes used 112 and
    // one block is enough; with 112 it makes 113, so this block goes out without a length and
    // another follows.
    if (used > 112) {
        memset(s.buffer + used, 0, 128 - used);
        blocks512(s.h, s.buffer, 1);
        used = 0;
    }
    memset(s.buffer + used, 0, 128 - used);
    // Bytes times 8, split in two: 3 bytes give high 0 and low 24, while 2^61 bytes give high 1
    // and low 0.
    const uint64_t high = bytes >> 61, low = bytes << 3;
    for (int i = 0; i < 8; ++i) {
        s.buffer[112 + i] = static_cast<uint8_t>(high >> (56 - 8 * i));
        s.buffer[120 + i] = static_cast<uint8_t>(low >> (56 - 8 * i));
    }
    blocks512(s.h, s.buffer, 1);
    for (unsigned i = 0; i < words; ++i)
        for (int j = 0; j < 8; ++j) digest[8 * i + j] = static_cast<uint8_t>(s.h[i] >> (56 - 8 * j));
}

}  // namespace

void sha512Start(Sha512State& s) {
    memcpy(s.h, kStart512, sizeof s.h);
    // The buffer needs no clearing, since the count says how many of its bytes are valid.
    s.count = 0;
}

void sha384Start(Sha512State& s) {
    memcpy(s.h, kStart384, sizeof s.h);
    s.count = 0;
}

void sha512Feed(Sha512State& s, const void* data, size_t length) {
    // Must be read before the count grows: it is how many bytes already wait in the buffer.
    size_t used = static_cast<size_t>(s.count & 127);
    s.count += length;
    feedBlocks<128>(s.buffer, used, static_cast<const uint8_t*>(data), length,
                    [&](const uint8_t* b, size_t count) { blocks512(s.h, b, count); });
}

void sha512Finish(Sha512State& s, uint8_t digest[64]) { finish(s, digest, 8); }

void sha384Finish(Sha512State& s, uint8_t digest[48]) { finish(s, digest, 6); }

}  // namespace kdris
