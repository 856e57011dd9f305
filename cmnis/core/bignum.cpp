#include "cmnis/core/bignum.h"

#include <cstring>

namespace kdris {

namespace {

constexpr size_t kMaxLimbs = kMaxModulusBytes / 4;

struct Number {
    uint32_t limb[kMaxLimbs];  // least significant first
};

// Reads big-endian bytes (at most kMaxModulusBytes) into limbs.
void load(Number& x, const uint8_t* p, size_t length) {
    memset(x.limb, 0, sizeof x.limb);
    for (size_t i = 0; i < length; ++i) {
        size_t bytePos = length - 1 - i;  // significance of p[i]
        x.limb[bytePos / 4] |= uint32_t(p[i]) << (8 * (bytePos % 4));
    }
}

void store(const Number& x, uint8_t* p, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        size_t bytePos = length - 1 - i;
        p[i] = static_cast<uint8_t>(x.limb[bytePos / 4] >> (8 * (bytePos % 4)));
    }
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

class Montgomery {
public:
    Montgomery(const Number& n, size_t limbs) : n_(n), limbs_(limbs) {
        // -n^-1 mod 2^32 by Newton's iteration (each step doubles the correct low bits).
        uint32_t inv = 1;
        for (int i = 0; i < 5; ++i) inv *= 2 - n.limb[0] * inv;
        n0_ = 0u - inv;
        // R^2 mod n, R = 2^(32 limbs), by doubling 1 that many times modulo n.
        memset(r2_.limb, 0, sizeof r2_.limb);
        r2_.limb[0] = 1;
        for (size_t i = 0; i < 64 * limbs; ++i) twiceMod(r2_);
    }

    // out = a * b / R mod n, for a, b below n. out may be a or b.
    void mul(Number& out, const Number& a, const Number& b) const {
        const size_t L = limbs_;
        uint32_t t[kMaxLimbs + 2] = {};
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
            c = (t[0] + m * n_.limb[0]) >> 32;
            for (size_t j = 1; j < L; ++j) {
                c += t[j] + m * n_.limb[j];
                t[j - 1] = static_cast<uint32_t>(c);
                c >>= 32;
            }
            c += t[L];
            t[L - 1] = static_cast<uint32_t>(c);
            t[L] = t[L + 1] + static_cast<uint32_t>(c >> 32);
        }
        // t < 2n here; one subtraction brings it below n.
        if (t[L] || geq(t, n_.limb, L)) subtract(t, n_.limb, L);
        memset(out.limb, 0, sizeof out.limb);
        memcpy(out.limb, t, L * 4);
    }

    void toMontgomery(Number& out, const Number& a) const { mul(out, a, r2_); }

    void fromMontgomery(Number& out, const Number& a) const {
        Number one{};
        one.limb[0] = 1;
        mul(out, a, one);
    }

private:
    void twiceMod(Number& x) const {
        uint32_t carry = 0;
        for (size_t i = 0; i < limbs_; ++i) {
            uint32_t next = x.limb[i] >> 31;
            x.limb[i] = (x.limb[i] << 1) | carry;
            carry = next;
        }
        if (carry || geq(x.limb, n_.limb, limbs_)) subtract(x.limb, n_.limb, limbs_);
    }

    Number n_;
    size_t limbs_;
    uint32_t n0_;
    Number r2_;
};

}  // namespace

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
    Montgomery ring(n, limbs);
    ring.toMontgomery(x, x);  // aR, and aR * b / R = ab
    ring.mul(x, x, y);
    store(x, out, modulusLength);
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
    store(r, out, modulusLength);
    return true;
}

bool powMod(const uint8_t* base, size_t baseLength, const uint8_t* exponent, size_t expLength,
            const uint8_t* modulus, size_t modulusLength, uint8_t* out) {
    if (!usableModulus(modulus, modulusLength) || !below(base, baseLength, modulus, modulusLength) ||
        expLength > kMaxModulusBytes)
        return false;

    const size_t limbs = (modulusLength + 3) / 4;
    Number n, x, acc;
    load(n, modulus, modulusLength);
    load(x, base, baseLength);
    Montgomery ring(n, limbs);
    ring.toMontgomery(x, x);

    // Left to right over the exponent's bits from its highest set bit; acc starts as 1 in
    // Montgomery form (R mod n). Leading zeros cost nothing, so a short exponent in a wide field is
    // as fast as a short one.
    Number one{};
    one.limb[0] = 1;
    ring.toMontgomery(acc, one);
    bool started = false;
    for (size_t i = 0; i < expLength; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            if (started) ring.mul(acc, acc, acc);
            if ((exponent[i] >> bit) & 1) {
                ring.mul(acc, acc, x);
                started = true;
            }
        }
    }
    ring.fromMontgomery(acc, acc);
    store(acc, out, modulusLength);
    return true;
}

}  // namespace kdris
