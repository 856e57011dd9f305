// The modular power's codes (portable, the word routines with and without their vector kernels, AVX2)
// against Python's pow (data/powmod_cases.txt, made by make_powmod_fixtures.py) and against each
// other over many random moduli whose limbs and digits sit at awkward places.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bignum/bigword_kernel.h"
#include "bignum/cpu.h"
#include "bignum/limbs.h"
#include "cmnis/core/bignum.h"
#include "cmnis/core/mont.h"
#include "fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kdris::PowModCode;

namespace kernel = kdr::bignum::words::kernel;

struct Code {
    const char* name;
    PowModCode code;
    kernel::Choice kernels = kernel::Choice::Automatic;  // what the word routines' base cases run
};

// The codes this processor can run; best is what powMod uses.
std::vector<Code> codes() {
    std::vector<Code> c = {{"portable", PowModCode::portable},
                           {"best", PowModCode::best},
                           {"words", PowModCode::words},
                           {"words without AVX2", PowModCode::words, kernel::Choice::NoVector},
                           {"words, portable kernels", PowModCode::words, kernel::Choice::Portable}};
    if (kdris::powModAvx2Usable()) c.push_back({"avx2", PowModCode::avx2});
    return c;
}

Bytes power(const Code& code, const Bytes& base, const Bytes& e, const Bytes& n) {
    kernel::select(code.kernels);
    Bytes out(n.size(), 0xEE);
    EXPECT_TRUE(kdris::powModUsing(code.code, base.data(), base.size(), e.data(), e.size(), n.data(), n.size(),
                                   out.data()));
    kernel::select(kernel::Choice::Automatic);
    return out;
}

Bytes power(PowModCode code, const Bytes& base, const Bytes& e, const Bytes& n) {
    return power(Code{"", code}, base, e, n);
}

std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // High digit first, two digits a byte, so 0x0A gives "0a"; leading zeros stay, and the
    // expected text must carry them too.
    for (uint8_t x : b) s += {digits[x >> 4], digits[x & 15]};
    return s;
}

TEST(PowModCodes, Avx2IsPresentWhereTheProcessorHasIt) {
    if (!kdr::bignum::cpuHasAvx2()) GTEST_SKIP() << "no AVX2 here: only the portable code runs";
    EXPECT_TRUE(kdris::powModAvx2Usable());
}

TEST(PowModCodes, MatchPythonPow) {
    auto bytes = istest::readFixture(L"cmnis/tests/data/powmod_cases.txt");
    ASSERT_FALSE(bytes.empty());
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string kind, name, n, base, e, result;
        f >> kind >> name >> n >> base >> e >> result;
        if (kind != "case") continue;
        ++cases;
        for (const Code& c : codes())
            EXPECT_EQ(result, hex(power(c, istest::unhex(base), istest::unhex(e), istest::unhex(n))))
                << name << " with the " << c.name << " code";
    }
    EXPECT_GT(cases, 0);
}

// Odd moduli of a bit length: random, every bit of the high limbs set, just above a power of two,
// all ones.
enum class Shape { random, highOnes, abovePowerOfTwo, allOnes };

// Fills the bytes at random, lays the shape over them, then fixes the top and lowest bits. That
// order matters, since the shapes overwrite the first byte and would undo an exact bit length set
// earlier.
Bytes makeModulus(std::mt19937& rng, unsigned bits, Shape shape) {
    const size_t length = (bits + 7) / 8;
    Bytes n(length);
    for (auto& b : n) b = static_cast<uint8_t>(rng());
    if (shape == Shape::highOnes)
        for (size_t i = 0; i < length / 2; ++i) n[i] = 0xFF;
    // Only the last two bytes stay random, so n is a power of two plus a small number.
    if (shape == Shape::abovePowerOfTwo)
        for (size_t i = 0; i + 2 < length; ++i) n[i] = 0;
    if (shape == Shape::allOnes)
        for (auto& b : n) b = 0xFF;
    // 256 bits give 32 bytes and 8 bits in the first one; 257 bits give 33 bytes and 1 bit.
    const unsigned topBits = bits - 8 * (static_cast<unsigned>(length) - 1);  // 1..8 bits in n[0]
    // Clears what lies above the wanted length; the next line sets the top bit, so n has exactly
    // that many bits.
    n[0] &= static_cast<uint8_t>((1u << topBits) - 1);
    n[0] |= static_cast<uint8_t>(1u << (topBits - 1));
    if (shape == Shape::abovePowerOfTwo) n[0] = static_cast<uint8_t>(1u << (topBits - 1));
    // With an odd n, the caller gets n - 1 by lowering the last byte, without a borrow.
    n[length - 1] |= 1;
    return n;
}

Bytes randomBelow(std::mt19937& rng, const Bytes& n) {
    Bytes x(n.size());
    for (auto& b : x) b = static_cast<uint8_t>(rng());
    // A first byte of 0x80 in n gives 0 to 0x7F here; a first byte of 1 gives 0.
    x[0] = static_cast<uint8_t>(n[0] ? rng() % n[0] : 0);  // below n's top byte, so below n
    return x;
}

Bytes randomExponent(std::mt19937& rng, size_t length) {
    Bytes e(length);
    for (auto& b : e) b = static_cast<uint8_t>(rng());
    // The top bit fixes the exponent's length at 8 * length bits; the low bit, set next, keeps it
    // odd, as the check with base n - 1 needs.
    e[0] |= 0x80;
    e.back() |= 1;
    return e;
}

// Every code against the portable one; the AVX2 code only where the processor has it.
TEST(PowModCodes, CodesMatchPortableOnRandomModuli) {
    std::vector<Code> others;
    for (const Code& c : codes())
        if (c.code != PowModCode::portable) others.push_back(c);
    std::mt19937 rng(4242);
    std::vector<unsigned> sizes = {2,    17,   31,   33,   64,   65,   96,   255,  256,  257,  511,  512,  520,
                                   768,  1023, 1024, 1025, 1536, 2047, 2048, 2049, 2072, 2076, 3072, 4064, 4095,
                                   4096};
    for (int i = 0; i < 24; ++i) sizes.push_back(256 + rng() % (4096 - 256 + 1));
    const Shape shapes[] = {Shape::random, Shape::highOnes, Shape::abovePowerOfTwo, Shape::allOnes};
    const Bytes e3 = {3}, e65537 = {1, 0, 1}, zero(1, 0), one(1, 1);
    for (unsigned bits : sizes) {
        for (Shape shape : shapes) {
            const Bytes n = makeModulus(rng, bits, shape);
            Bytes last = n;
            last.back() -= 1;  // n - 1 (n is odd)
            std::vector<Bytes> exponents = {e3, e65537, randomExponent(rng, 1 + rng() % 8)};
            if (bits <= 1100 && shape == Shape::random) exponents.push_back(randomExponent(rng, n.size()));
            for (const Bytes& e : exponents) {
                const std::string where = std::to_string(bits) + " bits, shape " +
                                          std::to_string(static_cast<int>(shape)) + ", exponent " + hex(e);
                const Bytes x = randomBelow(rng, n), x2 = randomBelow(rng, n);
                const Bytes expect = power(PowModCode::portable, x, e, n);
                const Bytes expect2 = power(PowModCode::portable, x2, e, n);
                Bytes unit(n.size(), 0);
                unit.back() = 1;
                for (const Code& c : others) {
                    // 0, 1 and n - 1 have known powers (every exponent here is odd).
                    EXPECT_EQ(hex(Bytes(n.size(), 0)), hex(power(c, zero, e, n))) << where << ", " << c.name;
                    EXPECT_EQ(hex(unit), hex(power(c, one, e, n))) << where << ", " << c.name;
                    EXPECT_EQ(hex(last), hex(power(c, last, e, n))) << where << ", " << c.name;
                    EXPECT_EQ(hex(expect), hex(power(c, x, e, n))) << where << ", base " << hex(x) << ", " << c.name;
                    EXPECT_EQ(hex(expect2), hex(power(c, x2, e, n))) << where << ", base " << hex(x2) << ", " << c.name;
                }
            }
        }
    }
}

// 2^k mod n, which both codes build their constants from, against repeated doubling.
TEST(PowModCodes, PowerOfTwo) {
    std::mt19937 rng(7);
    for (unsigned bits : {2u, 5u, 31u, 32u, 33u, 63u, 64u, 65u, 96u, 2048u, 2050u}) {
        Bytes nb = makeModulus(rng, bits, Shape::random);
        const size_t L = (nb.size() + 3) / 4;
        std::vector<uint32_t> n(L, 0), expect(L, 0), got(L, 0);
        for (size_t i = 0; i < nb.size(); ++i) n[(nb.size() - 1 - i) / 4] |= uint32_t(nb[i]) << (8 * ((nb.size() - 1 - i) % 4));
        expect[0] = 1;
        // Past 64 L for the short moduli, so the remainder's walk down its buffer wraps around.
        const size_t last = bits <= 96 ? 12000 : 64 * L + 40;
        for (size_t k = 0; k <= last; ++k) {
            if (k % 7 == 0 || k < 70 || k + 70 > last) {
                kdr::bignum::powerOfTwoMod(got.data(), k, n.data(), L);
                ASSERT_EQ(expect, got) << bits << " bits, k " << k;
            }
            // expect = 2 expect mod n
            uint32_t carry = 0;
            for (size_t i = 0; i < L; ++i) {
                const uint32_t next = expect[i] >> 31;
                expect[i] = (expect[i] << 1) | carry;
                carry = next;
            }
            bool geq = carry != 0;
            if (!geq) {
                geq = true;
                for (size_t i = L; i-- > 0;)
                    if (expect[i] != n[i]) {
                        geq = expect[i] > n[i];
                        break;
                    }
            }
            if (geq) {
                uint64_t borrow = 0;
                for (size_t i = 0; i < L; ++i) {
                    const uint64_t d = uint64_t(expect[i]) - n[i] - borrow;
                    expect[i] = static_cast<uint32_t>(d);
                    borrow = (d >> 32) & 1;
                }
            }
        }
    }
}

}  // namespace
