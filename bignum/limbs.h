// Fixed-size numbers of 32-bit limbs (least significant first) as the exponentiations take them:
// the constants they build from powers of two, and the left-to-right walk over an exponent's bits.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kdr::bignum {

constexpr size_t kMaxLimbs = 128;  // 4096 bits

// out = 2^k mod n, for an odd n of L limbs (its top limb not zero) and any k.
void powerOfTwoMod(uint32_t* out, size_t k, const uint32_t* n, size_t L);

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

}  // namespace kdr::bignum
