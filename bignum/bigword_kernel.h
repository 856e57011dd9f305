// Base-case products of the word arithmetic in machine-specific forms, chosen at run time: AVX2 and
// x86 assembly where the processor and the system support them, the portable column-wise code
// otherwise.
#pragma once

#include <atomic>

#include "bignum/bigword.h"

namespace kdr::bignum::words::kernel {

// What runs the base cases: the portable code, the written-out x86 forms of the 4-word cases, or
// those and the AVX2 forms of the 8-word cases.
enum Level : int { kPortable = 0, kScalar = 1, kVector = 2 };

enum class Choice {
    Automatic,  // the best level the processor and the system support
    Portable,   // the portable code only
    NoVector,   // at most the x86 assembly forms (as on a processor without AVX2)
};

// Selects the base-case code for the whole process (tests compare the levels on the same operands).
void select(Choice choice);
namespace detail {
extern std::atomic<int> g_level;  // -1 until the first use or select()
int firstLevel();
}  // namespace detail

// The level in use (asked for at every base case, so kept inline).
inline int level() {
    const int current = detail::g_level.load(std::memory_order_relaxed);
    return current >= 0 ? current : detail::firstLevel();
}
// The best level the processor and the system support.
int bestLevel();

// r[8] = a[4] * b[4] and r[8] = a[4]^2, x86 assembly.
void multiply4Scalar(word* r, const word* a, const word* b);
void square4Scalar(word* r, const word* a);
// r[16] = a[8]^2 by the squaring recursion's step of 8 words (two 4-word squares and the doubled
// cross product) in one call, x86 assembly.
void square8Scalar(word* r, const word* a);
// r[16] = a[8] * b[8].
void multiply8Vector(word* r, const word* a, const word* b);
// r[8] = (a[8] * b[8]) mod W^8.
void multiplyBottom8Vector(word* r, const word* a, const word* b);

// The last step of a Karatsuba product of n words (n a multiple of 8, at most kCombineMax): with
// r[0..n) = a0 b0, r[n..2n) = a1 b1 and m[n] = |(a0 - a1)(b1 - b0)| of the given sign (-1, 0, 1),
// adds a0 b0 + a1 b1 + sign m into r at word n/2. Returns the carry into r[3n/2].
constexpr size_t kCombineMax = 64;
word combineVector(word* r, const word* m, size_t n, int sign);
// The Karatsuba step of 16 words with r[0..16) holding |a0 - a1| and |b1 - b0| (ca, cb: the signs
// of the differences) and t a workspace of 16 words; returns the carry into r[24].
word multiply16Vector(word* r, word* t, const word* a, const word* b, int ca, int cb);
// r[16] = (a[16] * b[16]) mod W^16.
void multiplyBottom16Vector(word* r, const word* a, const word* b);
// The high half of a Karatsuba product of n words (n a multiple of 8, at most kCombineMax) into
// r[0..n) from l[n], the known low half, q[n] = a1 b1 and m[n] = |(a0 - a1)(b1 - b0)| of the given
// sign; r[n/2..n) still lacks the returned carry.
word topCombineVector(word* r, const word* l, const word* q, const word* m, size_t n, int sign);
// The squaring step of 16 words into r[0..32) with t a workspace of 16 words; returns the carry
// into r[24].
word square16Vector(word* r, word* t, const word* a);
// r[0..n) = (r + x + y) mod W^n for n a multiple of 4, at most kCombineMax.
void addTwoVector(word* r, const word* x, const word* y, size_t n);
// r[0..n) += 2 t[0..n) for n a multiple of 4, at most kCombineMax; returns the carry (0 to 2).
word addDoubledVector(word* r, const word* t, size_t n);

}  // namespace kdr::bignum::words::kernel
