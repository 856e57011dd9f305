// Montgomery exponentiation with AVX2 over 28-bit digits (mont_avx2.cpp), for odd moduli of up to
// kMaxLimbs limbs. Only for processors with AVX2 (cpuHasAvx2).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "bignum/limbs.h"

namespace kdr::bignum {

// out = base^exponent mod n: n odd, above 1, of L limbs (2 to kMaxLimbs, its top limb not zero);
// base below n; exponent big-endian, expLength bytes. out, base and n have L limbs.
void powModAvx2(uint32_t* out, const uint32_t* base, const uint8_t* exponent, size_t expLength,
                const uint32_t* n, size_t L);

// x^e1 y^e2 mod n by Shamir's trick over the digit form (joint_window.h), for a modulus and two
// bases used again and again: the digit ring's constants and the table of x^i y^j are made once,
// and each power converts out of Montgomery form once. Made only where cpuHasAvx2(); throws
// std::bad_alloc when its memory cannot be had. One power at a time per object.
class Avx2TwoBase {
public:
    // n as for powModAvx2 (L limbs); x and y below n, L limbs each; the table's window for exponents
    // of at most exponentBits bits.
    Avx2TwoBase(const uint32_t* n, size_t L, const uint32_t* x, const uint32_t* y, size_t exponentBits);
    ~Avx2TwoBase();
    Avx2TwoBase(const Avx2TwoBase&) = delete;
    Avx2TwoBase& operator=(const Avx2TwoBase&) = delete;

    // out (L limbs) = x^e1 y^e2 mod n, the exponents as e1Limbs and e2Limbs limbs, of any length.
    void power(uint32_t* out, const uint32_t* e1, size_t e1Limbs, const uint32_t* e2, size_t e2Limbs) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace kdr::bignum
