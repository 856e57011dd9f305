// Modular exponentiation over 32-bit limbs (least significant first), with a portable code and one
// for processors with AVX2. bignum.cpp checks the operands and picks the code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kdris {

constexpr size_t kMaxLimbs = 128;  // 4096 bits

enum class PowModCode { best, portable, avx2 };

// True when the AVX2 code can run here.
bool powModAvx2Usable();

// out = 2^k mod n, for an odd n of L limbs (its top limb not zero) and any k.
void powerOfTwoMod(uint32_t* out, size_t k, const uint32_t* n, size_t L);

// out = base^exponent mod n: n odd, above 1, its top limb not zero; base below n; exponent big-endian,
// expLength bytes. out, base and n have L limbs.
void powModPortable(uint32_t* out, const uint32_t* base, const uint8_t* exponent, size_t expLength,
                    const uint32_t* n, size_t L);
void powModAvx2(uint32_t* out, const uint32_t* base, const uint8_t* exponent, size_t expLength,
                const uint32_t* n, size_t L);

// powMod (bignum.h) with the code chosen by the caller; avx2 falls back to portable where it cannot
// run. For tests and benchmarks that compare the codes.
bool powModUsing(PowModCode code, const uint8_t* base, size_t baseLength, const uint8_t* exponent,
                 size_t expLength, const uint8_t* modulus, size_t modulusLength, uint8_t* out);

// w (L + 1 limbs, w[L] the top one) -= n when w is at least n.
void subtractIfAtLeast(uint32_t* w, const uint32_t* n, size_t L);

// Left to right over the exponent's bits from its highest set bit: acc = x^exponent in the ring's
// form, or x^(exponent - 1) when leaveLastBit. Returns false when that power is x^0 (acc untouched).
template <class Ring, class Value>
bool powLeftToRight(const Ring& ring, Value& acc, const Value& x, const uint8_t* exponent, size_t expLength,
                    bool leaveLastBit = false) {
    bool started = false;
    for (size_t i = 0; i < expLength; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool set = ((exponent[i] >> bit) & 1) && !(leaveLastBit && bit == 0 && i + 1 == expLength);
            if (started) {
                ring.square(acc, acc);
                if (set) ring.mul(acc, acc, x);
            } else if (set) {
                acc = x;
                started = true;
            }
        }
    }
    return started;
}

}  // namespace kdris
