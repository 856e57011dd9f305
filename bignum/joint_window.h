// Shamir's trick with a joint window: x^e1 y^e2 (or e1 x + e2 y) from one walk over both exponents'
// bits, top down, with a table of x^i y^j for i, j below T = 2^w. The rings of the DSA check and the
// AVX2 two-base power walk the same way through it.
#pragma once

#include <stddef.h>

namespace kdr::bignum {

// The window's bits for exponents of at most `bits` bits.
constexpr unsigned jointWindowBits(size_t bits) { return bits <= 46 ? 1 : (bits <= 260 ? 2 : 3); }

// Walks the L bits (L > 0, the longer exponent's length) of bit1(i), bit2(i) with w-bit windows:
// start(k) once with the table entry of the top window, then twice() for each squaring and add(k)
// for each product with entry k = j T + i (x^i y^j; never both i and j even).
template <class Bit1, class Bit2, class Start, class Twice, class Add>
void jointWindows(size_t L, unsigned w, Bit1 bit1, Bit2 bit2, Start start, Twice twice, Add add) {
    const size_t T = size_t(1) << w;
    size_t p1 = 0, p2 = 0, previous = L - 1;
    bool first = true;
    for (size_t i = L; i-- > 0;) {
        p1 = 2 * p1 + (bit1(i) ? 1 : 0);
        p2 = 2 * p2 + (bit2(i) ? 1 : 0);
        if (i != 0 && 2 * p1 < T && 2 * p2 < T) continue;
        size_t before = previous - i, after = 0;
        previous = i;
        while ((p1 || p2) && (p1 & 1) == 0 && (p2 & 1) == 0) {
            p1 >>= 1;
            p2 >>= 1;
            --before;
            ++after;
        }
        if (first) {
            start(p2 * T + p1);
            first = false;
        } else {
            while (before--) twice();
            if (p1 || p2) add(p2 * T + p1);
        }
        while (after--) twice();
        p1 = p2 = 0;
    }
}

}  // namespace kdr::bignum
