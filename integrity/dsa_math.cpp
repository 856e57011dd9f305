// DSA verification: w = s^-1, u1 = H w, u2 = r w (mod q), v = (g^u1 y^u2 mod p) mod q, valid when
// v = r. The two-base power runs on the AVX2 digit code where the processor has it, in the
// Montgomery ring modulo p elsewhere.
#include "integrity/dsa_math.h"

#include <string.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "bignum/cpu.h"
#include "bignum/mont_avx2.h"
#include "integrity/ring.h"

namespace kdr::integrity {

namespace {

std::atomic<DsaPowerCode> g_powerCode{DsaPowerCode::best};

// The AVX2 two-base power of g and y modulo p (both reduced modulo p first, as a hostile key's may
// not be), or nothing where it cannot run.
std::unique_ptr<bignum::Avx2TwoBase> avx2Power(const CBigInt& p, const CBigInt& q, const CBigInt& g,
                                               const CBigInt& y) {
    const size_t L = p.WordCount();
    if (!bignum::cpuHasAvx2() || L < 2 || L > bignum::kMaxLimbs) return nullptr;
    std::vector<word> gw(L), yw(L);
    const CBigInt gr = g % p, yr = y % p;
    for (size_t i = 0; i < L; ++i) {
        gw[i] = gr.GetWord(i);
        yw[i] = yr.GetWord(i);
    }
    return std::make_unique<bignum::Avx2TwoBase>(p.Words(), L, gw.data(), yw.data(), q.BitLength());
}

// What a verification takes from its key alone, kept for the next one with the same key (a
// product verifies file after file with the same few built-in keys): the Montgomery ring of p
// with its constants, g and y in Montgomery form, and the AVX2 code's constants and table. A key
// is matched by its bytes, so a key record that moves (its library reloaded) or differs is never
// taken for another. Each prepared key serves one verification at a time; another one meanwhile
// prepares its own.
class PreparedKey {
public:
    PreparedKey(const DsaPublicKey& key, const CBigInt& p, const CBigInt& q, const CBigInt& g, const CBigInt& y)
        : m_bytes(flatten(key)),
          m_ring(p),
          m_gm(m_ring.ToMontgomery(g)),
          m_ym(m_ring.ToMontgomery(y)),
          m_avx2(avx2Power(p, q, g, y)),
          m_limbs(p.WordCount()) {}

    bool matches(const DsaPublicKey& key) const {
        const uint8_t* at = m_bytes.data();
        const uint8_t* end = at + m_bytes.size();
        for (const auto& [bytes, length] : fields(key)) {
            if (static_cast<size_t>(end - at) < sizeof length + length) return false;
            size_t stored;
            memcpy(&stored, at, sizeof stored);
            if (stored != length || memcmp(at + sizeof stored, bytes, length) != 0) return false;
            at += sizeof stored + length;
        }
        return at == end;
    }

    // g^u1 y^u2 mod p.
    CBigInt power(const CBigInt& u1, const CBigInt& u2) {
        if (m_avx2 && g_powerCode.load(std::memory_order_relaxed) != DsaPowerCode::ring) {
            CBigInt out(0, m_limbs);
            m_avx2->power(out.MutableWords(), u1.Words(), u1.AllocatedWords(), u2.Words(), u2.AllocatedWords());
            return out;
        }
        return m_ring.FromMontgomery(m_ring.TwoBasePower(m_gm, u1, m_ym, u2));
    }
    bool busy = false;  // under g_preparedLock

private:
    struct Field {
        const uint8_t* bytes;
        size_t length;
    };
    static std::array<Field, 4> fields(const DsaPublicKey& key) {
        return {{{key.p, key.pLength}, {key.q, key.qLength}, {key.g, key.gLength}, {key.y, key.yLength}}};
    }
    static std::vector<uint8_t> flatten(const DsaPublicKey& key) {
        std::vector<uint8_t> out;
        for (const auto& [bytes, length] : fields(key)) {
            const uint8_t* l = reinterpret_cast<const uint8_t*>(&length);
            out.insert(out.end(), l, l + sizeof length);
            out.insert(out.end(), bytes, bytes + length);
        }
        return out;
    }

    std::vector<uint8_t> m_bytes;  // each field's length, then its bytes
    CMontRing m_ring;
    CBigInt m_gm, m_ym;
    std::unique_ptr<bignum::Avx2TwoBase> m_avx2;
    size_t m_limbs;
};

// Freed at the last detach (releasePreparedKeys); a raw array, so nothing runs at process exit.
constexpr size_t kPreparedKeys = 8;
std::mutex g_preparedLock;
PreparedKey* g_prepared[kPreparedKeys] = {};
size_t g_replaceNext = 0;

// A prepared key taken for one verification: one from the cache, or else a new one (prepare),
// which is offered to the cache afterwards.
class PreparedUse {
public:
    explicit PreparedUse(const DsaPublicKey& key) {
        std::lock_guard<std::mutex> hold(g_preparedLock);
        for (PreparedKey* k : g_prepared) {
            if (k && !k->busy && k->matches(key)) {
                k->busy = true;
                m_key = k;
                return;
            }
        }
    }
    explicit operator bool() const { return m_key != nullptr; }
    void prepare(const DsaPublicKey& key, const CBigInt& p, const CBigInt& q, const CBigInt& g, const CBigInt& y) {
        m_own.reset(new PreparedKey(key, p, q, g, y));
        m_key = m_own.get();
    }
    PreparedUse(const PreparedUse&) = delete;
    PreparedUse& operator=(const PreparedUse&) = delete;
    ~PreparedUse() {
        std::lock_guard<std::mutex> hold(g_preparedLock);
        if (!m_key) return;
        if (!m_own) {
            // Taken from the cache: back to it, or freed if the cache was released meanwhile.
            for (PreparedKey* k : g_prepared) {
                if (k == m_key) {
                    k->busy = false;
                    return;
                }
            }
            delete m_key;
            return;
        }
        for (PreparedKey*& k : g_prepared) {
            if (!k) {
                k = m_own.release();
                return;
            }
        }
        PreparedKey*& victim = g_prepared[g_replaceNext];
        g_replaceNext = (g_replaceNext + 1) % kPreparedKeys;
        if (!victim->busy) {
            delete victim;
            victim = m_own.release();
        }
    }
    PreparedKey& operator*() const { return *m_key; }

private:
    PreparedKey* m_key = nullptr;
    std::unique_ptr<PreparedKey> m_own;
};

bool verify(const DsaPublicKey& key, const uint8_t* digest, size_t digestLength, const uint8_t* signature,
            size_t signatureLength) {
    if (!key.p || !key.q || !key.g || !key.y || key.qLength == 0 || !digest) return false;
    const CBigInt q = CBigInt::FromBigEndian(key.q, key.qLength);
    const size_t n = q.ByteLength();
    if (n == 0 || signatureLength != 2 * n || !signature) return false;
    const CBigInt r = CBigInt::FromBigEndian(signature, n);
    const CBigInt s = CBigInt::FromBigEndian(signature + n, n);
    const CBigInt h = CBigInt::FromBigEndian(digest, digestLength);
    if (r >= q || r.IsZero() || s >= q || s.IsZero()) return false;
    // A malformed key record (even p, or q without an inverse for s) must not pass: the Montgomery
    // ring needs an odd modulus, and a missing inverse would make v = 1 for any digest. A kept key
    // passed the check on p when it was prepared.
    PreparedUse use(key);
    if (!use) {
        const CBigInt p = CBigInt::FromBigEndian(key.p, key.pLength);
        if (p.IsEven() || p.BitLength() < 2) return false;
        use.prepare(key, p, q, CBigInt::FromBigEndian(key.g, key.gLength),
                    CBigInt::FromBigEndian(key.y, key.yLength));
    }
    const CBigInt w = s.ModInverse(q);
    if (w.IsZero()) return false;
    const CBigInt u1 = (h * w) % q;
    const CBigInt u2 = (r * w) % q;
    const CBigInt v = (*use).power(u1, u2) % q;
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

void selectDsaPowerCode(DsaPowerCode code) { g_powerCode.store(code, std::memory_order_relaxed); }

void releasePreparedKeys() {
    std::lock_guard<std::mutex> hold(g_preparedLock);
    for (PreparedKey*& k : g_prepared) {
        // One still in use is freed when its verification gives it back.
        if (k && !k->busy) delete k;
        k = nullptr;
    }
}

}  // namespace kdr::integrity
