// Montgomery exponentiation with AVX2. Numbers are held as 28-bit digits, one per 64-bit lane, so a
// whole column of digit products adds up without carries (D products below 2^56 each stay below
// 2^64 for D up to 256). Carries move up one lane at a time in vector passes; two passes leave every
// digit below 2^28 + 2^8, which is exact enough to multiply again, so no serial carry chain is run
// inside a product. The reduction is the whole-number form of Montgomery's: m = (p mod R) n' mod R,
// then (p + m n) / R, with n' = -n^-1 mod R; R = 2^(28 D) is at least 8n, so results stay below 2n
// without a final subtraction until the end.
#include <immintrin.h>

#include <cstring>
#include <memory>

#include "bignum/mont_avx2.h"

#include "bignum/joint_window.h"

namespace kdr::bignum {

namespace {

constexpr unsigned kDigitBits = 28;
constexpr uint64_t kDigitMask = (uint64_t(1) << kDigitBits) - 1;
constexpr size_t kMaxDigits = 148;  // (4096 + 3) / 28 rounded up to whole vectors
constexpr size_t kPad = 16;         // zero lanes on each side of an operand read at shifted places

// A number of up to kMaxDigits digits with zero lanes around it. Lanes from D on stay zero.
struct Value {
    uint64_t lane[kPad + kMaxDigits + kPad];
    uint64_t* d() { return lane + kPad; }
    const uint64_t* d() const { return lane + kPad; }
};

// Columns of a product: 2 D lanes.
struct Wide {
    uint64_t lane[2 * kMaxDigits];
};

// Exact carries over count lanes; what leaves the last lane is dropped.
void normalize(uint64_t* v, size_t count) {
    uint64_t carry = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t c = v[i] + carry;
        v[i] = c & kDigitMask;
        carry = c >> kDigitBits;
    }
}

// Digits of an L-limb number (D digits, which hold all its bits).
void toDigits(uint64_t* d, size_t D, const uint32_t* limbs, size_t L) {
    for (size_t i = 0; i < D; ++i) {
        const size_t bit = kDigitBits * i, at = bit / 32;
        uint64_t w = at < L ? limbs[at] : 0;
        if (at + 1 < L) w |= uint64_t(limbs[at + 1]) << 32;
        d[i] = (w >> (bit % 32)) & kDigitMask;
    }
}

// Limbs from exact digits: count limbs, the bits above them dropped.
void toLimbs(uint32_t* limbs, size_t count, const uint64_t* d, size_t D) {
    memset(limbs, 0, count * 4);
    for (size_t i = 0; i < D; ++i) {
        const size_t bit = kDigitBits * i, at = bit / 32;
        const uint64_t w = d[i] << (bit % 32);
        if (at < count) limbs[at] |= static_cast<uint32_t>(w);
        if (at + 1 < count) limbs[at + 1] |= static_cast<uint32_t>(w >> 32);
    }
}

// How R^2 mod n is built from the Montgomery form of 2^q (q 2^s = 28 D): each word of q costs a
// division step of about 4 L cycles, each of the s squarings about D Dv / 2 (Dv: D in whole vectors).
struct R2Plan {
    unsigned squarings;
    size_t cost;
};

R2Plan planR2(size_t D, size_t L) {
    const size_t E = kDigitBits * D, Dv = (D + 3) / 4 * 4;
    R2Plan best = {0, SIZE_MAX};
    for (unsigned s = 0; ((E >> s) << s) == E && s < 12; ++s) {
        const size_t cost = (E >> s) / 32 * 4 * L + s * D * Dv / 2;
        if (cost < best.cost) best = {s, cost};
    }
    return best;
}

// The digit count, at least what keeps R = 2^(28 D) above 8n: one more digit in the same vectors
// costs little in each product and may make R^2 much cheaper (a power of two that divides 28 D).
size_t digitsFor(size_t bits, size_t L) {
    const size_t least = (bits + 3 + kDigitBits - 1) / kDigitBits, Dv = (least + 3) / 4 * 4;
    size_t best = least, bestCost = SIZE_MAX;
    for (size_t D = least; D <= Dv; ++D) {
        // A public exponent's power takes about 20 products.
        const size_t cost = 20 * D * Dv / 2 + planR2(D, L).cost;
        if (cost < bestCost) bestCost = cost, best = D;
    }
    return best;
}

#pragma GCC push_options
#pragma GCC target("avx2")

inline __m256i loadLanes(const uint64_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void storeLanes(uint64_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

inline __m256i broadcast(const uint64_t* p) {
    return _mm256_set1_epi64x(static_cast<long long>(*p));
}

// Adds x[i] y[k - i] over i in [lo, hi) to the B blocks of four columns from k. Each block reads y
// where the others' terms fall outside its columns and finds zeros there.
template <int B>
inline void addColumns(__m256i* acc, const uint64_t* x, const uint64_t* y, size_t k, size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) {
        const __m256i xi = broadcast(x + i);
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b)
            acc[b] = _mm256_add_epi64(acc[b], _mm256_mul_epu32(xi, loadLanes(y + k + 4 * b - i)));
    }
}

// out[k] = init[k] (or 0) + sum over i of x[i] y[k - i], for k in [k0, k1) (k0 and k1 - k0
// multiples of 4). x has Dx digits, y Dy digits; y is read from lane -16 to lane Dy + 15 (zeros
// outside its digits). out may be init.
template <int B>
size_t columnBlocks(uint64_t* out, const uint64_t* x, size_t Dx, const uint64_t* y, size_t Dy, size_t k,
                    size_t k1, const uint64_t* init) {
    for (; k + 4 * B <= k1; k += 4 * B) {
        __m256i acc[B];
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b) acc[b] = init ? loadLanes(init + k + 4 * b) : _mm256_setzero_si256();
        const size_t lo = k + 1 > Dy ? k + 1 - Dy : 0, hi = k + 4 * B < Dx ? k + 4 * B : Dx;
        addColumns<B>(acc, x, y, k, lo, hi);
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b) storeLanes(out + k + 4 * b, acc[b]);
    }
    return k;
}

void columns(uint64_t* out, const uint64_t* x, size_t Dx, const uint64_t* y, size_t Dy, size_t k0,
             size_t k1, const uint64_t* init = nullptr) {
    size_t k = columnBlocks<4>(out, x, Dx, y, Dy, k0, k1, init);
    k = columnBlocks<2>(out, x, Dx, y, Dy, k, k1, init);
    columnBlocks<1>(out, x, Dx, y, Dy, k, k1, init);
}

// out[k] = sum over i + j = k of x[i] x[j], k in [0, 2 Dv) (Dv: D rounded up to whole vectors;
// x2 has Dv lanes, zero from D on): each pair below the diagonal once with
// the doubled digit x2[i] = 2 x[i], and the diagonal from the two fixed terms of each block.
inline __m256i squareTerm(__m256i acc, const uint64_t* x, const uint64_t* x2, size_t k, size_t i) {
    return _mm256_add_epi64(acc, _mm256_mul_epu32(broadcast(x2 + i), loadLanes(x + k - i)));
}

// The terms of the block from column k = 2h with i = h and h + 1, where the diagonal falls.
inline __m256i diagonalTerms(__m256i acc, const uint64_t* x, const uint64_t* x2, size_t h) {
    const __m256i zero = _mm256_setzero_si256();
    // i = h: x[h]^2 in column k, 2 x[h] x[h + l] in column k + l.
    const __m256i m0 = _mm256_blend_epi32(broadcast(x + h), broadcast(x2 + h), 0xFC);
    acc = _mm256_add_epi64(acc, _mm256_mul_epu32(m0, loadLanes(x + h)));
    // i = h + 1: x[h + 1]^2 in column k + 2, 2 x[h + 1] x[h + 2] in column k + 3.
    const __m256i m1 =
        _mm256_blend_epi32(zero, _mm256_blend_epi32(broadcast(x + h + 1), broadcast(x2 + h + 1), 0xC0), 0xF0);
    return _mm256_add_epi64(acc, _mm256_mul_epu32(m1, loadLanes(x + h - 1)));
}

void squareColumns(uint64_t* out, const uint64_t* x, const uint64_t* x2, size_t D, size_t Dv) {
    // Two blocks at a time (2 Dv is a multiple of 8), sharing the digits of x2 where both have terms.
    for (size_t k = 0; k < 2 * Dv; k += 8) {
        const size_t hA = k / 2, hB = hA + 2;
        const size_t loA = k + 1 > D ? k + 1 - D : 0, loB = k + 5 > D ? k + 5 - D : 0;
        __m256i a = _mm256_setzero_si256(), b = a;
        for (size_t i = loB; i < hA; ++i) {
            const __m256i xi = broadcast(x2 + i);
            a = _mm256_add_epi64(a, _mm256_mul_epu32(xi, loadLanes(x + k - i)));
            b = _mm256_add_epi64(b, _mm256_mul_epu32(xi, loadLanes(x + k + 4 - i)));
        }
        for (size_t i = loA, e = loB < hA ? loB : hA; i < e; ++i) a = squareTerm(a, x, x2, k, i);
        for (size_t i = loB > hA ? loB : hA; i < hB; ++i) b = squareTerm(b, x, x2, k + 4, i);
        storeLanes(out + k, diagonalTerms(a, x, x2, hA));
        storeLanes(out + k + 4, diagonalTerms(b, x, x2, hB));
    }
}

// Moves each lane's bits above the digit into the next lane, twice over (the second pass a vector
// behind the first, in the same loop), over count lanes (a multiple of 4); what leaves the last lane
// is dropped. Two passes bring any lanes below 2^28 + 2^8.
inline __m256i carryStep(__m256i x, __m256i& prev, __m256i mask) {
    const __m256i up = _mm256_permute4x64_epi64(_mm256_srli_epi64(x, kDigitBits), 0x93);
    const __m256i r = _mm256_add_epi64(_mm256_and_si256(x, mask), _mm256_blend_epi32(up, prev, 0x03));
    prev = up;
    return r;
}

void carryPasses(uint64_t* v, size_t count) {
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kDigitMask));
    __m256i prev1 = _mm256_setzero_si256(), prev2 = prev1;
    for (size_t j = 0; j < count; j += 4)
        storeLanes(v + j, carryStep(carryStep(loadLanes(v + j), prev1, mask), prev2, mask));
}

void doubleDigits(uint64_t* out, const uint64_t* x, size_t D) {
    for (size_t j = 0; j < D; j += 4) storeLanes(out + j, _mm256_slli_epi64(loadLanes(x + j), 1));
}

class Avx2Ring {
public:
    Avx2Ring(const uint32_t* n, size_t L) : nLimbs_(n), L_(L) {
        const size_t bits = 32 * L - static_cast<size_t>(__builtin_clz(n[L - 1]));
        D_ = digitsFor(bits, L);
        Dv_ = (D_ + 3) / 4 * 4;
        memset(&n_, 0, sizeof n_);
        memset(&nInv_, 0, sizeof nInv_);
        memset(&r2_, 0, sizeof r2_);
        toDigits(n_.d(), D_, n, L);
        inverse();
        squareOfR();
    }

    // out = a b / R, in Montgomery form below 2n, for a and b below 2n. out may be a or b.
    void mul(Value& out, const Value& a, const Value& b) const {
        columns(p_.lane, a.d(), D_, b.d(), D_, 0, 2 * Dv_);
        reduce(out);
    }

    void square(Value& out, const Value& a) const {
        uint64_t twice[kMaxDigits];
        doubleDigits(twice, a.d(), Dv_);
        squareColumns(p_.lane, a.d(), twice, D_, Dv_);
        reduce(out);
    }

    // out = x as digits, for x of L limbs; out starts zero.
    void load(Value& out, const uint32_t* x) const { toDigits(out.d(), D_, x, L_); }

    // out = x R mod n (below 2n) for x below 2n.
    void toMontgomery(Value& out, const Value& x) const { mul(out, x, r2_); }

    // out = a / R mod n, exact, in L limbs.
    void fromMontgomery(uint32_t* out, const Value& a) const {
        Value t;
        memcpy(p_.lane, a.d(), D_ * 8);  // a times 1
        memset(p_.lane + D_, 0, (2 * Dv_ - D_) * 8);
        reduce(t);
        exact(out, t);  // t is at most a little above n
    }

    // out = a b / R mod n, exact, in L limbs, for b below n.
    void mulExact(uint32_t* out, const Value& a, const Value& b) const {
        Value t;
        mul(t, a, b);
        exact(out, t);  // t is below 1.3n
    }

private:
    // out = t mod n in L limbs, for t below 2n.
    void exact(uint32_t* out, Value& t) const {
        normalize(t.d(), D_);
        uint32_t wide[kMaxLimbs + 1];  // one limb more holds 2n
        toLimbs(wide, L_ + 1, t.d(), D_);
        subtractIfAtLeast(wide, nLimbs_, L_);
        memcpy(out, wide, L_ * 4);
    }

    // out = p / R for the columns p_ (2 Dv lanes) of a product of two values below 2n. Lanes from
    // 2D on hold nothing: the product is below R^2 / 16 and its redundant digits are not negative.
    void reduce(Value& out) const {
        const size_t D = D_, Dv = Dv_;
        uint64_t* p = p_.lane;
        carryPasses(p, 2 * Dv);
        Value& m = m_;
        columns(m.d(), p, D, nInv_.d(), D, 0, Dv);
        carryPasses(m.d(), Dv);
        for (size_t i = D; i < Dv; ++i) m.d()[i] = 0;  // modulo R: what passes digit D - 1 goes
        // s = p + m n is a multiple of R; its low half only gives the carry c into the high half,
        // and that follows from the two top low columns alone: the lower ones add less than 2^-20
        // to (low half) / R, which is the whole number c, so c is the ceiling of what the two give.
        columns(p, m.d(), D, n_.d(), D, (D - 2) & ~size_t(3), 2 * Dv, p);
        const uint64_t c1 = p[D - 1], c2 = p[D - 2], low56 = (uint64_t(1) << 56) - 1;
        p[D] += (c1 >> kDigitBits) + (c2 >> 56) + ((((c1 & kDigitMask) << kDigitBits) + (c2 & low56) + low56) >> 56);
        carryPasses(p + D, Dv);
        memcpy(out.d(), p + D, D * 8);
    }

    // n' = -n^-1 mod R by Newton's iteration y = y (2 + n y), which doubles the correct digits:
    // with y right to h digits, 1 + n y = u 2^(28 h), and y + (y u mod 2^(28 h)) 2^(28 h) is right
    // to 2h; its low h digits are y's own.
    void inverse() {
        uint32_t inv = 1;
        for (int i = 0; i < 5; ++i) inv *= 2 - nLimbs_[0] * inv;
        nInv_.d()[0] = (0u - inv) & kDigitMask;
        // The precisions on the way, from D halved (rounding up) down to 1, so the last step doubles
        // about D / 2 digits instead of adding a few to a nearly full number.
        size_t steps[16], count = 0;
        for (size_t p = D_; p > 1; p = (p + 1) / 2) steps[count++] = p;
        Value t, w;
        for (size_t have = 1; count;) {
            const size_t next = steps[--count], end = (next + 3) / 4 * 4;
            const size_t more = next - have, moreEnd = (more + 3) / 4 * 4;
            columns(t.d(), nInv_.d(), have, n_.d(), D_, 0, end);
            t.d()[0] += 1;
            normalize(t.d(), next);  // digits below have are now zero
            columns(w.d(), t.d() + have, more, nInv_.d(), have, 0, moreEnd);
            normalize(w.d(), more);
            memcpy(nInv_.d() + have, w.d(), more * 8);
            have = next;
        }
    }

    // R^2 mod n: the Montgomery form of 2^q, 2^(q + 28 D) mod n, by division, then s squarings
    // (each doubles the power of two) with q 2^s = 28 D.
    void squareOfR() {
        const unsigned s = planR2(D_, L_).squarings;
        const size_t E = kDigitBits * D_;
        uint32_t v[kMaxLimbs];
        powerOfTwoMod(v, (E >> s) + E, nLimbs_, L_);
        toDigits(r2_.d(), D_, v, L_);
        for (unsigned i = 0; i < s; ++i) square(r2_, r2_);
    }

    const uint32_t* nLimbs_;
    size_t L_, D_, Dv_;  // digits, and lanes in whole vectors
    Value n_, nInv_, r2_;
    mutable Wide p_;
    mutable Value m_;
};

#pragma GCC pop_options

// The modulus's limbs, kept first: the ring refers to them.
struct Modulus {
    uint32_t limbs[kMaxLimbs];
    Modulus(const uint32_t* n, size_t L) { memcpy(limbs, n, L * 4); }
};

// Bits of an exponent of `count` limbs.
size_t bitLength(const uint32_t* e, size_t count) {
    while (count && !e[count - 1]) --count;
    return count ? 32 * count - static_cast<size_t>(__builtin_clz(e[count - 1])) : 0;
}

bool bitOf(const uint32_t* e, size_t count, size_t i) { return i / 32 < count && ((e[i / 32] >> (i % 32)) & 1); }

}  // namespace

struct Avx2TwoBase::State : Modulus {
    State(const uint32_t* n, size_t L, size_t exponentBits)
        : Modulus(n, L), ring(limbs, L), L(L), w(jointWindowBits(exponentBits)),
          table(new Value[size_t(1) << (2 * w)]()) {}
    Avx2Ring ring;
    size_t L;
    unsigned w;
    std::unique_ptr<Value[]> table;  // entry j T + i: x^i y^j in Montgomery form
};

Avx2TwoBase::Avx2TwoBase(const uint32_t* n, size_t L, const uint32_t* x, const uint32_t* y, size_t exponentBits)
    : m_state(new State(n, L, exponentBits)) {
    const Avx2Ring& ring = m_state->ring;
    Value* table = m_state->table.get();
    const size_t T = size_t(1) << m_state->w;
    Value plain;
    memset(&plain, 0, sizeof plain);
    ring.load(plain, x);
    ring.toMontgomery(table[1], plain);
    memset(&plain, 0, sizeof plain);
    ring.load(plain, y);
    ring.toMontgomery(table[T], plain);
    // The powers of x and of y, then each row from its first entry; the entries with both powers
    // even are made on the way, as it costs little once per modulus.
    for (size_t i = 2; i < T; ++i) ring.mul(table[i], table[i - 1], table[1]);
    for (size_t j = 2; j < T; ++j) ring.mul(table[j * T], table[(j - 1) * T], table[T]);
    for (size_t j = 1; j < T; ++j)
        for (size_t i = 1; i < T; ++i) ring.mul(table[j * T + i], table[j * T + i - 1], table[1]);
}

Avx2TwoBase::~Avx2TwoBase() = default;

void Avx2TwoBase::power(uint32_t* out, const uint32_t* e1, size_t e1Limbs, const uint32_t* e2, size_t e2Limbs) const {
    const State& s = *m_state;
    const size_t bits1 = bitLength(e1, e1Limbs), bits2 = bitLength(e2, e2Limbs);
    const size_t bits = bits1 > bits2 ? bits1 : bits2;
    if (bits == 0) {
        memset(out, 0, s.L * 4);
        out[0] = 1;  // n is above 1
        return;
    }
    Value acc;
    jointWindows(
        bits, s.w, [&](size_t i) { return bitOf(e1, e1Limbs, i); }, [&](size_t i) { return bitOf(e2, e2Limbs, i); },
        [&](size_t k) { memcpy(&acc, &s.table[k], sizeof acc); }, [&] { s.ring.square(acc, acc); },
        [&](size_t k) { s.ring.mul(acc, acc, s.table[k]); });
    s.ring.fromMontgomery(out, acc);
}

void powModAvx2(uint32_t* out, const uint32_t* base, const uint8_t* exponent, size_t expLength,
                const uint32_t* n, size_t L) {
    Avx2Ring ring(n, L);
    Value plain, x, acc;  // acc becomes a copy of x
    memset(&plain, 0, sizeof plain);
    memset(&x, 0, sizeof x);
    ring.load(plain, base);
    ring.toMontgomery(x, plain);
    // An odd exponent's last multiply takes the base as it is, which brings the power out of
    // Montgomery form without a product of its own.
    const bool odd = expLength && (exponent[expLength - 1] & 1);
    if (!powLeftToRight(ring, acc, x, exponent, expLength, odd)) {
        if (odd) {
            memmove(out, base, L * 4);  // x^1
        } else {
            memset(out, 0, L * 4);
            out[0] = 1;  // x^0; n is above 1
        }
        return;
    }
    if (odd)
        ring.mulExact(out, acc, plain);
    else
        ring.fromMontgomery(out, acc);
}

}  // namespace kdr::bignum
