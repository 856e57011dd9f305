// Big numbers against Python's integers (bigint_vectors.txt), the listed small cases, and wiping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integrity/bigint.h"
#include "integrity/ring.h"
#include "testing/kdr_test.h"

using kdr::integrity::CBigInt;
using kdr::integrity::CModRing;
using kdr::integrity::CMontRing;
using kdr::integrity::roundupSize;
using kdr::integrity::word;

namespace {

// The operand stream shared with make_bigint_vectors.py.
class Stream {
public:
    explicit Stream(uint64_t seed) : m_state(seed ^ 0x243F6A8885A308D3ull) {}
    uint64_t next64() {
        m_state += 0x9E3779B97F4A7C15ull;
        uint64_t z = m_state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Builds a non-negative value of exactly `bits` bits. One draw is taken per word whatever the
    // shape, and shape 2 takes a second one per word, so the number and order of draws must stay
    // in step with the generator script or later operands of the case differ. Shape 1 is all ones,
    // shape 2 mixes zero, all-ones and random words, and other shapes keep the random words.
    CBigInt operand(size_t bits, int shape) {
        // Returns before any draw, so a zero-length operand leaves the stream where it was; the
        // top-word steps below also need n to be at least 1.
        if (bits == 0) return CBigInt();
        size_t n = (bits + 31) / 32;
        std::vector<word> w(n);
        for (auto& x : w) x = static_cast<word>(next64());
        if (shape == 1) {
            for (auto& x : w) x = 0xFFFFFFFFu;
        } else if (shape == 2) {
            for (auto& x : w) {
                uint64_t c = next64() % 3;
                if (c == 0) x = 0;
                if (c == 1) x = 0xFFFFFFFFu;
            }
        }
        // Cuts the top word to the wanted length: 40 bits take two words and the mask is 0xFF. A
        // whole number of words must skip this, because the mask would then be 0 and wipe the top
        // word.
        if (bits % 32) w[n - 1] &= (word(1) << (bits % 32)) - 1;
        // Forces the highest bit so the length is exact even when shape 2 made the top word zero.
        // For 40 bits this sets bit 7 of w[1], which is bit 39 of the value.
        w[n - 1] |= word(1) << ((bits - 1) % 32);
        std::vector<uint8_t> be(4 * n);
        // w[0] is the least significant word, while the byte array starts with the most
        // significant byte. With n = 2 the low byte of w[0] lands in be[7] and the high byte of
        // w[1] in be[0].
        for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k) be[4 * n - 1 - (4 * i + k)] = static_cast<uint8_t>(w[i] >> (8 * k));
        return CBigInt::FromBigEndian(be.data(), be.size());
    }

private:
    uint64_t m_state;
};

// The sign is not part of the result, so fnv and hex each add it themselves.
std::vector<uint8_t> magnitudeBytes(const CBigInt& v) {
    std::vector<uint8_t> out(v.ByteLength());
    v.ToBigEndian(out.data(), out.size());
    return out;
}

// Condenses a value to 16 lowercase hex digits, the form in which the fixture stores expected
// results. The sign is mixed in first, so v and -v differ, and then the magnitude from its most
// significant byte down. Leading zeros are kept because the comparison is between strings.
std::string fnv(const CBigInt& v) {
    uint64_t h = 0xCBF29CE484222325ull;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 0x100000001B3ull; };
    mix(v.IsNegative() ? '-' : '+');
    for (uint8_t b : magnitudeBytes(v)) mix(b);
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string hex(const CBigInt& v) {
    std::string s = v.IsNegative() ? "-0x" : "0x";
    static const char digits[] = "0123456789abcdef";
    auto bytes = magnitudeBytes(v);
    // Zero has no magnitude bytes, so the loop would print a bare prefix.
    if (bytes.empty()) return s + "0";
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

CBigInt signedValue(CBigInt v, int negative) { return negative ? -v : v; }

// Computes one case line's results, in the order the generator lists them.
std::vector<CBigInt> evaluate(const std::string& kind, uint64_t seed, const std::vector<int>& p) {
    // Operands come off the stream one after another, so the order of the operand calls below is
    // part of the test data: swapping two of them changes both values.
    Stream s(seed);
    if (kind == "arith") {
        // Parameters of "arith": bits of a, bits of b, sign of a, sign of b, and one shape for
        // both.
        CBigInt a = signedValue(s.operand(p[0], p[4]), p[2]);
        CBigInt b = signedValue(s.operand(p[1], p[4]), p[3]);
        CBigInt r, q;
        // Divide takes the remainder first and the quotient second; the returned list has them the
        // other way round.
        CBigInt::Divide(r, q, a, b);
        return {a + b, a - b, a * b, q, r};
    }
    if (kind == "inv") {
        CBigInt a = signedValue(s.operand(p[0], p[3]), p[2]);
        CBigInt m = s.operand(p[1], p[3]);
        return {a.ModInverse(m)};
    }
    if (kind == "mont") {
        CBigInt m = s.operand(p[0], p[1]);
        // Montgomery arithmetic needs an odd modulus. Adding 1 to an even number sets only its
        // lowest bit, so the bit length stays as requested.
        if (m.IsEven()) m = m + CBigInt(1);
        CBigInt a = s.operand(p[0], p[1]) % m;
        CBigInt b = s.operand(p[0], 0) % m;
        CMontRing ring(m);
        // The operands go in without ToMontgomery, so the expected values are the raw Montgomery
        // products, with the factor R^-1 still in them. Each result is held in its own CBigInt
        // before the next call uses the ring's workspace.
        CBigInt product = ring.Multiply(a, b);
        CBigInt squared = ring.Square(a);
        return {product, squared};
    }
    // The remaining kinds share one layout: bits of the modulus, bits of e1, bits of e2, shape.
    // The second base and e2 are plain random whatever the shape.
    CBigInt m = s.operand(p[0], p[3]);
    // Only "pow" needs an odd modulus; the kinds that run on CModRing keep even ones, so those are
    // tested as well.
    if (kind == "pow" && m.IsEven()) m = m + CBigInt(1);
    CBigInt x = s.operand(p[0], p[3]) % m;
    CBigInt y = s.operand(p[0], 0) % m;
    CBigInt e1 = s.operand(p[1], p[3]);
    CBigInt e2 = s.operand(p[2], 0);
    if (kind == "pow") {
        CMontRing ring(m);
        CBigInt v = ring.TwoBasePower(ring.ToMontgomery(x), e1, ring.ToMontgomery(y), e2);
        return {ring.FromMontgomery(v)};
    }
    CModRing ring(m);
    if (kind == "modpow") return {ring.TwoBasePower(x, e1, y, e2)};
    return {ring.TwoBaseMultiple(x, e1, y, e2)};
}

// A case line holds a kind, a seed, integer parameters and, at its end, one hash per result. The
// kind fixes the number of results and what is left in between are the parameters: an "arith" line
// has five of each.
TEST(BigIntVectors, AgreeWithPythonIntegers) {
    std::wstring path = kdrtest::sourcePath(L"integrity/tests/data/bigint_vectors.txt");
    std::ifstream in(std::string(path.begin(), path.end()));
    ASSERT_TRUE(in) << "fixture missing";
    std::string line;
    size_t checked = 0, failures = 0;
    // Stops reading after about ten mismatches, so one basic arithmetic error does not flood the
    // log.
    while (std::getline(in, line) && failures < 10) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind;
        uint64_t seed;
        fields >> kind >> seed;
        std::vector<std::string> rest;
        for (std::string f; fields >> f;) rest.push_back(f);
        size_t results = kind == "arith" ? 5 : (kind == "mont" ? 2 : 1);
        // Without this, rest.size() - results below would wrap around on a short line and index
        // far outside the vector.
        ASSERT_GE(rest.size(), results) << line;
        std::vector<int> params;
        for (size_t i = 0; i + results < rest.size(); ++i) params.push_back(std::stoi(rest[i]));
        std::vector<CBigInt> got = evaluate(kind, seed, params);
        for (size_t i = 0; i < results; ++i) {
            const std::string& want = rest[rest.size() - results + i];
            if (fnv(got[i]) != want) {
                ++failures;
                ADD_FAILURE() << "case " << seed << " (" << kind << ") result " << i << " = " << hex(got[i])
                              << "; see make_bigint_vectors.py --show " << seed;
            }
        }
        ++checked;
    }
    // A fixture with nothing but comments would otherwise pass without testing anything.
    EXPECT_GT(checked, 0u);
}

// The magnitude goes through a single word, so v must lie strictly between -2^32 and 2^32.
CBigInt num(long long v) {
    CBigInt r(static_cast<word>(v < 0 ? -v : v));
    return v < 0 ? -r : r;
}

TEST(BigInt, RoundedSizes) {
    // Pairs of requested and granted word counts: the next power of two, but at least 2, so even
    // an empty number gets two words.
    const size_t cases[][2] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16},
                               {17, 32}, {33, 64}, {65, 128}, {129, 256}, {1000, 1024}};
    for (auto& c : cases) EXPECT_EQ(roundupSize(c[0]), c[1]) << c[0];
    // 2^30 words are 2^32 bytes; such a request has to end in an exception and not in a wrapped
    // size.
    EXPECT_THROW(roundupSize(size_t(1) << 30), std::bad_alloc);
}

// The remainder is never negative and a = q * d + r holds, unlike C++ division, which truncates
// toward zero. For -7 / 2 C++ gives -3 and -1, while Divide must give -4 and 1, since -4 * 2 + 1 =
// -7.
TEST(BigInt, DivisionSigns) {
    struct Case {
        long long a, d, q, r;
    } cases[] = {{-7, 2, -4, 1}, {7, -2, -3, 1}, {-7, -2, 4, 1}, {7, 2, 3, 1}, {-8, 2, -4, 0}, {0, -5, 0, 0},
                 {3, 7, 0, 3}, {-3, 7, -1, 4}};
    for (const Case& c : cases) {
        CBigInt r, q;
        CBigInt::Divide(r, q, num(c.a), num(c.d));
        EXPECT_EQ(q, num(c.q)) << c.a << " / " << c.d << " gave " << hex(q);
        EXPECT_EQ(r, num(c.r)) << c.a << " % " << c.d << " gave " << hex(r);
        EXPECT_FALSE(r.IsNegative());
    }
}

// A result of 0 means there is no inverse: 2 and 4 share a factor, as do 6 and 9, and modulo 1
// everything is 0. Negative and oversized values are reduced first: -3 is 4 modulo 7 and 4 * 2 = 8
// leaves 1; 10 is 3 and 3 * 5 = 15 leaves 1.
TEST(BigInt, ModInverseCases) {
    struct Case {
        long long a, m, inverse;
    } cases[] = {{3, 7, 5}, {2, 4, 0}, {3, 8, 3}, {-3, 7, 2}, {0, 7, 0}, {1, 8, 1}, {6, 9, 0}, {10, 7, 5},
                 {5, 1, 0}};
    for (const Case& c : cases) EXPECT_EQ(num(c.a).ModInverse(num(c.m)), num(c.inverse)) << c.a << " mod " << c.m;
}

// Five-word moduli (a DSA q) take their own word loops: primes close to powers of two make
// differences with whole zero words, and values with long runs of zero bits.
TEST(BigInt, ModInverseOfFiveWordModuli) {
    const CBigInt one(1);
    const CBigInt primes[] = {CBigInt::PowerOfTwo(160) - CBigInt(47), CBigInt::PowerOfTwo(128) + CBigInt(51)};
    for (const CBigInt& m : primes) {
        // A modulus of another word count would pass the checks below without reaching the
        // five-word loops.
        ASSERT_EQ(m.WordCount(), 5u);
        // All values are non-zero and below both primes, so each must have an inverse. 2^128 still
        // fits under the second prime, 2^128 + 51.
        const CBigInt values[] = {one,
                                  CBigInt(2),
                                  CBigInt(3),
                                  CBigInt(0x80000000u),
                                  CBigInt::PowerOfTwo(32),
                                  CBigInt::PowerOfTwo(64),
                                  CBigInt::PowerOfTwo(100) + one,
                                  CBigInt::PowerOfTwo(128),
                                  m - one,
                                  m - CBigInt::PowerOfTwo(64),
                                  m / CBigInt(2),
                                  Stream(5).operand(m.BitLength() - 1, 2)};
        for (const CBigInt& a : values) {
            const CBigInt inverse = a.ModInverse(m);
            // The product check alone would also accept inverse + m, so the range is checked
            // separately.
            EXPECT_LT(inverse, m) << hex(a) << " mod " << hex(m);
            EXPECT_EQ((a * inverse) % m, one) << hex(a) << " mod " << hex(m) << " gave " << hex(inverse);
        }
    }
    // m = 3 (2^128 + 51): multiples of 3 (2^128 + 50 is one) have no inverse, other values do.
    const CBigInt m = CBigInt(3) * primes[1];
    ASSERT_EQ(m.WordCount(), 5u);
    // primes[1] + 1 is 2^128 + 52; 2^128 and 52 both leave 1 modulo 3, so the sum leaves 2 and
    // shares no factor with m.
    const struct {
        CBigInt a;
        bool invertible;
    } composite[] = {{CBigInt(3) * CBigInt::PowerOfTwo(70), false},
                     {primes[1] - one, false},
                     {primes[1] + one, true},
                     {CBigInt::PowerOfTwo(70), true}};
    for (const auto& c : composite) {
        const CBigInt inverse = c.a.ModInverse(m);
        // Where no inverse exists ModInverse has to return 0, which makes the product 0 as well.
        EXPECT_EQ((c.a * inverse) % m, c.invertible ? one : CBigInt()) << hex(c.a) << " gave " << hex(inverse);
    }
}

TEST(BigInt, FromBigEndianPlacesBytes) {
    // The last four bytes form word 0 and the leading 1 becomes word 1, so the value has 32 + 1 =
    // 33 bits.
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    CBigInt v = CBigInt::FromBigEndian(bytes, sizeof bytes);
    EXPECT_EQ(v.AllocatedWords(), 2u);
    EXPECT_EQ(v.GetWord(0), 0x02030405u);
    EXPECT_EQ(v.GetWord(1), 1u);
    EXPECT_EQ(v.ByteLength(), 5u);
    EXPECT_EQ(v.BitLength(), 33u);
    // Bit 64 lies in the third word, and three words round up to an allocation of four.
    EXPECT_EQ(CBigInt::PowerOfTwo(64).AllocatedWords(), 4u);
    EXPECT_TRUE(CBigInt::PowerOfTwo(64).GetBit(64));
}

// Subtraction, negation and multiplication can each produce zero, and none may leave a minus sign
// on it: fnv, for one, would hash such a zero differently.
TEST(BigInt, ZeroIsPositiveAndComparesBySign) {
    CBigInt five = num(5);
    CBigInt zero = five - five;
    EXPECT_FALSE(zero.IsNegative());
    EXPECT_FALSE((-zero).IsNegative());
    EXPECT_FALSE((num(-5) * CBigInt()).IsNegative());
    EXPECT_LT(num(-9), num(-2));
    EXPECT_LT(num(-2), CBigInt());
    EXPECT_GT(num(2), num(-9));
}

TEST(MontRing, BothExponentsZeroGiveOne) {
    // The last byte is odd, as the modulus of a Montgomery ring must be.
    const uint8_t p[] = {0xF1, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};
    CMontRing ring(CBigInt::FromBigEndian(p, sizeof p));
    CBigInt x = ring.ToMontgomery(num(12345));
    CBigInt v = ring.TwoBasePower(x, CBigInt(), x, CBigInt());
    // The result is still in Montgomery form, so it is compared with the ring's own One() and not
    // with the number 1.
    EXPECT_EQ(v, ring.One());
    EXPECT_EQ(ring.FromMontgomery(v), num(1));
}

// Word buffers come from new[]; this file replaces new[]/delete[] for the whole test program so
// that every block can be scanned just before it goes back to the heap.
std::atomic<bool> g_scanning{false};
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
std::atomic<int> g_dirtyBlocks{0};
// Has to match the bytes patternValue writes: A5 C3 E1 F7 read as a big-endian word.
constexpr word kPattern = 0xA5C3E1F7u;

CBigInt patternValue(size_t words) {
    std::vector<uint8_t> be(4 * words);
    for (size_t i = 0; i < be.size(); i += 4) {
        be[i] = 0xA5;
        be[i + 1] = 0xC3;
        be[i + 2] = 0xE1;
        be[i + 3] = 0xF7;
    }
    CBigInt v = CBigInt::FromBigEndian(be.data(), be.size());
    std::fill(be.begin(), be.end(), 0);
    return v;
}

TEST(BigInt, ReleasedBuffersKeepNoCopyOfTheirWords) {
    g_dirtyBlocks = 0;
    // The values live in the block below so that their destructors run while scanning is on; a
    // buffer freed after the flag is cleared would go unexamined.
    g_scanning = true;
    {
        CBigInt secret = patternValue(37);  // odd, top bit set: normalised copies keep the words
        Stream s(7);
        CBigInt other = s.operand(700, 2);
        CBigInt r, q;
        CBigInt::Divide(r, q, secret, other);
        CBigInt product = secret * other;
        CBigInt inv = other.ModInverse(secret);
        CBigInt copy = secret;
        copy = product;  // replaces the buffer
        {
            CMontRing ring(secret);
            CBigInt base = ring.ToMontgomery(other);
            CBigInt v = ring.TwoBasePower(base, secret, base, s.operand(300, 0));
            CBigInt w = ring.FromMontgomery(v);
        }
        CModRing plain(secret);
        CBigInt sum = plain.TwoBaseMultiple(other, secret, other, other);
    }
    kdr::integrity::wordpool::trim();  // the buffers kept for reuse are scanned too
    g_scanning = false;
    EXPECT_EQ(g_dirtyBlocks.load(), 0) << "blocks released with a copy of the value's words";
}

// Threads that take and give word buffers at once (the reuse of given-back buffers is shared by the
// process) each get the results a single thread gets.
TEST(MontRing, ConcurrentPowersAgreeWithOneThread) {
    Stream s(13);
    CBigInt m = s.operand(1024, 0);
    if (m.IsEven()) m = m + CBigInt(1);
    std::vector<CBigInt> bases, exponents, expected;
    for (int i = 0; i < 8; ++i) {
        bases.push_back(s.operand(1000, i % 3));
        exponents.push_back(s.operand(160, 0));
    }
    // Each call builds its own ring, because a ring computes in a workspace of its own that
    // threads must not share. The other captured data is only read.
    auto power = [&](int i) {
        CMontRing ring(m);
        const CBigInt x = ring.ToMontgomery(bases[i]), y = ring.ToMontgomery(bases[(i + 1) % 8]);
        return ring.FromMontgomery(ring.TwoBasePower(x, exponents[i], y, exponents[(i + 3) % 8]));
    };
    for (int i = 0; i < 8; ++i) expected.push_back(power(i));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Threads start at different cases, so at any given round they work on different
                // operands; 20 rounds go through the eight cases more than twice.
                const int i = (t + round) % 8;
                if (power(i) != expected[i]) ++mismatches;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Montgomery products and squares work in the ring's own workspace.
TEST(MontRing, ProductsDoNotAllocate) {
    Stream s(11);
    CBigInt m = s.operand(1024, 0);
    if (m.IsEven()) m = m + CBigInt(1);
    CMontRing ring(m);
    // The conversions run before counting starts, so whatever they allocate does not count against
    // the products.
    CBigInt a = ring.ToMontgomery(s.operand(1000, 0)), b = ring.ToMontgomery(s.operand(900, 2));
    CBigInt small(3);  // fewer words than the modulus: copied into the workspace, not reallocated
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 100; ++i) {
        ring.Multiply(a, b);
        ring.Square(a);
        ring.Multiply(small, a);
    }
    // Counting ends before the assertion, which may allocate on its own account.
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
}

}  // namespace

// Puts the requested size in front of the block, where operator delete[] finds it. The header
// takes 16 bytes, more than a size_t needs, to keep the returned pointer aligned to 16 bytes as
// malloc's is. Only array allocations come here: std::vector's default allocator uses the
// non-array operator new and is neither counted nor scanned.
void* operator new[](size_t n) {
    if (g_counting) ++g_allocations;
    void* p = malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    return static_cast<char*>(p) + 16;
}

void operator delete[](void* p) noexcept {
    if (!p) return;
    char* block = static_cast<char*>(p) - 16;
    size_t n = *reinterpret_cast<size_t*>(block);
    if (g_scanning) {
        const word* w = static_cast<const word*>(p);
        // Two neighbouring pattern words are required, so a single word does not count as a copy.
        // Writing the bound as i + 1 keeps w[i + 1] inside the block and skips blocks of fewer
        // than two words. The break counts each block once, however many copies it holds.
        for (size_t i = 0; i + 1 < n / sizeof(word); ++i)
            if (w[i] == kPattern && w[i + 1] == kPattern) {
                ++g_dirtyBlocks;
                break;
            }
    }
    free(block);
}

// Forwards to the form above, which knows about the header and does the scan.
void operator delete[](void* p, size_t) noexcept { operator delete[](p); }
