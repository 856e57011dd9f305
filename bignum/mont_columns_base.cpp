// The 8-word base products of the column form. Each block of four result columns sums its 32x32-bit
// partial products in 64-bit lanes: one sum of the whole products (modulo 2^64) and one of their
// high words, so that eight products cannot overflow what is known; the high sums then move up one
// column. The processor issues about four vector instructions a cycle, loads included, so what
// counts is their number: each zero-extended window of the second operand serves two blocks, and
// nothing crosses the 128-bit lanes but the one rotation per block that moves the high sums up.
#include "bignum/mont_columns_base.h"

#if defined(__i386__) || defined(__x86_64__)
#include "bignum/mont_columns_kernels.h"

namespace kdr::bignum::words::columns {

using namespace kernels;

__attribute__((target("avx2"))) void baseProduct(col* c, const word* a, const word* b) { base<4>(c, a, b); }
__attribute__((target("avx2"))) void baseBottom(col* c, const word* a, const word* b) { base<2>(c, a, b); }

__attribute__((target("avx2"))) void makeWindows(col* windows, const word* b) {
    kernels::makeWindows(reinterpret_cast<__m256i*>(windows), b);
}
__attribute__((target("avx2"))) void madeProduct(col* c, const word* a, const col* windows) {
    made<4>(c, a, reinterpret_cast<const __m256i*>(windows));
}
__attribute__((target("avx2"))) void madeBottom(col* c, const word* a, const col* windows) {
    made<2>(c, a, reinterpret_cast<const __m256i*>(windows));
}

__attribute__((target("avx2"))) void baseSquare(col* c, const word* a) { square(c, a); }

}  // namespace kdr::bignum::words::columns

#endif
