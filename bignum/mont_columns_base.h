// The 8-word base products of the column form: c[k] receives the sum of the partial products of
// result word k, as a signed 64-bit column (see mont_columns.h). AVX2 only.
#pragma once

#include <stdint.h>

#include "bignum/bigword.h"

namespace kdr::bignum::words::columns {

using col = int64_t;

// c[0..16) = the columns of a[8] b[8].
void baseProduct(col* c, const word* a, const word* b);
// c[0..8) = the columns of (a[8] b[8]) mod W^8.
void baseBottom(col* c, const word* a, const word* b);
// c[0..16) = the columns of a[8]^2.
void baseSquare(col* c, const word* a);

// For an operand b used again and again: its windows made once (kWindows of four columns, 32-byte
// aligned), then the products and low halves of products taken from them.
constexpr size_t kWindows = 11;
void makeWindows(col* windows, const word* b);
void madeProduct(col* c, const word* a, const col* windows);
void madeBottom(col* c, const word* a, const col* windows);

}  // namespace kdr::bignum::words::columns
