#include "cmnis/core/bignum.h"

#include <cstring>

#include "bignum/bigword.h"
#include "bignum/cpu.h"
#include "bignum/limbs.h"
#include "bignum/mont_avx2.h"
#include "bignum/montgomery.h"
#include "cmnis/core/mont.h"

namespace kdris {

namespace words = kdr::bignum::words;
using kdr::bignum::kMaxLimbs;
using kdr::bignum::powerOfTwoMod;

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

bool geq(const uint32_t* a, const uint32_t* b, size_t n) { return words::compareWords(a, b, n) >= 0; }

// a -= b over n limbs; returns the borrow.
uint32_t subtract(uint32_t* a, const uint32_t* b, size_t n) { return words::subtractWords(a, a, b, n); }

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

}  // namespace

void powModPortable(uint32_t* out, const uint32_t* base, const uint8_t* exponent, size_t expLength,
                    const uint32_t* n, size_t L) {
    Montgomery ring(n, L);
    Number x, acc;
    memcpy(x.limb, base, L * 4);
    ring.toMontgomery(x, x);
    if (!kdr::bignum::powLeftToRight(ring, acc, x, exponent, expLength)) {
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
    return kdr::bignum::cpuHasAvx2();
}

PowModCode bestPowModCode(size_t limbs, bool avx2) {
    // Below 256 bits the fixed costs of the AVX2 code and of the word routines outweigh what they
    // save. The word routines work on a rounded size N (a power of two); measured without AVX2 they
    // take under 3/4 of the portable code's time at N = 8 and 16 limbs, 3/5 at 32, 1/2 at 64 and 2/5
    // at 128, so they win where that share of N^2 stays below L^2.
    if (limbs < 8) return PowModCode::portable;
    if (avx2) return PowModCode::avx2;
    const size_t rounded = words::roundupSize(limbs);
    const size_t percent = rounded <= 16 ? 75 : rounded == 32 ? 60 : rounded == 64 ? 50 : 40;
    return 100 * limbs * limbs >= percent * rounded * rounded ? PowModCode::words : PowModCode::portable;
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
    if (code == PowModCode::best) code = bestPowModCode(limbs, powModAvx2Usable());
    if (code == PowModCode::avx2 && !(powModAvx2Usable() && limbs >= 2)) code = PowModCode::words;
    if (code == PowModCode::avx2)
        kdr::bignum::powModAvx2(x.limb, x.limb, exponent, expLength, n.limb, limbs);
    else if (code != PowModCode::words || !words::powModWords(x.limb, x.limb, exponent, expLength, n.limb, limbs))
        powModPortable(x.limb, x.limb, exponent, expLength, n.limb, limbs);
    store(x.limb, out, modulusLength);
    return true;
}

bool powMod(const uint8_t* base, size_t baseLength, const uint8_t* exponent, size_t expLength,
            const uint8_t* modulus, size_t modulusLength, uint8_t* out) {
    return powModUsing(PowModCode::best, base, baseLength, exponent, expLength, modulus, modulusLength, out);
}

}  // namespace kdris
