// MD5 (RFC 1321), written so that each step's boolean function is independent of the add chain.
#include "cmnis/core/digests.h"

#include <cstring>

namespace kdris {

namespace {

// Message word i (0 to 15) of the block at p. The copy lets p have any alignment; bytes 01 02 03
// 04 give 0x04030201.
inline uint32_t word(const uint8_t* p, int i) {
    uint32_t v;
    memcpy(&v, p + 4 * i, 4);  // x86 is little-endian, as MD5 is
    return v;
}

}  // namespace

// F and G avoid the complement; G's two terms have no common bit, so they may be added.
#define KDR_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Bit by bit, z picks x where it is 1 and y where it is 0. For x = 1100, y = 1010, z = 0110 the
// terms are 0100 and 1000, sum 1100.
#define KDR_MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define KDR_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
// Where z is 1 this gives x ^ y, where z is 0 the complement of y.
#define KDR_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Only a changes; b, c and d are read. The macro expands to two statements and names a and b more
// than once, so it needs plain variables and cannot be the body of an if without braces.
#define KDR_MD5_STEP(f, a, b, c, d, m, k, s) \
    a += f(b, c, d) + (m) + (k);             \
    a = rotl(a, s) + (b)

// Reads h once and writes it back once; between blocks the state lives in a to d. A count of 0
// leaves h as it was.
void md5Blocks(uint32_t* h, const uint8_t* p, size_t count) {
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (; count; --count, p += 64) {
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
        // The arguments rotate instead of the values: a step writes a, the next writes d and reads
        // that new a as its b. After four steps every name is back in its place. This round takes
        // the words in order.
        KDR_MD5_STEP(KDR_MD5_F, a, b, c, d, word(p, 0), 0xd76aa478, 7);
        KDR_MD5_STEP(KDR_MD5_F, d, a, b, c, word(p, 1), 0xe8c7b756, 12);
        KDR_MD5_STEP(KDR_MD5_F, c, d, a, b, word(p, 2), 0x242070db, 17);
        KDR_MD5_STEP(KDR_MD5_F, b, c, d, a, word(p, 3), 0xc1bdceee, 22);
        KDR_MD5_STEP(KDR_MD5_F, a, b, c, d, word(p, 4), 0xf57c0faf, 7);
        KDR_MD5_STEP(KDR_MD5_F, d, a, b, c, word(p, 5), 0x4787c62a, 12);
        KDR_MD5_STEP(KDR_MD5_F, c, d, a, b, word(p, 6), 0xa8304613, 17);
        KDR_MD5_STEP(KDR_MD5_F, b, c, d, a, word(p, 7), 0xfd469501, 22);
        KDR_MD5_STEP(KDR_MD5_F, a, b, c, d, word(p, 8), 0x698098d8, 7);
        KDR_MD5_STEP(KDR_MD5_F, d, a, b, c, word(p, 9), 0x8b44f7af, 12);
        KDR_MD5_STEP(KDR_MD5_F, c, d, a, b, word(p, 10), 0xffff5bb1, 17);
        KDR_MD5_STEP(KDR_MD5_F, b, c, d, a, word(p, 11), 0x895cd7be, 22);
        KDR_MD5_STEP(KDR_MD5_F, a, b, c, d, word(p, 12), 0x6b901122, 7);
        KDR_MD5_STEP(KDR_MD5_F, d, a, b, c, word(p, 13), 0xfd987193, 12);
        KDR_MD5_STEP(KDR_MD5_F, c, d, a, b, word(p, 14), 0xa679438e, 17);
        KDR_MD5_STEP(KDR_MD5_F, b, c, d, a, word(p, 15), 0x49b40821, 22);

        // From here the word index starts at 1 and grows by 5 modulo 16: 1, 6, 11, then 16, which
        // is 0.
        KDR_MD5_STEP(KDR_MD5_G, a, b, c, d, word(p, 1), 0xf61e2562, 5);
        KDR_MD5_STEP(KDR_MD5_G, d, a, b, c, word(p, 6), 0xc040b340, 9);
        KDR_MD5_STEP(KDR_MD5_G, c, d, a, b, word(p, 11), 0x265e5a51, 14);
        KDR_MD5_STEP(KDR_MD5_G, b, c, d, a, word(p, 0), 0xe9b6c7aa, 20);
        KDR_MD5_STEP(KDR_MD5_G, a, b, c, d, word(p, 5), 0xd62f105d, 5);
        KDR_MD5_STEP(KDR_MD5_G, d, a, b, c, word(p, 10), 0x02441453, 9);
        KDR_MD5_STEP(KDR_MD5_G, c, d, a, b, word(p, 15), 0xd8a1e681, 14);
        KDR_MD5_STEP(KDR_MD5_G, b, c, d, a, word(p, 4), 0xe7d3fbc8, 20);
        KDR_MD5_STEP(KDR_MD5_G, a, b, c, d, word(p, 9), 0x21e1cde6, 5);
        KDR_MD5_STEP(KDR_MD5_G, d, a, b, c, word(p, 14), 0xc33707d6, 9);
        KDR_MD5_STEP(KDR_MD5_G, c, d, a, b, word(p, 3), 0xf4d50d87, 14);
        KDR_MD5_STEP(KDR_MD5_G, b, c, d, a, word(p, 8), 0x455a14ed, 20);
        KDR_MD5_STEP(KDR_MD5_G, a, b, c, d, word(p, 13), 0xa9e3e905, 5);
        KDR_MD5_STEP(KDR_MD5_G, d, a, b, c, word(p, 2), 0xfcefa3f8, 9);
        KDR_MD5_STEP(KDR_MD5_G, c, d, a, b, word(p, 7), 0x676f02d9, 14);
        KDR_MD5_STEP(KDR_MD5_G, b, c, d, a, word(p, 12), 0x8d2a4c8a, 20);

        // The index starts at 5 and grows by 3 modulo 16: 5, 8, 11, 14, then 17, which is 1.
        KDR_MD5_STEP(KDR_MD5_H, a, b, c, d, word(p, 5), 0xfffa3942, 4);
        KDR_MD5_STEP(KDR_MD5_H, d, a, b, c, word(p, 8), 0x8771f681, 11);
        KDR_MD5_STEP(KDR_MD5_H, c, d, a, b, word(p, 11), 0x6d9d6122, 16);
        KDR_MD5_STEP(KDR_MD5_H, b, c, d, a, word(p, 14), 0xfde5380c, 23);
        KDR_MD5_STEP(KDR_MD5_H, a, b, c, d, word(p, 1), 0xa4beea44, 4);
        KDR_MD5_STEP(KDR_MD5_H, d, a, b, c, word(p, 4), 0x4bdecfa9, 11);
        KDR_MD5_STEP(KDR_MD5_H, c, d, a, b, word(p, 7), 0xf6bb4b60, 16);
        KDR_MD5_STEP(KDR_MD5_H, b, c, d, a, word(p, 10), 0xbebfbc70, 23);
        KDR_MD5_STEP(KDR_MD5_H, a, b, c, d, word(p, 13), 0x289b7ec6, 4);
        KDR_MD5_STEP(KDR_MD5_H, d, a, b, c, word(p, 0), 0xeaa127fa, 11);
        KDR_MD5_STEP(KDR_MD5_H, c, d, a, b, word(p, 3), 0xd4ef3085, 16);
        KDR_MD5_STEP(KDR_MD5_H, b, c, d, a, word(p, 6), 0x04881d05, 23);
        KDR_MD5_STEP(KDR_MD5_H, a, b, c, d, word(p, 9), 0xd9d4d039, 4);
        KDR_MD5_STEP(KDR_MD5_H, d, a, b, c, word(p, 12), 0xe6db99e5, 11);
        KDR_MD5_STEP(KDR_MD5_H, c, d, a, b, word(p, 15), 0x1fa27cf8, 16);
        KDR_MD5_STEP(KDR_MD5_H, b, c, d, a, word(p, 2), 0xc4ac5665, 23);

        // The index starts at 0 and grows by 7 modulo 16: 0, 7, 14, then 21, which is 5.
        KDR_MD5_STEP(KDR_MD5_I, a, b, c, d, word(p, 0), 0xf4292244, 6);
        KDR_MD5_STEP(KDR_MD5_I, d, a, b, c, word(p, 7), 0x432aff97, 10);
        KDR_MD5_STEP(KDR_MD5_I, c, d, a, b, word(p, 14), 0xab9423a7, 15);
        KDR_MD5_STEP(KDR_MD5_I, b, c, d, a, word(p, 5), 0xfc93a039, 21);
        KDR_MD5_STEP(KDR_MD5_I, a, b, c, d, word(p, 12), 0x655b59c3, 6);
        KDR_MD5_STEP(KDR_MD5_I, d, a, b, c, word(p, 3), 0x8f0ccc92, 10);
        KDR_MD5_STEP(KDR_MD5_I, c, d, a, b, word(p, 10), 0xffeff47d, 15);
        KDR_MD5_STEP(KDR_MD5_I, b, c, d, a, word(p, 1), 0x85845dd1, 21);
        KDR_MD5_STEP(KDR_MD5_I, a, b, c, d, word(p, 8), 0x6fa87e4f, 6);
        KDR_MD5_STEP(KDR_MD5_I, d, a, b, c, word(p, 15), 0xfe2ce6e0, 10);
        KDR_MD5_STEP(KDR_MD5_I, c, d, a, b, word(p, 6), 0xa3014314, 15);
        KDR_MD5_STEP(KDR_MD5_I, b, c, d, a, word(p, 13), 0x4e0811a1, 21);
        KDR_MD5_STEP(KDR_MD5_I, a, b, c, d, word(p, 4), 0xf7537e82, 6);
        KDR_MD5_STEP(KDR_MD5_I, d, a, b, c, word(p, 11), 0xbd3af235, 10);
        KDR_MD5_STEP(KDR_MD5_I, c, d, a, b, word(p, 2), 0x2ad7d2bb, 15);
        KDR_MD5_STEP(KDR_MD5_I, b, c, d, a, word(p, 9), 0xeb86d391, 21);

        // Adding the values from before the block, modulo 2^32, keeps the block's steps from
        // simply being run backwards. The sums are the next block's input.
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    h[0] = a;
    h[1] = b;
    h[2] = c;
    h[3] = d;
}

void md5Start(Md5State& s) {
    // Clears the whole structure, so it has to come before the words of h are set.
    memset(&s, 0, sizeof s);
    s.h[0] = 0x67452301;
    s.h[1] = 0xefcdab89;
    s.h[2] = 0x98badcfe;
    s.h[3] = 0x10325476;
}

void md5Finish(Md5State& s, uint8_t digest[16]) {
    // MD5 is little-endian down to its length field, unlike the SHAs, whose finishes pass true
    // here. The padding changes s.h, so the digest can be copied only afterwards.
    blockHashPad(s, false, md5Blocks);
    // No byte swap is needed on x86: a word 0x67452301 already lies in memory as 01 23 45 67, the
    // digest's order.
    memcpy(digest, s.h, 16);
}

}  // namespace kdris
