// Montgomery exponentiation with AVX2 over 28-bit digits (mont_avx2.cpp), for odd moduli of up to
// kMaxLimbs limbs. Only for processors with AVX2 (cpuHasAvx2).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bignum/limbs.h"

namespace kdr::bignum {

// out = base^exponent mod n: n odd, above 1, of L limbs (2 to kMaxLimbs, its top limb not zero);
// base below n; exponent big-endian, expLength bytes. out, base and n have L limbs.
void powModAvx2(uint32_t* out, const uint32_t* base, const uint8_t* exponent, size_t expLength,
                const uint32_t* n, size_t L);

}  // namespace kdr::bignum
