// The codes of the modular exponentiation over 32-bit limbs (least significant first): the portable
// one, the word routines' Montgomery products and the AVX2 one (bignum/). bignum.cpp checks the
// operands and picks the code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kdris {

// best: from 8 limbs on, avx2 where the processor has it, else words where its rounded size costs
// little; portable elsewhere. words: the word routines' Montgomery products (bignum/montgomery.h),
// which take the column form themselves where the processor has AVX2.
enum class PowModCode { best, portable, words, avx2 };

// What best stands for with a modulus of `limbs` limbs, on a processor with or without AVX2.
PowModCode bestPowModCode(size_t limbs, bool avx2);

// True when the AVX2 code can run here.
bool powModAvx2Usable();

// out = base^exponent mod n: n odd, above 1, its top limb not zero; base below n; exponent big-endian,
// expLength bytes. out, base and n have L limbs.
void powModPortable(uint32_t* out, const uint32_t* base, const uint8_t* exponent, size_t expLength,
                    const uint32_t* n, size_t L);

// powMod (bignum.h) with the code chosen by the caller; avx2 falls back to words where it cannot run,
// and words to portable when it cannot allocate its workspace. For tests and benchmarks that compare
// the codes.
bool powModUsing(PowModCode code, const uint8_t* base, size_t baseLength, const uint8_t* exponent,
                 size_t expLength, const uint8_t* modulus, size_t modulusLength, uint8_t* out);

}  // namespace kdris
