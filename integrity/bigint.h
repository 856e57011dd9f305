// Signed multi-precision integers for the DSA check. Word buffers always have a rounded size so the
// multiplication can halve them, and every buffer is wiped before it is released.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bignum/bigword.h"

namespace kdr::integrity {

using bignum::words::roundupSize;
using bignum::words::word;

// Word buffers of a rounded size, zeroed when taken and wiped when given back.
namespace wordpool {
word* take(size_t n);
void give(word* p, size_t n);
// Hands the buffers kept for reuse back to the heap.
void trim();
}  // namespace wordpool

// A temporary word array (workspace) that is wiped when it goes.
class WordBlock {
public:
    WordBlock() = default;
    explicit WordBlock(size_t n) : m_words(n ? wordpool::take(n) : nullptr), m_count(n) {}
    WordBlock(const WordBlock&) = delete;
    WordBlock& operator=(const WordBlock&) = delete;
    WordBlock(WordBlock&& o) noexcept : m_words(o.m_words), m_count(o.m_count) {
        o.m_words = nullptr;
        o.m_count = 0;
    }
    WordBlock& operator=(WordBlock&& o) noexcept;
    ~WordBlock() { wordpool::give(m_words, m_count); }
    word* get() const { return m_words; }
    size_t size() const { return m_count; }

private:
    word* m_words = nullptr;
    size_t m_count = 0;
};

class CBigInt {
public:
    CBigInt();                                         // zero, two words
    explicit CBigInt(word value, size_t minWords = 2);
    CBigInt(const CBigInt& other);
    CBigInt(CBigInt&& other) noexcept;
    CBigInt& operator=(const CBigInt& other);
    CBigInt& operator=(CBigInt&& other) noexcept;
    ~CBigInt();

    // A non-negative value from big-endian bytes (byte i goes to bit 8 * (length - 1 - i)).
    static CBigInt FromBigEndian(const uint8_t* bytes, size_t length);
    static CBigInt PowerOfTwo(size_t k);
    // The process-wide constants, created once on first use.
    static const CBigInt& Zero();
    static const CBigInt& One();

    bool IsNegative() const { return m_sign != 0; }
    bool IsZero() const { return bignum::words::countWords(m_words, m_count) == 0; }
    bool IsEven() const { return m_count == 0 || (m_words[0] & 1) == 0; }
    size_t WordCount() const { return bignum::words::countWords(m_words, m_count); }
    size_t BitLength() const;
    size_t ByteLength() const;
    bool GetBit(size_t i) const { return i / 32 < m_count && ((m_words[i / 32] >> (i % 32)) & 1) != 0; }
    word GetWord(size_t i) const { return i < m_count ? m_words[i] : 0; }
    // The magnitude as big-endian bytes into out[length] (truncated at the top, zero-padded).
    void ToBigEndian(uint8_t* out, size_t length) const;

    // Allocated words (a rounded size) and the buffer, for the rings and the tests.
    size_t AllocatedWords() const { return m_count; }
    const word* Words() const { return m_words; }
    word* MutableWords() { return m_words; }
    // Makes the buffer exactly roundupSize(n) words, keeping the low words (value must fit).
    void Resize(size_t n);
    // Makes the buffer at least n words (rounded), keeping the value.
    void Grow(size_t n);

    static int CompareMagnitude(const CBigInt& a, const CBigInt& b);
    int Compare(const CBigInt& other) const;
    bool operator==(const CBigInt& o) const { return Compare(o) == 0; }
    bool operator!=(const CBigInt& o) const { return Compare(o) != 0; }
    bool operator<(const CBigInt& o) const { return Compare(o) < 0; }
    bool operator>=(const CBigInt& o) const { return Compare(o) >= 0; }
    bool operator>(const CBigInt& o) const { return Compare(o) > 0; }
    bool operator<=(const CBigInt& o) const { return Compare(o) <= 0; }

    CBigInt operator+(const CBigInt& b) const;
    CBigInt operator-(const CBigInt& b) const;
    CBigInt operator*(const CBigInt& b) const;
    CBigInt operator/(const CBigInt& b) const;
    CBigInt operator%(const CBigInt& b) const;
    CBigInt operator-() const;
    CBigInt& operator+=(const CBigInt& b) { return *this = *this + b; }
    CBigInt& operator-=(const CBigInt& b) { return *this = *this - b; }
    CBigInt operator<<(size_t bits) const;
    CBigInt AbsoluteValue() const;
    CBigInt& Decrement();

    // a = q * d + r with 0 <= r < |d|.
    static void Divide(CBigInt& remainder, CBigInt& quotient, const CBigInt& a, const CBigInt& d);
    // The inverse modulo a non-negative m, or 0 when there is none.
    CBigInt ModInverse(const CBigInt& m) const;
    // (x * 2^(32 shiftWords)) mod m, without forming the shifted value.
    static CBigInt ShiftedRemainder(const CBigInt& x, size_t shiftWords, const CBigInt& m);

private:
    struct Uninitialized {};
    CBigInt(Uninitialized, size_t rounded);
    // No buffer yet (as after a move): for values that are assigned before any other use.
    struct Empty {};
    explicit CBigInt(Empty) : m_count(0), m_words(nullptr), m_sign(0) {}
    void replaceBuffer(size_t rounded);
    static void addMagnitudes(CBigInt& sum, const CBigInt& a, const CBigInt& b);
    static void subtractMagnitudes(CBigInt& diff, const CBigInt& a, const CBigInt& b);
    static void positiveDivide(CBigInt& remainder, CBigInt* quotient, const CBigInt& a, const CBigInt& d);
    static void divideWords(CBigInt& remainder, CBigInt* quotient, const word* a, size_t na, const word* b, size_t nb);
    CBigInt inverseOddModulus(const CBigInt& m) const;
    void normalizeSign() {
        if (m_sign && IsZero()) m_sign = 0;
    }

    size_t m_count;   // allocated words, a rounded size
    word* m_words;
    uint32_t m_sign;  // 0 positive, 1 negative
};

}  // namespace kdr::integrity
