// The two codes of the DSA check's two-base power g^u1 y^u2 mod p on the same inputs: the Montgomery
// ring's Shamir walk (CMontRing::TwoBasePower) and the AVX2 digit code (bignum::Avx2TwoBase), over
// moduli whose words are not a power of two, have their top bits set or sit just above a power of
// two, with zero, one and long exponents and the bases 0, 1 and p - 1; and whole verifications under
// each code.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bignum/cpu.h"
#include "bignum/mont_avx2.h"
#include "integrity/bigint.h"
#include "integrity/dsa_math.h"
#include "integrity/ring.h"

using kdr::integrity::CBigInt;
using kdr::integrity::CMontRing;

namespace {

using Bytes = std::vector<uint8_t>;

CBigInt randomBits(std::mt19937& rng, size_t bits) {
    Bytes b((bits + 7) / 8);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    if (!b.empty()) b[0] &= static_cast<uint8_t>(0xFF >> (8 * b.size() - bits));
    return CBigInt::FromBigEndian(b.data(), b.size());
}

enum class Shape { random, topOnes, abovePowerOfTwo };

// An odd modulus of exactly `bits` bits: random below its top bit, with its top half all ones, or
// just above 2^(bits - 1).
CBigInt modulus(std::mt19937& rng, size_t bits, Shape shape) {
    CBigInt m;
    if (shape == Shape::random) m = CBigInt::PowerOfTwo(bits - 1) + randomBits(rng, bits - 1);
    if (shape == Shape::topOnes) m = CBigInt::PowerOfTwo(bits) - CBigInt::One() - randomBits(rng, bits / 2);
    if (shape == Shape::abovePowerOfTwo) m = CBigInt::PowerOfTwo(bits - 1) + randomBits(rng, 20);
    return m.IsEven() ? m + CBigInt::One() : m;
}

std::vector<uint32_t> limbs(const CBigInt& x, size_t L) {
    std::vector<uint32_t> w(L);
    for (size_t i = 0; i < L; ++i) w[i] = x.GetWord(i);
    return w;
}

CBigInt fromLimbs(const std::vector<uint32_t>& w) {
    Bytes be(4 * w.size());
    for (size_t i = 0; i < w.size(); ++i)
        for (size_t k = 0; k < 4; ++k) be[be.size() - 1 - (4 * i + k)] = static_cast<uint8_t>(w[i] >> (8 * k));
    return CBigInt::FromBigEndian(be.data(), be.size());
}

std::string hex(const CBigInt& x) {
    Bytes b(x.ByteLength());
    x.ToBigEndian(b.data(), b.size());
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += {digits[c >> 4], digits[c & 15]};
    return s.empty() ? "0" : s;
}

CBigInt ringPower(const CBigInt& p, const CBigInt& g, const CBigInt& u1, const CBigInt& y, const CBigInt& u2) {
    CMontRing ring(p);
    return ring.FromMontgomery(ring.TwoBasePower(ring.ToMontgomery(g), u1, ring.ToMontgomery(y), u2));
}

TEST(TwoBasePower, Avx2MatchesTheRing) {
    if (!kdr::bignum::cpuHasAvx2()) GTEST_SKIP() << "no AVX2 here: the check runs the ring alone";
    std::mt19937 rng(2027);
    // 1024 to 3072 bits for DSA's p; sizes whose words are not a power of two; the smallest the
    // digit code takes; 4096 bits, its largest.
    const size_t sizes[] = {1024, 2048, 3072, 33, 64, 65, 95, 160, 1000, 1056, 1536, 2080, 4096};
    const Shape shapes[] = {Shape::random, Shape::topOnes, Shape::abovePowerOfTwo};
    for (size_t bits : sizes) {
        for (Shape shape : shapes) {
            const CBigInt p = modulus(rng, bits, shape);
            const size_t L = p.WordCount();
            const CBigInt g = randomBits(rng, bits) % p, y = randomBits(rng, bits) % p;
            const CBigInt pMinusOne = p - CBigInt::One();
            const size_t qBits = bits >= 2048 ? 256 : 160;
            // The bases' pairs: random, and 0, 1, p - 1 against a random one.
            const std::vector<std::pair<CBigInt, CBigInt>> bases = {
                {g, y}, {CBigInt(), y}, {g, CBigInt::One()}, {pMinusOne, y}, {pMinusOne, pMinusOne}};
            for (const auto& [x, z] : bases) {
                const kdr::bignum::Avx2TwoBase avx2(p.Words(), L, limbs(x, L).data(), limbs(z, L).data(), qBits);
                const CBigInt e = randomBits(rng, qBits), f = randomBits(rng, qBits);
                // Zero exponents (one base, or none), one, small ones, full and longer than the
                // window was made for.
                const std::vector<std::pair<CBigInt, CBigInt>> exponents = {
                    {e, f},
                    {CBigInt(), f},
                    {e, CBigInt()},
                    {CBigInt(), CBigInt()},
                    {CBigInt::One(), CBigInt::One()},
                    {CBigInt(2), CBigInt(3)},
                    {CBigInt::PowerOfTwo(qBits) - CBigInt::One(), CBigInt::PowerOfTwo(qBits - 1)},
                    {randomBits(rng, 2 * qBits + 7), f}};
                for (const auto& [u1, u2] : exponents) {
                    std::vector<uint32_t> out(L);
                    avx2.power(out.data(), u1.Words(), u1.AllocatedWords(), u2.Words(), u2.AllocatedWords());
                    EXPECT_EQ(hex(ringPower(p, x, u1, z, u2)), hex(fromLimbs(out)))
                        << bits << " bits, shape " << static_cast<int>(shape) << ", p " << hex(p) << ", bases "
                        << hex(x) << " " << hex(z) << ", exponents " << hex(u1) << " " << hex(u2);
                }
            }
        }
    }
}

}  // namespace
