// Unsigned integers of up to 4096 bits and their power modulo an odd number (Montgomery
// multiplication from bignum/: the AVX2 code of mont_avx2.cpp where the processor has it from 256 bits
// on, the word routines elsewhere), enough for the RSA public operation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kdris {

constexpr size_t kMaxModulusBytes = 512;

// out = base^exponent mod modulus, all unsigned big-endian. modulus has modulusLength bytes (1 to 512,
// odd, its first byte not zero); base has baseLength bytes, at most modulusLength, and is below the
// modulus; exponent (expLength bytes, at most 512) may have leading zero bytes. out receives
// modulusLength bytes. Returns false, writing nothing, when these conditions do not hold.
bool powMod(const uint8_t* base, size_t baseLength, const uint8_t* exponent, size_t expLength,
            const uint8_t* modulus, size_t modulusLength, uint8_t* out);

// out = a * b mod modulus (modulus as for powMod, a and b below it); out receives modulusLength bytes.
bool mulMod(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength, const uint8_t* modulus,
            size_t modulusLength, uint8_t* out);

// out = a mod modulus for any a of at most 1024 bytes (modulus not zero, at most 512 bytes, its first
// byte not zero); out receives modulusLength bytes.
bool reduce(const uint8_t* a, size_t aLength, const uint8_t* modulus, size_t modulusLength, uint8_t* out);

// Compares two unsigned big-endian numbers of any lengths: -1, 0 or 1.
int compareBigEndian(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength);

}  // namespace kdris
