// The machine-specific base cases against the portable column-wise code on the same operands, one by
// one and inside whole Karatsuba and Montgomery products.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "frame/win.h"
#include "bignum/bigword.h"
#include "bignum/bigword_kernel.h"
#include "bignum/mont_columns_base.h"
#include "integrity/ring.h"
#include "testing/guard_page.h"

namespace words = kdr::bignum::words;
namespace kernel = kdr::bignum::words::kernel;
using kdr::integrity::CBigInt;
using kdr::integrity::CMontRing;
using words::word;

namespace {

// Restores the automatic choice whatever the test does.
struct ChoiceGuard {
    // As a destructor this also runs when an ASSERT leaves the test early, so later tests do not
    // inherit a forced choice.
    ~ChoiceGuard() { kernel::select(kernel::Choice::Automatic); }
};

class Words {
public:
    explicit Words(uint64_t seed) : m_state(seed) {}
    // A linear congruential step modulo 2^64. The upper half is returned because the low bits of
    // such a generator repeat after short periods.
    word next() {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<word>(m_state >> 32);
    }
    // Shapes that stress the carries: random, all ones, a mix of 0 and all ones, small words, words
    // near 2^32, and halves that differ in one bit (a small middle term of the Karatsuba step).
    std::vector<word> operand(size_t n, int shape) {
        std::vector<word> w(n);
        for (auto& x : w) {
            word v = next();
            switch (shape) {
                case 1: x = 0xFFFFFFFFu; break;
                case 2: x = (v & 1) ? 0xFFFFFFFFu : 0; break;
                case 3: x = v & 0xFF; break;
                // About three words in four become 0xFFFFFFFF minus a value from 0 to 15, and the
                // rest stay random.
                case 4: x = (v & 3) ? 0xFFFFFFFFu - (v >> 28) : v; break;
                default: x = v; break;
            }
        }
        if (shape == 5) {
            // Copies the low half over the high half, then flips bit 0 or bit 8 of the first
            // copied word. With n = 8, w[4..7] repeat w[0..3] and only w[4] differs. The halves
            // are equally long only for even n.
            for (size_t i = n / 2; i < n; ++i) w[i] = w[i - n / 2];
            w[n / 2] ^= next() & 1 ? 1 : 0x100;
        }
        return w;
    }

private:
    uint64_t m_state;
};

// Word 0 is the least significant, so its low byte becomes the last byte of the array.
CBigInt fromWords(const std::vector<word>& w) {
    std::vector<uint8_t> be(4 * w.size());
    for (size_t i = 0; i < w.size(); ++i)
        for (int k = 0; k < 4; ++k) be[be.size() - 1 - (4 * i + k)] = static_cast<uint8_t>(w[i] >> (8 * k));
    return CBigInt::FromBigEndian(be.data(), be.size());
}

// The fixed length n keeps high zero words in the result, so two values can be compared word for
// word.
std::vector<word> wordsOf(const CBigInt& x, size_t n) {
    std::vector<word> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = x.GetWord(i);
    return w;
}

}  // namespace

TEST(MachineKernels, BaseCasesMatchPortableCode) {
    if (kernel::bestLevel() == kernel::kPortable) GTEST_SKIP() << "only the portable code on this machine";
    ChoiceGuard guard;
    Words rnd(1);
    for (int shape = 0; shape <= 5; ++shape) {
        for (int round = 0; round < 400; ++round) {
            // Eight words are drawn in every round; the four-word kernels read just the first
            // four.
            const auto a = rnd.operand(8, shape);
            // Odd rounds give both operands the same stress shape, even rounds pair the shaped one
            // with a random one.
            const auto b = rnd.operand(8, round % 2 ? shape : 0);
            word portable[16], vector[16], t[32];
            // The choice governs the words:: functions, which supply the reference results. The
            // kernels under test are called directly by name and do not go through it.
            kernel::select(kernel::Choice::Portable);
            words::multiply(portable, t, a.data(), b.data(), 4);
            kernel::multiply4Scalar(vector, a.data(), b.data());
            ASSERT_EQ(std::vector<word>(portable, portable + 8), std::vector<word>(vector, vector + 8))
                << "4-word product, shape " << shape << " round " << round;
            words::square(portable, t, a.data(), 4);
            kernel::square4Scalar(vector, a.data());
            ASSERT_EQ(std::vector<word>(portable, portable + 8), std::vector<word>(vector, vector + 8))
                << "4-word square, shape " << shape << " round " << round;
            words::square(portable, t, a.data(), 8);
            kernel::square8Scalar(vector, a.data());
            ASSERT_EQ(std::vector<word>(portable, portable + 16), std::vector<word>(vector, vector + 16))
                << "8-word square, shape " << shape << " round " << round;
            // The scalar kernels above run at every level beyond portable, but the vector ones
            // must not be called on a machine that lacks them. The levels are ordered, so a
            // comparison is enough.
            if (kernel::bestLevel() < kernel::kVector) continue;
            words::multiply(portable, t, a.data(), b.data(), 8);
            kernel::multiply8Vector(vector, a.data(), b.data());
            ASSERT_EQ(std::vector<word>(portable, portable + 16), std::vector<word>(vector, vector + 16))
                << "product, shape " << shape << " round " << round;
            // This writes only the low 8 words of the 16-word product, so only those are compared.
            words::multiplyBottom(portable, t, a.data(), b.data(), 8);
            kernel::multiplyBottom8Vector(vector, a.data(), b.data());
            ASSERT_EQ(std::vector<word>(portable, portable + 8), std::vector<word>(vector, vector + 8))
                << "low half, shape " << shape << " round " << round;
        }
    }
}

TEST(MachineKernels, SixteenWordStepsMatchPortableCode) {
    if (kernel::bestLevel() < kernel::kVector) GTEST_SKIP() << "no vector kernels on this machine";
    ChoiceGuard guard;
    Words rnd(4);
    for (int shape = 0; shape <= 5; ++shape) {
        for (int round = 0; round < 200; ++round) {
            const auto a = rnd.operand(16, shape);
            // The square of 16 words fills 32. The carry that the vector step hands back belongs
            // at word 24, so it is added there and can run through the remaining eight words.
            word portable[32], vector[32], t[64];
            kernel::select(kernel::Choice::Portable);
            words::square(portable, t, a.data(), 16);
            // The step leaves its carry to the caller, as the recursion does.
            words::incrementWords(vector + 24, 8, kernel::square16Vector(vector, t, a.data()));
            ASSERT_EQ(std::vector<word>(portable, portable + 32), std::vector<word>(vector, vector + 32))
                << "16-word square, shape " << shape << " round " << round;
            // The sum of the low halves' cross products, against two word-wise additions.
            const auto x = rnd.operand(16, shape), y = rnd.operand(16, (shape + round) % 6);
            // The starting value is copied before addTwoVector adds x and y into sum in place.
            // Adding three numbers at once can carry 2 from one word to the next, where each of
            // the two separate additions carries at most 1.
            std::vector<word> sum = rnd.operand(16, round % 6), expected = sum;
            words::addWords(expected.data(), expected.data(), x.data(), 16);
            words::addWords(expected.data(), expected.data(), y.data(), 16);
            kernel::addTwoVector(sum.data(), x.data(), y.data(), 16);
            ASSERT_EQ(expected, sum) << "sum of three, shape " << shape << " round " << round;
        }
    }
}

namespace {

// Product, square, low half and high half of a and b, by the selected code.
std::vector<std::vector<word>> wholeProducts(const std::vector<word>& a, const std::vector<word>& b) {
    // Both operands must have the same length n. A full product takes 2n words in r, and t is
    // scratch space for the recursion.
    const size_t n = a.size();
    std::vector<word> r(2 * n), t(8 * n);
    std::vector<std::vector<word>> results;
    words::multiply(r.data(), t.data(), a.data(), b.data(), n);
    results.push_back(r);
    words::square(r.data(), t.data(), a.data(), n);
    results.push_back(r);
    words::multiplyBottom(r.data(), t.data(), a.data(), b.data(), n);
    // Only the first n words of r belong to a half product; what lies above them is left out of
    // the comparison.
    results.emplace_back(r.begin(), r.begin() + n);
    // multiplyTop takes the low half as an input and writes to r, so the low half is passed from a
    // separate copy.
    const std::vector<word> low = results.back();
    words::multiplyTop(r.data(), t.data(), low.data(), a.data(), b.data(), n);
    results.emplace_back(r.begin(), r.begin() + n);
    return results;
}

}  // namespace

TEST(MachineKernels, WholeProductsMatchPortableCode) {
    if (kernel::bestLevel() == kernel::kPortable) GTEST_SKIP() << "only the portable code on this machine";
    ChoiceGuard guard;
    Words rnd(2);
    // These sizes lie above the 8-word base cases, so the kernels are reached through the
    // recursion and their carries have to fit together there.
    for (size_t n : {16u, 32u, 64u}) {
        for (int shape = 0; shape <= 5; ++shape) {
            for (int round = 0; round < 8; ++round) {
                // Even rounds combine two different shapes, wrapping from 5 back to 0; odd rounds
                // use the same shape twice.
                const auto a = rnd.operand(n, shape), b = rnd.operand(n, round % 2 ? shape : (shape + 1) % 6);
                kernel::select(kernel::Choice::Portable);
                const auto portable = wholeProducts(a, b);
                for (auto choice : {kernel::Choice::NoVector, kernel::Choice::Automatic}) {
                    // The choice is global, so the portable results are computed in full before it
                    // changes. Both other paths then get the same operands.
                    kernel::select(choice);
                    const auto fast = wholeProducts(a, b);
                    for (size_t op = 0; op < portable.size(); ++op)
                        EXPECT_EQ(portable[op], fast[op])
                            << "level " << kernel::level() << " size " << n << " shape " << shape << " operation " << op;
                }
            }
        }
    }
}

TEST(MachineKernels, MontgomeryPowersMatchPortableCode) {
    if (kernel::bestLevel() == kernel::kPortable) GTEST_SKIP() << "only the portable code on this machine";
    ChoiceGuard guard;
    Words rnd(3);
    for (int shape = 0; shape <= 4; ++shape) {
        // Shape 3, words below 256, is replaced by random words for the modulus; the operands
        // still use it.
        auto mw = rnd.operand(32, shape == 3 ? 0 : shape);
        // The lowest bit makes the modulus odd, as Montgomery reduction requires, and the highest
        // bit of word 31 makes it a full 1024 bits long.
        mw[0] |= 1;
        mw[31] |= 0x80000000u;
        const CBigInt m = fromWords(mw);
        const CBigInt x = fromWords(rnd.operand(32, shape)) % m, y = fromWords(rnd.operand(32, 0)) % m;
        const CBigInt e1 = fromWords(rnd.operand(5, shape)), e2 = fromWords(rnd.operand(5, 0));
        std::vector<word> results[3];
        const kernel::Choice choices[3] = {kernel::Choice::Portable, kernel::Choice::NoVector,
                                           kernel::Choice::Automatic};
        for (int path = 0; path < 3; ++path) {
            kernel::select(choices[path]);
            // The ring is built after the selection, so its setup and both conversions run on the
            // chosen code as well, not just the power.
            CMontRing ring(m);
            const CBigInt xm = ring.ToMontgomery(x), ym = ring.ToMontgomery(y);
            results[path] = wordsOf(ring.FromMontgomery(ring.TwoBasePower(xm, e1, ym, e2)), 32);
        }
        EXPECT_EQ(results[0], results[1]) << "shape " << shape;
        EXPECT_EQ(results[0], results[2]) << "shape " << shape;
    }
}

// Montgomery products and squares of the vector path, whose column sums carry only at the end of
// each reduction step, against the portable path: moduli of every size it serves, in shapes whose
// carries and borrows run through whole words, and operands at the ends of the range.
TEST(MachineKernels, MontgomeryProductsMatchPortableCode) {
    if (kernel::bestLevel() < kernel::kVector) GTEST_SKIP() << "no vector kernels on this machine";
    ChoiceGuard guard;
    Words rnd(4);
    for (size_t n : {16u, 32u, 64u, 128u, 256u}) {
        // Shape 6: a modulus of n/2 + 1 words, which still takes a ring of n words (R far above m).
        for (int shape = 0; shape <= 6; ++shape) {
            // Shape 6 starts from random words and is then cut down: for n = 16 nine words remain,
            // which round up to an allocation of 16 again.
            auto mw = rnd.operand(n, shape % 6);
            if (shape == 6) mw.resize(n / 2 + 1);
            mw[0] |= 1;
            // Shapes with zero words can leave the top word empty; setting it to 1 keeps the
            // modulus at its intended word count, on which the size of the ring depends.
            if (mw.back() == 0) mw.back() = 1;
            const CBigInt m = fromWords(mw);
            const CBigInt one(1), minusOne = m - one;
            // The ends of the range come first: 0, 1, m - 1 and m - 2. The loop adds one reduced
            // value of each shape, which makes ten.
            std::vector<CBigInt> values = {CBigInt(), one, minusOne, m - CBigInt(2)};
            for (int k = 0; k <= 5; ++k) values.push_back(fromWords(rnd.operand(n, k)) % m);
            std::vector<std::vector<word>> results[2];
            const kernel::Choice choices[2] = {kernel::Choice::Portable, kernel::Choice::Automatic};
            for (int path = 0; path < 2; ++path) {
                kernel::select(choices[path]);
                CMontRing ring(m);
                // Makes sure the ring really has the size under test; a smaller one would compare
                // equal without exercising it.
                ASSERT_EQ(ring.Modulus().AllocatedWords(), n);
                for (size_t i = 0; i < values.size(); ++i) {
                    results[path].push_back(wordsOf(ring.Square(values[i]), n));
                    // Taking j up to i covers each unordered pair once and includes a value times
                    // itself, next to Square of the same value. Ten values give 10 squares and 55
                    // products per path.
                    for (size_t j = 0; j <= i; ++j) results[path].push_back(wordsOf(ring.Multiply(values[i], values[j]), n));
                }
            }
            ASSERT_EQ(results[0].size(), results[1].size());
            // Both paths push their results in the same order, so index k means the same operation
            // in each.
            for (size_t k = 0; k < results[0].size(); ++k)
                EXPECT_EQ(results[0][k], results[1][k]) << "size " << n << " shape " << shape << " operation " << k;
        }
    }
}

namespace {

namespace columns = kdr::bignum::words::columns;

// Two 8-word operands next to pages that may not be touched: one pair at the start of a readable
// page, one at its end, so that a kernel reading a word too far faults.
class GuardedWords {
public:
    bool ok() const { return m_page.data() != nullptr; }
    // Place 0: a and b at the page start; place 1: at its end.
    word* slot(int place, int which) const {
        word* page = m_page.as<word>();
        return place == 0 ? page + 8 * which : page + kPage / sizeof(word) - 8 * (which + 1);
    }

private:
    static constexpr size_t kPage = 4096;
    kdrtest::PageGuardedBytes m_page{std::vector<uint8_t>(kPage), kdrtest::PageGuardedBytes::bothSides};
};

// The words of sum c[k] W^k over k < n (n + 1 words, the last one the carry out); every column
// must stay below 2^40 in magnitude.
std::vector<word> columnValue(const columns::col* c, size_t n) {
    std::vector<word> r(n + 1);
    int64_t carry = 0;
    for (size_t k = 0; k < n; ++k) {
        EXPECT_LT(c[k] < 0 ? -c[k] : c[k], int64_t{1} << 40) << "column " << k;
        const int64_t v = c[k] + carry;
        r[k] = static_cast<word>(v);
        carry = v >> 32;
    }
    r[n] = static_cast<word>(carry);
    return r;
}

// The 17 words of a b by schoolbook multiplication.
std::vector<word> schoolbook(const word* a, const word* b) {
    std::vector<word> r(17, 0);
    for (int i = 0; i < 8; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 8; ++j) {
            const uint64_t t = static_cast<uint64_t>(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<word>(t);
            carry = t >> 32;
        }
        r[i + 8] = static_cast<word>(carry);
    }
    return r;
}

}  // namespace

// The 8-word base products of the column form against schoolbook products: whole products, squares
// and low halves (modulo W^8) of operands in every shape, read from the very edges of a page.
TEST(MachineKernels, ColumnBaseProductsMatchSchoolbook) {
    if (kernel::bestLevel() < kernel::kVector) GTEST_SKIP() << "no vector kernels on this machine";
    GuardedWords guarded;
    ASSERT_TRUE(guarded.ok());
    Words rnd(5);
    for (int shape = 0; shape <= 5; ++shape) {
        for (int round = 0; round < 200; ++round) {
            const int place = round % 2;
            word* a = guarded.slot(place, 0);
            word* b = guarded.slot(place, 1);
            const auto x = rnd.operand(8, shape), y = rnd.operand(8, (shape + round / 2) % 6);
            std::copy(x.begin(), x.end(), a);
            std::copy(y.begin(), y.end(), b);
            // Single words at the extremes, to catch a window that takes one word too many or few.
            if (round % 7 == 3) a[round % 8] = 0xFFFFFFFFu, b[(round / 8) % 8] = 0xFFFFFFFFu;
            if (round % 7 == 5) std::fill(a, a + 8, 0u), a[(round / 7) % 8] = 1;
            columns::col c[16];
            const auto expected = schoolbook(a, b);
            columns::baseProduct(c, a, b);
            auto got = columnValue(c, 16);
            ASSERT_EQ(expected, got) << "product, shape " << shape << " round " << round;
            columns::baseBottom(c, a, b);
            got = columnValue(c, 8);
            ASSERT_EQ(std::vector<word>(expected.begin(), expected.begin() + 8), std::vector<word>(got.begin(), got.begin() + 8))
                << "low half, shape " << shape << " round " << round;
            columns::baseSquare(c, a);
            got = columnValue(c, 16);
            ASSERT_EQ(schoolbook(a, a), got) << "square, shape " << shape << " round " << round;
            // The same from b's windows made beforehand, as for an operand that is used again.
            alignas(32) columns::col windows[4 * columns::kWindows];
            columns::makeWindows(windows, b);
            columns::madeProduct(c, a, windows);
            ASSERT_EQ(expected, columnValue(c, 16)) << "product from windows, shape " << shape << " round " << round;
            columns::madeBottom(c, a, windows);
            got = columnValue(c, 8);
            ASSERT_EQ(std::vector<word>(expected.begin(), expected.begin() + 8), std::vector<word>(got.begin(), got.begin() + 8))
                << "low half from windows, shape " << shape << " round " << round;
        }
    }
}
