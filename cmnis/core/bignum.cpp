#include "cmnis/core/bignum.h"

#include <cstring>

#include "cmnis/core/cpu.h"
#include "cmnis/core/mont.h"

namespace kdris {

static_assert(kMaxLimbs * 4 == kMaxModulusBytes, "a limb holds four bytes");

namespace {

struct Number {
    uint32_t limb[kMaxLimbs];  // least significant first
};

uint32_t loadBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Reads big-endian bytes (at most kMaxModulusBytes) into limbs: whole limbs from the end, then
// the bytes left at the front.
void load(Number& x, const uint8_t* p, size_t length) {
    memset(x.limb, 0, sizeof x.limb);
    size_t i = 0;
    for (; 4 * i + 4 <= length; ++i) x.limb[i] = loadBe32(p + length - 4 * i - 4);
    for (size_t j = 0; j < length % 4; ++j) x.limb[i] = (x.limb[i] << 8) | p[j];
}

void store(const uint32_t* x, uint8_t* p, size_t length) {
    size_t i = 0;
    for (; 4 * i + 4 <= length; ++i) {
        uint8_t* q = p + length - 4 * i - 4;
        q[0] = static_cast<uint8_t>(x[i] >> 24);
        q[1] = static_cast<uint8_t>(x[i] >> 16);
        q[2] = static_cast<uint8_t>(x[i] >> 8);
        q[3] = static_cast<uint8_t>(x[i]);
    }
    for (size_t j = length % 4; j-- > 0;) p[length % 4 - 1 - j] = static_cast<uint8_t>(x[i] >> (8 * j));
}

bool geq(const uint32_t* a, const uint32_t* b, size_t n) {
    for (size_t i = n; i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i];
    return true;
}

// a -= b over n limbs; returns the borrow.
uint32_t subtract(uint32_t* a, const uint32_t* b, size_t n) {
    uint64_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t d = uint64_t(a[i]) - b[i] - borrow;
        a[i] = static_cast<uint32_t>(d);
        borrow = (d >> 32) & 1;
    }
    return static_cast<uint32_t>(borrow);
}

// Montgomery arithmetic with R = 2^(32 L), values in L limbs below n.
class Montgomery {
public:
    Montgomery(const uint32_t* n, size_t limbs) : n_(n), limbs_(limbs) {
        // -n^-1 mod 2^32 by Newton's iteration (each step doubles the correct low bits).
        uint32_t inv = 1;
        for (int i = 0; i < 5; ++i) inv *= 2 - n[0] * inv;
        n0_ = 0u - inv;
        powerOfTwoMod(r2_.limb, 64 * limbs, n, limbs);
    }

    // out = a * b / R mod n, for a, b below n. out may be a or b.
    void mul(Number& out, const Number& a, const Number& b) const {
        const size_t L = limbs_;
        uint32_t t[kMaxLimbs + 2];
        memset(t, 0, (L + 2) * 4);
        for (size_t i = 0; i < L; ++i) {
            uint64_t c = 0;
            const uint64_t bi = b.limb[i];
            for (size_t j = 0; j < L; ++j) {
                c += t[j] + a.limb[j] * bi;
                t[j] = static_cast<uint32_t>(c);
                c >>= 32;
            }
            c += t[L];
            t[L] = static_cast<uint32_t>(c);
            t[L + 1] = static_cast<uint32_t>(c >> 32);

            const uint64_t m = static_cast<uint32_t>(t[0] * n0_);
            c = (t[0] + m * n_[0]) >> 32;
            for (size_t j = 1; j < L; ++j) {
                c += t[j] + m * n_[j];
                t[j - 1] = static_cast<uint32_t>(c);
                c >>= 32;
            }
            c += t[L];
            t[L - 1] = static_cast<uint32_t>(c);
            t[L] = t[L + 1] + static_cast<uint32_t>(c >> 32);
        }
        // t < 2n here; one subtraction brings it below n.
        if (t[L] || geq(t, n_, L)) subtract(t, n_, L);
        memcpy(out.limb, t, L * 4);
    }

    void square(Number& out, const Number& a) const { mul(out, a, a); }

    void toMontgomery(Number& out, const Number& a) const { mul(out, a, r2_); }

    void fromMontgomery(Number& out, const Number& a) const {
        Number one;
        memset(one.limb, 0, limbs_ * 4);
        one.limb[0] = 1;
        mul(out, a, one);
    }

private:
    const uint32_t* n_;
    size_t limbs_;
    uint32_t n0_;
    Number r2_;
};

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
    if (w[L] || geq(w, n, L)) w[L] -= subtract(w, n, L);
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

void powModPortable(uint32_t* out, const uint32_t* base, const uint8_t* exponent, size_t expLength,
                    const uint32_t* n, size_t L) {
    Montgomery ring(n, L);
    Number x, acc;
    memcpy(x.limb, base, L * 4);
    ring.toMontgomery(x, x);
    if (!powLeftToRight(ring, acc, x, exponent, expLength)) {
        // x^0 = 1, which is 0 modulo 1.
        memset(out, 0, L * 4);
        out[0] = L > 1 || n[0] != 1;
        return;
    }
    ring.fromMontgomery(acc, acc);
    memcpy(out, acc.limb, L * 4);
}

int compareBigEndian(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength) {
    while (aLength > bLength) {
        if (*a) return 1;
        ++a;
        --aLength;
    }
    while (bLength > aLength) {
        if (*b) return -1;
        ++b;
        --bLength;
    }
    int c = memcmp(a, b, aLength);
    return (c > 0) - (c < 0);
}

namespace {

bool usableModulus(const uint8_t* modulus, size_t modulusLength) {
    return modulusLength && modulusLength <= kMaxModulusBytes && modulus[0] && (modulus[modulusLength - 1] & 1);
}

bool below(const uint8_t* a, size_t aLength, const uint8_t* modulus, size_t modulusLength) {
    return aLength <= modulusLength && compareBigEndian(a, aLength, modulus, modulusLength) < 0;
}

}  // namespace

bool mulMod(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength, const uint8_t* modulus,
            size_t modulusLength, uint8_t* out) {
    if (!usableModulus(modulus, modulusLength) || !below(a, aLength, modulus, modulusLength) ||
        !below(b, bLength, modulus, modulusLength))
        return false;
    const size_t limbs = (modulusLength + 3) / 4;
    Number n, x, y;
    load(n, modulus, modulusLength);
    load(x, a, aLength);
    load(y, b, bLength);
    Montgomery ring(n.limb, limbs);
    ring.toMontgomery(x, x);  // aR, and aR * b / R = ab
    ring.mul(x, x, y);
    store(x.limb, out, modulusLength);
    return true;
}

bool reduce(const uint8_t* a, size_t aLength, const uint8_t* modulus, size_t modulusLength, uint8_t* out) {
    if (!modulusLength || modulusLength > kMaxModulusBytes || !modulus[0] || aLength > 2 * kMaxModulusBytes)
        return false;
    const size_t limbs = (modulusLength + 3) / 4;
    Number n, r{};
    load(n, modulus, modulusLength);
    // Bit by bit: r = 2r + bit, less the modulus when it reaches it (a bit carried out of the top
    // limb means it did; the wrapping subtraction is then exact). r stays below the modulus.
    for (size_t i = 0; i < aLength; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            uint32_t carry = (a[i] >> bit) & 1;
            for (size_t j = 0; j < limbs; ++j) {
                uint32_t next = r.limb[j] >> 31;
                r.limb[j] = (r.limb[j] << 1) | carry;
                carry = next;
            }
            if (carry || geq(r.limb, n.limb, limbs)) subtract(r.limb, n.limb, limbs);
        }
    }
    store(r.limb, out, modulusLength);
    return true;
}

bool powModAvx2Usable() {
    return cpuHasAvx2();
}

bool powModUsing(PowModCode code, const uint8_t* base, size_t baseLength, const uint8_t* exponent,
                 size_t expLength, const uint8_t* modulus, size_t modulusLength, uint8_t* out) {
    if (!usableModulus(modulus, modulusLength) || !below(base, baseLength, modulus, modulusLength) ||
        expLength > kMaxModulusBytes)
        return false;
    const size_t limbs = (modulusLength + 3) / 4;
    Number n, x;
    load(n, modulus, modulusLength);
    load(x, base, baseLength);
    // Below 256 bits the AVX2 code's fixed costs outweigh what it saves.
    if (code == PowModCode::best) code = limbs >= 8 ? PowModCode::avx2 : PowModCode::portable;
    if (code == PowModCode::avx2 && powModAvx2Usable() && limbs >= 2)
        powModAvx2(x.limb, x.limb, exponent, expLength, n.limb, limbs);
    else
        powModPortable(x.limb, x.limb, exponent, expLength, n.limb, limbs);
    store(x.limb, out, modulusLength);
    return true;
}

bool powMod(const uint8_t* base, size_t baseLength, const uint8_t* exponent, size_t expLength,
            const uint8_t* modulus, size_t modulusLength, uint8_t* out) {
    return powModUsing(PowModCode::best, base, baseLength, exponent, expLength, modulus, modulusLength, out);
}

}  // namespace kdris
