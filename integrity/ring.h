// Groups and rings over CBigInt. Operations that return a reference hand out a value owned by the
// ring (a scratch value or a shared constant), valid until the next operation on the same ring.
#pragma once

#include "integrity/bigint.h"

namespace kdr::integrity {

class CGroupArith {
public:
    virtual ~CGroupArith() = default;
    virtual const CBigInt& Identity() = 0;
    virtual const CBigInt& Add(const CBigInt& a, const CBigInt& b) = 0;
    virtual const CBigInt& Double(const CBigInt& a) { return Add(a, a); }
    virtual CBigInt& AddInPlace(CBigInt& a, const CBigInt& b) { return a = Add(a, b); }
    // e1 * x + e2 * y, Shamir's trick with a window chosen from the exponent length.
    virtual CBigInt TwoBaseMultiple(const CBigInt& x, const CBigInt& e1, const CBigInt& y, const CBigInt& e2);
};

class CRingArith;

// The multiplicative group of a ring: Add is the ring's product, Double its square.
class CRingMulView : public CGroupArith {
public:
    explicit CRingMulView(CRingArith& ring) : m_ring(&ring) {}
    ~CRingMulView() override = default;
    const CBigInt& Identity() override;
    const CBigInt& Add(const CBigInt& a, const CBigInt& b) override;
    const CBigInt& Double(const CBigInt& a) override;
    CBigInt& AddInPlace(CBigInt& a, const CBigInt& b) override { return a = Add(a, b); }
    CBigInt TwoBaseMultiple(const CBigInt& x, const CBigInt& e1, const CBigInt& y, const CBigInt& e2) override;

private:
    CRingArith* m_ring;
};

class CRingArith : public CGroupArith {
public:
    CRingArith() : m_mulView(*this) {}
    CRingArith(const CRingArith&) = delete;
    CRingArith& operator=(const CRingArith&) = delete;
    ~CRingArith() override = default;
    virtual const CBigInt& One() = 0;
    virtual const CBigInt& Multiply(const CBigInt& a, const CBigInt& b) = 0;
    virtual const CBigInt& Square(const CBigInt& a) { return Multiply(a, a); }
    // x^e1 * y^e2 on the multiplicative view.
    virtual CBigInt TwoBasePower(const CBigInt& x, const CBigInt& e1, const CBigInt& y, const CBigInt& e2);
    virtual CGroupArith& MulGroup() { return m_mulView; }

private:
    CRingMulView m_mulView;
};

// Integers modulo m; operands are expected in [0, m).
class CModRing : public CRingArith {
public:
    explicit CModRing(const CBigInt& m);
    ~CModRing() override = default;
    const CBigInt& Identity() override { return CBigInt::Zero(); }
    const CBigInt& Add(const CBigInt& a, const CBigInt& b) override;
    const CBigInt& Double(const CBigInt& a) override { return Add(a, a); }
    CBigInt& AddInPlace(CBigInt& a, const CBigInt& b) override;
    const CBigInt& One() override { return CBigInt::One(); }
    const CBigInt& Multiply(const CBigInt& a, const CBigInt& b) override;
    const CBigInt& Square(const CBigInt& a) override { return Multiply(a, a); }

    const CBigInt& Modulus() const { return m_modulus; }

protected:
    // Number of words of the modulus buffer (its rounded size).
    size_t modWords() const { return m_modulus.AllocatedWords(); }
    CBigInt m_modulus;
    CBigInt m_result;
    CBigInt m_result2;
};

// Montgomery representation modulo an odd m, R = 2^(32 N) for the N words of m.
class CMontRing : public CModRing {
public:
    explicit CMontRing(const CBigInt& m);
    ~CMontRing() override = default;
    const CBigInt& Identity() override { return CBigInt::Zero(); }
    const CBigInt& Add(const CBigInt& a, const CBigInt& b) override { return CModRing::Add(a, b); }
    const CBigInt& Double(const CBigInt& a) override { return Add(a, a); }
    CBigInt& AddInPlace(CBigInt& a, const CBigInt& b) override { return CModRing::AddInPlace(a, b); }
    const CBigInt& One() override { return m_one; }                     // R mod m
    const CBigInt& Multiply(const CBigInt& a, const CBigInt& b) override;  // a b R^-1 mod m
    const CBigInt& Square(const CBigInt& a) override;

    CBigInt ToMontgomery(const CBigInt& x) const;  // x R mod m
    CBigInt FromMontgomery(const CBigInt& x);      // x R^-1 mod m

private:
    // Copies a into the N-word slot unless it already has N words; returns the words to use.
    const word* operand(const CBigInt& a, word* slot) const;

    CBigInt m_u;  // m^-1 mod R
    CBigInt m_one;
    WordBlock m_workspace;
};

}  // namespace kdr::integrity
