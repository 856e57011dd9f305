// The limb routines the exponentiations share: 2^k mod n by schoolbook division steps.
#include "bignum/limbs.h"

#include <string.h>

#include "bignum/bigword.h"

namespace kdr::bignum {

namespace {

// (hi 2^32 + lo) / d and its remainder, for hi below d (so the quotient fits in 32 bits).
inline uint32_t divide64(uint32_t hi, uint32_t lo, uint32_t d, uint32_t& rem) {
#if defined(__i386__) || defined(__x86_64__)
    uint32_t q;
    __asm__("divl %4" : "=a"(q), "=d"(rem) : "a"(lo), "d"(hi), "rm"(d));
    return q;
#else
    const uint64_t u = (uint64_t(hi) << 32) | lo;
    rem = static_cast<uint32_t>(u % d);
    return static_cast<uint32_t>(u / d);
#endif
}

// r * 2^32 mod v for r below v, v of L limbs (L at least 2) with its top bit set: one step of
// schoolbook division, the quotient digit from the top limbs, corrected at most twice. The result
// is left one limb lower, at r - 1 (which is returned), so the step subtracts in place.
uint32_t* shiftWordMod(uint32_t* r, const uint32_t* v, size_t L) {
    const uint32_t u2 = r[L - 1], u1 = r[L - 2], u0 = L > 2 ? r[L - 3] : 0;
    uint32_t q;
    uint64_t rem;
    if (u2 < v[L - 1]) {
        uint32_t r32;
        q = divide64(u2, u1, v[L - 1], r32);
        rem = r32;
    } else {  // u2 == v[L - 1]: the quotient digit is at most 2^32 - 1
        q = 0xFFFFFFFFu;
        rem = ((uint64_t(u2) << 32) | u1) - uint64_t(q) * v[L - 1];
    }
    while (rem <= 0xFFFFFFFFu && uint64_t(q) * v[L - 2] > ((rem << 32) | u0)) {
        --q;
        rem += v[L - 1];
    }
    // u = (r, 0) - q v over L + 1 limbs; a borrow out of one limb joins the product's carry into
    // the next (it stays below 2^32).
    uint32_t* u = r - 1;
    u[0] = 0;
    uint32_t carry = 0;
    for (size_t i = 0; i < L; ++i) {
        const uint64_t p = uint64_t(q) * v[i] + carry;
        const uint32_t lo = static_cast<uint32_t>(p);
        carry = static_cast<uint32_t>(p >> 32) + (u[i] < lo);
        u[i] -= lo;
    }
    if (u2 < carry) {  // q was one too large: add v back.
        uint32_t c = 0;
        for (size_t i = 0; i < L; ++i) {
            const uint64_t t = uint64_t(u[i]) + v[i] + c;
            u[i] = static_cast<uint32_t>(t);
            c = static_cast<uint32_t>(t >> 32);
        }
    }
    return u;
}

}  // namespace

void subtractIfAtLeast(uint32_t* w, const uint32_t* n, size_t L) {
    if (w[L] || words::compareWords(w, n, L) >= 0) w[L] -= words::subtractWords(w, w, n, L);
}

void powerOfTwoMod(uint32_t* out, size_t k, const uint32_t* n, size_t L) {
    // Work modulo v = n 2^shift, whose top bit is set: 2^(k + shift) mod v = 2^shift (2^k mod n).
    const unsigned shift = static_cast<unsigned>(__builtin_clz(n[L - 1]));
    uint32_t v[kMaxLimbs + 1];
    // The remainder moves one limb down with each step; when it reaches the bottom it goes back up.
    uint32_t room[2 * kMaxLimbs + 2];
    uint32_t* const top = room + sizeof room / 4 - L;
    for (size_t i = L; i-- > 0;)
        v[i] = (n[i] << shift) | (shift && i ? n[i - 1] >> (32 - shift) : 0);
    if (L == 1) {
        // One limb: plain 64-bit arithmetic, bit by bit.
        uint64_t x = 1 % n[0];
        for (size_t i = 0; i < k; ++i) x = (x << 1) % n[0];
        out[0] = static_cast<uint32_t>(x);
        return;
    }
    const size_t want = k + shift;
    if (want < 32 * L - 1) {
        memset(out, 0, L * 4);
        out[k / 32] = 1u << (k % 32);  // 2^k itself, below n
        return;
    }
    // Start from the power of two in the top limb that leaves whole words to go; it is below v,
    // which is above 2^(32 L - 1) (n is odd and above 1).
    size_t have = 32 * (L - 1) + (want - 32 * (L - 1)) % 32;
    uint32_t* r = top;
    memset(r, 0, L * 4);
    r[L - 1] = 1u << (have % 32);
    for (; have < want; have += 32) {
        if (r == room + 1) r = static_cast<uint32_t*>(memmove(top, r, L * 4));
        r = shiftWordMod(r, v, L);
    }
    for (size_t i = 0; i < L; ++i)
        out[i] = (r[i] >> shift) | (shift && i + 1 < L ? r[i + 1] << (32 - shift) : 0);
}

}  // namespace kdr::bignum
