// Montgomery products over the word routines, modulo an odd m of n words (a rounded size, see
// roundupSize) with R = W^n and u = m^-1 mod R: the column form where it serves (mont_columns.h),
// the Karatsuba products and half-product reduction elsewhere. The callers own the memory: the
// rings of the DSA check keep it wiped and pooled, kdrCmnIS's exponentiation takes it per call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bignum/bigword.h"

namespace kdr::bignum::words {

// Words of workspace the products need: [0, 2n) the product, [2n, 8n) the reduction's room, then
// what the column form keeps of the modulus.
size_t montWorkspaceWords(size_t n);

// u = m^-1 mod R, and what the products keep in ws of m and u; once per modulus.
void montPrepare(word* u, word* ws, const word* m, size_t n);

// r = a b R^-1 mod m for a, b below m (n words each; either may lie in ws[4n, 6n)). r may alias a
// or b. The result is below m.
void montMultiply(word* r, const word* a, const word* b, const word* m, const word* u, size_t n, word* ws);
void montSquare(word* r, const word* a, const word* m, const word* u, size_t n, word* ws);
// r = x R^-1 mod m for x (2n words, below m R; it may be ws itself).
void montReduce(word* r, const word* x, const word* m, const word* u, size_t n, word* ws);

// out = base^exponent mod n by these products: n odd, of L limbs (1 to kMaxLimbs,
// its top limb not zero); base below n; exponent big-endian, expLength bytes. out, base and n have
// L limbs. Returns false, writing nothing, when its workspace cannot be allocated.
bool powModWords(uint32_t* out, const uint32_t* base, const uint8_t* exponent, size_t expLength,
                 const uint32_t* n, size_t L);

}  // namespace kdr::bignum::words
