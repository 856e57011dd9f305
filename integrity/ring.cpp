// The ring family: the windowed two-base algorithm, modular and Montgomery rings.
#include "integrity/ring.h"

#include <array>
#include <optional>

#include "bignum/joint_window.h"
#include "bignum/montgomery.h"

namespace kdr::integrity {

using namespace bignum::words;

CBigInt CGroupArith::TwoBaseMultiple(const CBigInt& x, const CBigInt& e1, const CBigInt& y, const CBigInt& e2) {
    const size_t bits1 = e1.BitLength(), bits2 = e2.BitLength();
    const size_t L = bits1 > bits2 ? bits1 : bits2;
    if (L == 0) return Identity();
    const unsigned w = bignum::jointWindowBits(L);
    const size_t T = size_t(1) << w;
    // Entry j * T + i holds i x + j y; entries with i and j both even are never looked up. Each entry
    // is built once as a copy of its value: no placeholder buffers to allocate and replace. The
    // table itself (64 entries at most, w = 3) lives on the stack.
    std::array<std::optional<CBigInt>, 64> entries;
    auto table = [&entries](size_t i) -> const CBigInt& { return *entries[i]; };
    if (w == 1) {
        entries[1].emplace(x);
        entries[2].emplace(y);
        entries[3].emplace(Add(x, y));
    } else {
        entries[1].emplace(x);
        entries[T].emplace(y);
        entries[2].emplace(Double(x));
        entries[2 * T].emplace(Double(y));
        for (size_t i = 3; i < T; i += 2) entries[i].emplace(Add(table(i - 2), table(2)));
        for (size_t i = 1; i < T; i += 2)
            for (size_t j = i + T; j < T * T; j += T) entries[j].emplace(Add(table(j - T), y));
        for (size_t i = 3 * T; i < T * T; i += 2 * T) entries[i].emplace(Add(table(i - 2 * T), table(2 * T)));
        for (size_t i = T; i < T * T; i += 2 * T)
            for (size_t offset = 2; offset < T; offset += 2)
                entries[i + offset].emplace(Add(table(i + offset - 1), x));
    }

    // The running value stays where the last operation left it (a table entry or the ring's scratch
    // value, which every operation reads in full before it writes), so no step copies it.
    const CBigInt* result = nullptr;
    bignum::jointWindows(
        L, w, [&e1](size_t i) { return e1.GetBit(i); }, [&e2](size_t i) { return e2.GetBit(i); },
        [&](size_t k) { result = &table(k); }, [&] { result = &Double(*result); },
        [&](size_t k) { result = &Add(*result, table(k)); });
    return *result;
}

CBigInt CRingArith::TwoBasePower(const CBigInt& x, const CBigInt& e1, const CBigInt& y, const CBigInt& e2) {
    // The group algorithm itself, not the view's override (which comes back here).
    return MulGroup().CGroupArith::TwoBaseMultiple(x, e1, y, e2);
}

const CBigInt& CRingMulView::Identity() { return m_ring->One(); }
const CBigInt& CRingMulView::Add(const CBigInt& a, const CBigInt& b) { return m_ring->Multiply(a, b); }
const CBigInt& CRingMulView::Double(const CBigInt& a) { return m_ring->Square(a); }
CBigInt CRingMulView::TwoBaseMultiple(const CBigInt& x, const CBigInt& e1, const CBigInt& y, const CBigInt& e2) {
    return m_ring->TwoBasePower(x, e1, y, e2);
}

CModRing::CModRing(const CBigInt& m) : m_modulus(m) {
    m_result.Resize(modWords());
    m_result2.Resize(modWords());
}

namespace {
// The words of a value below the modulus, at most n of them. Operands at or above the modulus are
// outside the rings' contract; the clamp only keeps them from writing past the workspace.
size_t wordsWithin(const CBigInt& a, size_t n) {
    size_t k = a.AllocatedWords();
    if (k < n) return k;
    k = a.WordCount();
    return k < n ? k : n;
}

// r = (r + b) mod m over n words, r and b below m.
void addModulo(word* r, const CBigInt& b, const word* m, size_t n) {
    size_t nb = wordsWithin(b, n);
    word carry = addWords(r, r, b.Words(), nb);
    carry = incrementWords(r + nb, n - nb, carry);
    if (carry || compareWords(r, m, n) >= 0) subtractWords(r, r, m, n);
}
}  // namespace

const CBigInt& CModRing::Add(const CBigInt& a, const CBigInt& b) {
    const size_t n = modWords();
    if (m_result.AllocatedWords() != n) m_result.Resize(n);
    // Copying a into the scratch value must not overwrite b.
    const CBigInt& first = &b == &m_result ? b : a;
    const CBigInt& second = &b == &m_result ? a : b;
    word* r = m_result.MutableWords();
    if (&first != &m_result) {
        size_t na = wordsWithin(first, n);
        copyWords(r, first.Words(), na);
        setWords(r + na, 0, n - na);
    }
    addModulo(r, second, m_modulus.Words(), n);
    return m_result;
}

CBigInt& CModRing::AddInPlace(CBigInt& a, const CBigInt& b) {
    const size_t n = modWords();
    if (a.AllocatedWords() < n) a.Resize(n);
    addModulo(a.MutableWords(), b, m_modulus.Words(), n);
    return a;
}

const CBigInt& CModRing::Multiply(const CBigInt& a, const CBigInt& b) {
    m_result2 = (a * b) % m_modulus;
    return m_result2;
}

CMontRing::CMontRing(const CBigInt& m)
    : CModRing(m), m_u(0, modWords()), m_one(0, modWords()), m_workspace(montWorkspaceWords(modWords())) {
    const size_t n = modWords();
    montPrepare(m_u.MutableWords(), m_workspace.get(), m_modulus.Words(), n);
    const word* mw = m_modulus.Words();
    if (mw[n - 1] & 0x80000000u) {
        // m > R / 2, so R mod m = R - m: the negation of m over N words, no division.
        word* one = m_one.MutableWords();
        for (size_t i = 0; i < n; ++i) one[i] = ~mw[i];
        incrementWords(one, n, 1);
    } else {
        m_one = CBigInt::ShiftedRemainder(CBigInt::One(), n, m_modulus);
        m_one.Resize(n);
    }
}

const word* CMontRing::operand(const CBigInt& a, word* slot) const {
    const size_t n = modWords();
    if (a.AllocatedWords() == n) return a.Words();
    size_t k = wordsWithin(a, n);
    copyWords(slot, a.Words(), k);
    setWords(slot + k, 0, n - k);
    return slot;
}

const CBigInt& CMontRing::Multiply(const CBigInt& a, const CBigInt& b) {
    const size_t n = modWords();
    word* ws = m_workspace.get();
    const word* pa = operand(a, ws + 4 * n);
    const word* pb = operand(b, ws + 5 * n);
    if (m_result.AllocatedWords() != n) m_result.Resize(n);
    montMultiply(m_result.MutableWords(), pa, pb, m_modulus.Words(), m_u.Words(), n, ws);
    return m_result;
}

const CBigInt& CMontRing::Square(const CBigInt& a) {
    const size_t n = modWords();
    word* ws = m_workspace.get();
    const word* pa = operand(a, ws + 4 * n);
    if (m_result.AllocatedWords() != n) m_result.Resize(n);
    montSquare(m_result.MutableWords(), pa, m_modulus.Words(), m_u.Words(), n, ws);
    return m_result;
}

CBigInt CMontRing::ToMontgomery(const CBigInt& x) const {
    CBigInt r = CBigInt::ShiftedRemainder(x, modWords(), m_modulus);
    r.Resize(modWords());
    return r;
}

CBigInt CMontRing::FromMontgomery(const CBigInt& x) {
    const size_t n = modWords();
    word* ws = m_workspace.get();
    size_t k = wordsWithin(x, 2 * n);
    copyWords(ws, x.Words(), k);
    setWords(ws + k, 0, 2 * n - k);
    if (m_result.AllocatedWords() != n) m_result.Resize(n);
    montReduce(m_result.MutableWords(), ws, m_modulus.Words(), m_u.Words(), n, ws);
    return m_result;
}

}  // namespace kdr::integrity
