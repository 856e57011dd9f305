// DSA verification: w = s^-1, u1 = H w, u2 = r w (mod q), v = (g^u1 y^u2 mod p) mod q, valid when
// v = r. The two-base power runs in the Montgomery ring modulo p.
#include "integrity/dsa_math.h"

#include <new>

#include "integrity/ring.h"

namespace kdr::integrity {

namespace {

bool verify(const DsaPublicKey& key, const uint8_t* digest, size_t digestLength, const uint8_t* signature,
            size_t signatureLength) {
    if (!key.p || !key.q || !key.g || !key.y || key.qLength == 0 || !digest) return false;
    const CBigInt p = CBigInt::FromBigEndian(key.p, key.pLength);
    const CBigInt q = CBigInt::FromBigEndian(key.q, key.qLength);
    const CBigInt g = CBigInt::FromBigEndian(key.g, key.gLength);
    const CBigInt y = CBigInt::FromBigEndian(key.y, key.yLength);
    const size_t n = q.ByteLength();
    if (n == 0 || signatureLength != 2 * n || !signature) return false;
    const CBigInt r = CBigInt::FromBigEndian(signature, n);
    const CBigInt s = CBigInt::FromBigEndian(signature + n, n);
    const CBigInt h = CBigInt::FromBigEndian(digest, digestLength);
    if (r >= q || r.IsZero() || s >= q || s.IsZero()) return false;
    // A malformed key record (even p, or q without an inverse for s) must not pass: the Montgomery
    // ring needs an odd modulus, and a missing inverse would make v = 1 for any digest.
    if (p.IsEven() || p.BitLength() < 2) return false;
    const CBigInt w = s.ModInverse(q);
    if (w.IsZero()) return false;
    const CBigInt u1 = (h * w) % q;
    const CBigInt u2 = (r * w) % q;
    CMontRing ring(p);
    const CBigInt gm = ring.ToMontgomery(g);
    const CBigInt ym = ring.ToMontgomery(y);
    const CBigInt v = ring.FromMontgomery(ring.TwoBasePower(gm, u1, ym, u2)) % q;
    return v == r;
}

}  // namespace

bool dsaVerifyDigest(const DsaPublicKey& key, const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                     size_t signatureLength) {
    try {
        return verify(key, digest, digestLength, signature, signatureLength);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace kdr::integrity
