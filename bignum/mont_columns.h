// Montgomery products with AVX2 in which the column sums of every partial product stay unreduced
// until the end of each step of the reduction. The steps are those of the word routines (Karatsuba
// products above the 8-word base, the low and high half products of the reduction); only the
// carries are deferred: a Karatsuba sum adds column sums lane by lane instead of running carry
// chains, and one carry pass per step turns columns into words.
#pragma once

#include <stddef.h>

#include "bignum/bigword.h"

namespace kdr::bignum::words::columns {

// Whether the column form serves a modulus of n words (a power of two from 16 to kMaxWords, and a
// processor and system with AVX2).
constexpr size_t kMaxWords = 256;
constexpr bool fits(size_t n) { return n >= 16 && n <= kMaxWords && (n & (n - 1)) == 0; }
bool serves(size_t n);

// Words of workspace the products need for a modulus of n words.
size_t workspaceWords(size_t n);

// Keeps in the workspace what the products take from m and u = m^-1 mod R (R = W^n); once per
// modulus, before the first product.
void prepare(word* ws, const word* m, const word* u, size_t n);

// r[n] = a b R^-1 mod m with R = W^n, for a, b below the odd m and u = m^-1 mod R. r may alias a or b.
void montMultiply(word* r, const word* a, const word* b, const word* m, const word* u, size_t n, word* ws);
// r[n] = x R^-1 mod m for x[2n] below m R.
void montReduce(word* r, const word* x, const word* m, const word* u, size_t n, word* ws);
// r[n] = a^2 R^-1 mod m.
void montSquare(word* r, const word* a, const word* m, const word* u, size_t n, word* ws);

}  // namespace kdr::bignum::words::columns
