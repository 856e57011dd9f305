// Word-level routines of the big-number arithmetic: vectors of 32-bit words, least significant first.
// Sizes passed to the multiplication routines are the rounded sizes of CBigInt (2, 4, 8, 16, ...),
// so the recursions can always halve them.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kdr::bignum::words {

using word = uint32_t;
using dword = uint64_t;
constexpr unsigned kWordBits = 32;

// Rounded size of n words: 2, 4 or 8 up to 8 words, then the smallest power of two not below n.
// Throws std::bad_alloc for 2^30 words or more.
size_t roundupSize(size_t n);

inline void setWords(word* r, word value, size_t n) {
    for (size_t i = 0; i < n; ++i) r[i] = value;
}
inline void copyWords(word* r, const word* a, size_t n) {
    for (size_t i = 0; i < n; ++i) r[i] = a[i];
}
// Zeroes r before a release. The empty asm that takes r and clobbers memory makes the compiler
// assume the zeros are read, so it can neither drop the stores nor stop short of a fast memset.
inline void wipeWords(word* r, size_t n) {
    if (n == 0) return;
    __builtin_memset(r, 0, n * sizeof(word));
    asm volatile("" : : "r"(r) : "memory");
}

// Number of words up to the highest non-zero one.
size_t countWords(const word* a, size_t n);
// -1, 0 or 1.
int compareWords(const word* a, const word* b, size_t n);

// r = a + b over n words; returns the carry (r may alias a or b).
word addWords(word* r, const word* a, const word* b, size_t n);
// r = a - b over n words; returns the borrow (r may alias a or b).
word subtractWords(word* r, const word* a, const word* b, size_t n);
// a += value, propagated over n words; returns the carry out.
word incrementWords(word* a, size_t n, word value = 1);
// a -= value, propagated over n words; returns the borrow out.
word decrementWords(word* a, size_t n, word value = 1);

// r = a * b over n words; returns the top word.
word linearMultiply(word* r, const word* a, word b, size_t n);

// Shifts by fewer than 32 bits; return the bits shifted out.
word shiftLeftBits(word* a, size_t n, unsigned bits);
word shiftRightBits(word* a, size_t n, unsigned bits);

// r[2n] = a[n] * b[n]; t is a workspace of 2n words.
void multiply(word* r, word* t, const word* a, const word* b, size_t n);
// r[2n] = a[n]^2; t is a workspace of 2n words.
void square(word* r, word* t, const word* a, size_t n);
// r[n] = (a[n] * b[n]) mod W^n; t is a workspace of n words.
void multiplyBottom(word* r, word* t, const word* a, const word* b, size_t n);
// r[n] = (a[n] * b[n]) div W^n, given l[n] = the low half of the product; t: 4n words.
void multiplyTop(word* r, word* t, const word* l, const word* a, const word* b, size_t n);
// r[na + nb] = a[na] * b[nb] for na a multiple of nb; t is a workspace of 4 nb words.
void asymmetricMultiply(word* r, word* t, const word* a, size_t na, const word* b, size_t nb);

// Workspace size of divide for a dividend of na words and a divisor of nb words (both even).
inline size_t divideWorkspace(size_t na, size_t nb) { return (na + 2) + nb; }
// Schoolbook division of a[na] by b[nb] (na >= nb, both even, b's top word pair not zero):
// q receives na - nb + 2 words, r receives nb words.
void divide(word* r, word* q, word* t, const word* a, size_t na, const word* b, size_t nb);

}  // namespace kdr::bignum::words
