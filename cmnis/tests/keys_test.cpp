// The built-in DSA keys: the record's shape, and that the public values verify signatures openssl
// made with the private keys (data/dsa_signatures.txt, from make_dsa_fixtures.py).
#include "kdrCmnIS.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cmnis/core/bignum.h"
#include "fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the key records that GetKeyData hands out: their lengths and ranges, the refusal of other
// indices, and whether their public values verify stored signatures. The verification is written
// out in dsaVerify with the big-endian number functions of the bignum core, so a wrong byte in p,
// q, g or y makes a stored signature fail. Signatures are read as text lines of tag, key index,
// digest, r and s.
Bytes bytesOf(const uint8_t* p, uint32_t n) { return Bytes(p, p + n); }

// DSA as the product checks it: the whole digest taken as a number modulo q.
bool dsaVerify(const DsaKeyRecord& k, const Bytes& digest, const Bytes& r, const Bytes& s) {
    const size_t qn = k.qLength, pn = k.pLength;
    const Bytes q = bytesOf(k.q, k.qLength), p = bytesOf(k.p, k.pLength);
    // Values of r or s that are not below q are refused outright instead of being reduced.
    if (kdris::compareBigEndian(r.data(), r.size(), q.data(), qn) >= 0) return false;
    if (kdris::compareBigEndian(s.data(), s.size(), q.data(), qn) >= 0) return false;
    Bytes h(qn), qMinus2 = q, w(qn), u1(qn), u2(qn), a(pn), b(pn), v(pn), vq(qn);
    qMinus2.back() -= 2;  // q is odd and far above 2
    // A 32-byte SHA-256 digest is reduced as a whole and not first cut to the 20 bytes of q, as
    // standard DSA would do; the fixtures must be signed the same way.
    EXPECT_TRUE(kdris::reduce(digest.data(), digest.size(), q.data(), qn, h.data()));
    // For a prime q, s to the power q - 2 is the inverse of s. With q = 7 and s = 3, 3^5 = 243
    // leaves 5, and 3 * 5 = 15 leaves 1.
    EXPECT_TRUE(kdris::powMod(s.data(), s.size(), qMinus2.data(), qn, q.data(), qn, w.data()));
    EXPECT_TRUE(kdris::mulMod(h.data(), qn, w.data(), qn, q.data(), qn, u1.data()));
    EXPECT_TRUE(kdris::mulMod(r.data(), r.size(), w.data(), qn, q.data(), qn, u2.data()));
    EXPECT_TRUE(kdris::powMod(k.g, k.gLength, u1.data(), qn, p.data(), pn, a.data()));
    EXPECT_TRUE(kdris::powMod(k.y, k.yLength, u2.data(), qn, p.data(), pn, b.data()));
    // v is g^u1 * y^u2 mod p; reduced modulo q it must give r back.
    EXPECT_TRUE(kdris::mulMod(a.data(), pn, b.data(), pn, p.data(), pn, v.data()));
    EXPECT_TRUE(kdris::reduce(v.data(), pn, q.data(), qn, vq.data()));
    // The vectors are compared with their lengths, so r must be written with all the bytes of q,
    // leading zeros included.
    return vq == r;
}

TEST(Keys, RecordsOfTheFourKeys) {
    const uint32_t pLengths[] = {128, 128, 128, 256};
    for (uint32_t index = 1; index <= 4; ++index) {
        SCOPED_TRACE(index);
        DsaKeyRecord k;
        ASSERT_TRUE(GetKeyData(index, &k));
        EXPECT_EQ(pLengths[index - 1], k.pLength);
        EXPECT_EQ(20u, k.qLength);
        for (auto [bytes, n] : {std::pair{k.p, k.pLength}, {k.q, k.qLength}, {k.g, k.gLength}, {k.y, k.yLength}}) {
            ASSERT_NE(nullptr, bytes);
            ASSERT_GT(n, 0u);
            EXPECT_NE(0, bytes[0]) << "no leading zero byte";
        }
        EXPECT_LT(kdris::compareBigEndian(k.g, k.gLength, k.p, k.pLength), 0);
        EXPECT_LT(kdris::compareBigEndian(k.y, k.yLength, k.p, k.pLength), 0);
    }
    DsaKeyRecord k1, k2;
    ASSERT_TRUE(GetKeyData(1, &k1));
    ASSERT_TRUE(GetKeyData(2, &k2));
    // Keys 1 and 2 have equal lengths, so only their contents can show that the index selects
    // different records.
    EXPECT_NE(bytesOf(k1.y, k1.yLength), bytesOf(k2.y, k2.yLength));
}

TEST(Keys, RefusesOtherIndicesAndLeavesTheRecord) {
    // 0 and 5 lie just outside the valid range, and 0x80000001 would pass for key 1 if its top bit
    // were lost.
    for (uint32_t index : {0u, 5u, 0x80000001u, 0xFFFFFFFFu}) {
        DsaKeyRecord k, before;
        // The fill pattern makes a write into the record visible even when the call is refused.
        memset(&k, 0xCC, sizeof k);
        before = k;
        EXPECT_FALSE(GetKeyData(index, &k));
        EXPECT_EQ(0, memcmp(&k, &before, sizeof k));
    }
    EXPECT_FALSE(GetKeyData(1, nullptr));
}

TEST(Keys, PublicValuesVerifySignaturesOfThePrivateKeys) {
    auto text = istest::readFixture(L"cmnis/tests/data/dsa_signatures.txt");
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string tag, digest, r, s;
        uint32_t index;
        // Lines with another tag or too few fields are skipped; the count after the loop catches
        // signatures lost this way.
        if (!(f >> tag >> index >> digest >> r >> s) || tag != "sig") continue;
        SCOPED_TRACE(line);
        DsaKeyRecord k;
        ASSERT_TRUE(GetKeyData(index, &k));
        Bytes d = istest::unhex(digest);
        EXPECT_TRUE(dsaVerify(k, d, istest::unhex(r), istest::unhex(s)));
        d[d.size() / 2] ^= 0x10;
        EXPECT_FALSE(dsaVerify(k, d, istest::unhex(r), istest::unhex(s))) << "a changed digest must fail";
        DsaKeyRecord other;
        // Takes the next key and wraps around: 1 gives 2, and 4 gives 1.
        ASSERT_TRUE(GetKeyData(index % 4 + 1, &other));
        // Flips the same bit back, so that only the key is wrong in the next check.
        d[d.size() / 2] ^= 0x10;
        EXPECT_FALSE(dsaVerify(other, d, istest::unhex(r), istest::unhex(s))) << "another key must fail";
        ++checked;
    }
    EXPECT_EQ(8, checked) << "an MD5 and a SHA-256 signature for each key";
}

}  // namespace
