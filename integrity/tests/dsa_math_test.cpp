// The DSA arithmetic against signatures made by openssl under the test-only keys (dsa_vectors.txt).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integrity/bigint.h"
#include "integrity/dsa_math.h"
#include "testing/kdr_test.h"

using kdr::integrity::CBigInt;
using kdr::integrity::DsaPublicKey;
using kdr::integrity::dsaVerifyDigest;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes unhex(const std::string& s) {
    // An odd number of digits gets a leading zero, which keeps the value: "abc" becomes "0abc" and
    // then the bytes 0A BC.
    std::string t = s.size() % 2 ? "0" + s : s;
    Bytes out;
    for (size_t i = 0; i < t.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(t.substr(i, 2), nullptr, 16)));
    return out;
}

struct Key {
    Bytes p, q, g, y;
    // The view holds pointers into this key's vectors, so the key must outlive it, and its fields
    // must not be resized while it is in use.
    DsaPublicKey view() const {
        return {p.data(), p.size(), q.data(), q.size(), g.data(), g.size(), y.data(), y.size()};
    }
};

// The key is a name to look up in Vectors::keys. The signature is r followed by s, 20 bytes each.
struct Signed {
    std::string key;
    Bytes digest, signature;
};

struct Vectors {
    std::map<std::string, Key> keys;
    std::vector<Signed> sigs;
};

const Vectors& vectors() {
    // Read once, on first use. Initialisation of a local static is thread-safe, and afterwards the
    // data is only read, so the threads of the concurrent test can share it.
    static Vectors v = [] {
        Vectors out;
        std::wstring path = kdrtest::sourcePath(L"integrity/tests/data/dsa_vectors.txt");
        std::ifstream in(std::string(path.begin(), path.end()));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string kind, name, a, b, c, d;
            // A "sig" line has fewer fields than a "key" line; the extractions that find nothing
            // leave c and d empty, and they are not used for it.
            f >> kind >> name >> a >> b >> c >> d;
            if (kind == "key") out.keys[name] = {unhex(a), unhex(b), unhex(c), unhex(d)};
            if (kind == "sig") out.sigs.push_back({name, unhex(a), unhex(b)});
        }
        return out;
    }();
    return v;
}

bool check(const Signed& s, const Bytes& digest, const Bytes& signature) {
    // at() throws for an unknown key name, so a signature that names a key missing from the
    // fixture ends the test visibly.
    return dsaVerifyDigest(vectors().keys.at(s.key).view(), digest.data(), digest.size(), signature.data(),
                           signature.size());
}

Bytes bigEndian(const CBigInt& v, size_t length) {
    Bytes out(length);
    v.ToBigEndian(out.data(), length);
    return out;
}

TEST(DsaMath, OpensslSignaturesVerify) {
    // Also catches a missing fixture: the file would yield no signatures, and the loops in these
    // tests would pass without checking anything.
    ASSERT_GE(vectors().sigs.size(), 40u);
    for (const Signed& s : vectors().sigs) EXPECT_TRUE(check(s, s.digest, s.signature)) << s.key;
}

// Any change of the digest or of r or s must fail, whichever bit it touches.
TEST(DsaMath, TamperedDigestOrSignatureFails) {
    for (const Signed& s : vectors().sigs) {
        // Digest bits count from the low end of each byte: the lowest and highest bit of the first
        // byte, then the highest bit of the last byte.
        for (size_t bit : {size_t(0), size_t(7), s.digest.size() * 8 - 1}) {
            Bytes d = s.digest;
            d[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(check(s, d, s.signature)) << "digest bit " << bit;
        }
        // Signature bits count from the most significant end: 0 and 159 are the first and last bit
        // of r, 160 and 319 those of s.
        for (size_t bit : {size_t(0), size_t(159), size_t(160), size_t(319)}) {
            Bytes g = s.signature;
            g[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
            EXPECT_FALSE(check(s, s.digest, g)) << "signature bit " << bit;
        }
    }
}

// The whole digest is the integer: adding q to a 32-byte digest keeps the signature valid, and the
// leftmost-bits rule of the standard would not.
TEST(DsaMath, OnlyTheDigestModuloQMatters) {
    for (const Signed& s : vectors().sigs) {
        // Only a digest longer than the 20 bytes of q can tell the two rules apart.
        if (s.digest.size() != 32) continue;
        const Key& k = vectors().keys.at(s.key);
        CBigInt q = CBigInt::FromBigEndian(k.q.data(), k.q.size());
        CBigInt h = CBigInt::FromBigEndian(s.digest.data(), s.digest.size());
        CBigInt shifted = h + q;
        // If h + q no longer fits in 32 bytes, h is so large that h - q cannot be negative, and it
        // has the same remainder modulo q.
        if (shifted.ByteLength() > 32) shifted = h - q;
        EXPECT_TRUE(check(s, bigEndian(shifted, 32), s.signature));
        Bytes leftmost(s.digest.begin(), s.digest.begin() + 20);
        // Should the first 20 bytes happen to have the same remainder as the whole digest, the
        // signature would rightly verify, so that case is left out.
        if (!(h % q == CBigInt::FromBigEndian(leftmost.data(), 20) % q)) {
            EXPECT_FALSE(check(s, leftmost, s.signature));
        }
    }
}

TEST(DsaMath, OutOfRangeAndMisSizedSignaturesFail) {
    const Signed& s = vectors().sigs.front();
    const Key& k = vectors().keys.at(s.key);
    CBigInt q = CBigInt::FromBigEndian(k.q.data(), k.q.size());
    Bytes r(s.signature.begin(), s.signature.begin() + 20), sv(s.signature.begin() + 20, s.signature.end());
    auto join = [](const Bytes& a, const Bytes& b) {
        Bytes out = a;
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    // r + q is congruent to r, so a check that only reduced modulo q would accept it. The sum may
    // need 161 bits, hence 21 bytes, and the joined signature is one byte too long.
    Bytes zero(20), qBytes = bigEndian(q, 20), rPlusQ = bigEndian(CBigInt::FromBigEndian(r.data(), 20) + q, 21);
    // In order: r = 0, r = q, s = 0, s = q, one byte short, one byte long, empty, and r + q in
    // place of r.
    const Bytes bad[] = {join(zero, sv), join(qBytes, sv), join(r, zero), join(r, qBytes),
                         Bytes(s.signature.begin(), s.signature.end() - 1), join(s.signature, Bytes{0}),
                         Bytes(), join(rPlusQ, sv)};
    for (const Bytes& b : bad) EXPECT_FALSE(check(s, s.digest, b)) << b.size();
}

TEST(DsaMath, MalformedKeysFail) {
    const Signed& s = vectors().sigs.front();
    Key k = vectors().keys.at(s.key);
    Key evenP = k;
    // The last byte is the least significant, so clearing its lowest bit makes p even, and
    // Montgomery arithmetic needs an odd modulus.
    evenP.p.back() &= 0xFE;
    Key emptyQ = k;
    emptyQ.q.clear();
    for (const Key* bad : {&evenP, &emptyQ}) {
        DsaPublicKey v = bad->view();
        EXPECT_FALSE(dsaVerifyDigest(v, s.digest.data(), s.digest.size(), s.signature.data(), s.signature.size()));
    }
}

// Verifications keep what they take from a key for the next one with the same key. A key that
// differs in one byte of g or y, or in the length of a field, must not be taken for it, and
// threads that verify at once, under more keys than are kept, must each get the right answers.
TEST(DsaMath, PreparedKeysAreMatchedByTheirBytes) {
    const Signed& s = vectors().sigs.front();
    const Key& k = vectors().keys.at(s.key);
    // Verifying with the genuine key first means its prepared data can be on hand when the altered
    // keys arrive, which is the situation a wrong match needs.
    ASSERT_TRUE(check(s, s.digest, s.signature));
    Key otherG = k, otherY = k, longerY = k;
    otherG.g.back() ^= 1;
    otherY.y[otherY.y.size() / 2] ^= 0x80;
    longerY.y.insert(longerY.y.begin(), 0);  // the same number, one byte longer
    for (const Key* changed : {&otherG, &otherY}) {
        const DsaPublicKey v = changed->view();
        EXPECT_FALSE(dsaVerifyDigest(v, s.digest.data(), s.digest.size(), s.signature.data(), s.signature.size()));
    }
    const DsaPublicKey same = longerY.view();
    EXPECT_TRUE(dsaVerifyDigest(same, s.digest.data(), s.digest.size(), s.signature.data(), s.signature.size()));
    // The genuine key must still work after the altered ones, and again below once the prepared
    // keys have been released and have to be rebuilt.
    EXPECT_TRUE(check(s, s.digest, s.signature));
    kdr::integrity::releasePreparedKeys();
    EXPECT_TRUE(check(s, s.digest, s.signature));
}

// Each code of the two-base power accepts every good signature and rejects a changed one, the keys
// prepared under one code serving the other (the AVX2 code where the processor has it; on others
// both runs take the ring).
TEST(DsaMath, EachPowerCodeVerifies) {
    using kdr::integrity::DsaPowerCode;
    for (DsaPowerCode code : {DsaPowerCode::ring, DsaPowerCode::avx2, DsaPowerCode::best}) {
        kdr::integrity::selectDsaPowerCode(code);
        for (const Signed& s : vectors().sigs) {
            EXPECT_TRUE(check(s, s.digest, s.signature)) << s.key << ", code " << static_cast<int>(code);
            Bytes g = s.signature;
            g.back() ^= 1;
            EXPECT_FALSE(check(s, s.digest, g)) << s.key << ", code " << static_cast<int>(code);
        }
    }
    kdr::integrity::selectDsaPowerCode(DsaPowerCode::best);
}

TEST(DsaMath, ConcurrentVerificationsShareNoPreparedKey) {
    // Twelve keys: the test keys, and copies whose y differs, under which every signature fails.
    std::vector<Key> keys;
    std::vector<std::string> names;
    for (const auto& [name, key] : vectors().keys) {
        keys.push_back(key);
        names.push_back(name);
    }
    // Keys below this index are genuine and the rest are altered, so i < real is the expected
    // verdict in the threads.
    const size_t real = keys.size();
    for (size_t i = 0; keys.size() < 12; ++i) {
        Key changed = keys[i % real];
        // 1 + i is non-zero and different for each copy, so no copy equals its source or another
        // copy of the same key.
        changed.y.back() ^= static_cast<uint8_t>(1 + i);
        keys.push_back(changed);
        names.push_back(names[i % real]);
    }
    // One counter per thread: each thread writes only its own element, so no lock is needed, and
    // the counters are read after the joins.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                const Signed& s = vectors().sigs[(round * 7 + t) % vectors().sigs.size()];
                for (size_t i = 0; i < keys.size(); ++i) {
                    // Altered copies carry the name of their source, so each signature is tried
                    // under its genuine key and under every altered copy of it.
                    if (names[i] != s.key) continue;
                    const DsaPublicKey v = keys[i].view();
                    const bool ok = dsaVerifyDigest(v, s.digest.data(), s.digest.size(), s.signature.data(),
                                                    s.signature.size());
                    if (ok != (i < real)) ++wrong[t];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
