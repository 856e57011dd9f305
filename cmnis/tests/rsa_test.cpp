// RSAPublicDecrypt against signatures made by openssl, blocks with broken padding signed with the
// private key, and forgeries against an e=3 key (data/rsa_cases.txt, made by make_rsa_fixtures.py).
#include "kdrCmnIS.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

// Feeds RSAPublicDecrypt with stored signatures and with damaged lengths, values, keys and
// pointers, and checks the return code, the data and the untouched output on failure. The text
// file is parsed once into keys by name and cases that refer to them, and the tests share that
// result read-only. Most calls go through decrypt, which adds the failure checks. The tests fix 13
// for a refused signature, 87 for an unusable key or a null argument and 122 for too little room.
RsaPublicKey makeKey(unsigned bits, const std::vector<uint8_t>& e, const std::vector<uint8_t>& n) {
    RsaPublicKey key;
    memset(&key, 0, sizeof key);
    key.bits = static_cast<uint16_t>(bits);
    // The number is big-endian and sits at the end of its field, with zeros in front: a 256-byte
    // modulus fills the last 256 of 512 bytes. It must not be longer than the field.
    memcpy(key.modulus + sizeof key.modulus - n.size(), n.data(), n.size());
    memcpy(key.exponent + sizeof key.exponent - e.size(), e.data(), e.size());
    return key;
}

struct Case {
    std::string name, key, result;
    std::vector<uint8_t> signature, data;
};

struct Fixtures {
    std::map<std::string, RsaPublicKey> keys;
    std::vector<Case> cases;
};

const Fixtures& fixtures() {
    // Built on the first call and kept until the program ends, so references to its keys and cases
    // stay valid between tests.
    static const Fixtures f = [] {
        Fixtures f;
        auto bytes = istest::readFixture(L"cmnis/tests/data/rsa_cases.txt");
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            if (kind == "key") {
                std::string name, e, n;
                unsigned bits;
                fields >> name >> bits >> e >> n;
                // unhex reads whole pairs and would drop a last odd digit: "10001" becomes
                // "010001" and then the bytes 01 00 01.
                if (e.size() % 2) e = "0" + e;
                f.keys[name] = makeKey(bits, istest::unhex(e), istest::unhex(n));
            } else if (kind == "case") {
                Case c;
                std::string sig, data;
                fields >> c.name >> c.key >> c.result >> sig >> data;
                c.signature = istest::unhex(sig);
                // A dash stands for no data and leaves the vector empty.
                if (data != "-") c.data = istest::unhex(data);
                f.cases.push_back(c);
            }
        }
        return f;
    }();
    return f;
}

// length goes in as the capacity and comes back as the number of bytes written, which data is cut
// to. The buffer holds 512 bytes, enough for a 4096-bit modulus, so a capacity of 0 works with the
// largest key.
uint32_t decrypt(const RsaPublicKey& key, const std::vector<uint8_t>& sig, std::vector<uint8_t>& data,
                 uint32_t capacity = 0) {
    std::vector<uint8_t> out(512, 0xEE);
    uint32_t length = capacity;
    uint32_t rc = RSAPublicDecrypt(out.data(), &length, sig.data(), static_cast<uint32_t>(sig.size()), &key);
    data.assign(out.begin(), out.begin() + length);
    if (rc) {
        // Any nonzero code must come with length 0 and the 0xEE fill intact, so data ends up empty
        // for each refused signature.
        EXPECT_EQ(0u, length);
        EXPECT_EQ(std::vector<uint8_t>(512, 0xEE), out) << "nothing is written on failure";
    }
    return rc;
}

TEST(Rsa, FixtureCases) {
    const Fixtures& f = fixtures();
    ASSERT_EQ(3u, f.keys.size());
    ASSERT_GE(f.cases.size(), 15u) << "rsa_cases.txt is incomplete";
    for (const Case& c : f.cases) {
        SCOPED_TRACE(c.name + " / " + c.key);
        const RsaPublicKey& key = f.keys.at(c.key);
        std::vector<uint8_t> data;
        uint32_t rc = decrypt(key, c.signature, data);
        // The result field is either the word "data" or the expected return code in decimal.
        if (c.result == "data") {
            // The block is well formed; the data is the DigestInfo with garbage behind it, which the
            // caller's comparison of the whole data refuses.
            EXPECT_EQ(0u, rc);
            EXPECT_EQ(c.data, data);
            EXPECT_GT(data.size(), 35u);
        } else {
            EXPECT_EQ(static_cast<uint32_t>(std::stoul(c.result)), rc);
            EXPECT_EQ(c.data, data);
        }
    }
}

// Returns an empty case when the name is not found. Callers assert a non-empty signature first,
// since looking up its empty key name with at() would throw.
const Case& genuine() {
    for (const Case& c : fixtures().cases)
        if (c.name == "openssl-sha256") return c;
    static Case none;
    return none;
}

TEST(Rsa, SignatureLengthAndValueChecks) {
    const Case& c = genuine();
    ASSERT_FALSE(c.signature.empty());
    const RsaPublicKey& key = fixtures().keys.at(c.key);
    // Takes the modulus from the end of its field; this relies on the genuine case using a
    // 2048-bit key.
    const std::vector<uint8_t> n(key.modulus + 512 - 256, key.modulus + 512);
    std::vector<uint8_t> data;

    std::vector<uint8_t> longer = c.signature;
    // The number stays the same and only the length grows to 257 bytes, so the refusal comes from
    // the length.
    longer.insert(longer.begin(), 0);
    EXPECT_EQ(13u, decrypt(key, longer, data)) << "longer than the modulus, even with a zero in front";
    EXPECT_EQ(13u, decrypt(key, n, data)) << "equal to the modulus";
    EXPECT_EQ(13u, decrypt(key, std::vector<uint8_t>(256, 0xFF), data)) << "above the modulus";
    EXPECT_EQ(13u, decrypt(key, std::vector<uint8_t>(256, 0), data)) << "zero";
    // Being short is not the fault here, as the shortened signature further down is accepted;
    // losing the first byte changes the number.
    EXPECT_EQ(13u, decrypt(key, std::vector<uint8_t>(c.signature.begin() + 1, c.signature.end()), data));
    uint32_t length = 0;
    uint8_t out[256];
    // Called directly with a real pointer, because an empty vector may give a null one, and that
    // would test the null argument instead.
    EXPECT_EQ(13u, RSAPublicDecrypt(out, &length, c.signature.data(), 0, &key));

    // A signature shorter than the modulus is the same number with its leading zero bytes left out.
    for (const Case& f : fixtures().cases) {
        if (f.name != "forged-garbage-after-digestinfo") continue;
        size_t zeros = 0;
        while (zeros < f.signature.size() && f.signature[zeros] == 0) ++zeros;
        // Makes sure that the stripped signature is really much shorter than the modulus.
        ASSERT_GT(zeros, 100u);
        const std::vector<uint8_t> shorter(f.signature.begin() + zeros, f.signature.end());
        EXPECT_EQ(0u, decrypt(fixtures().keys.at(f.key), shorter, data));
        EXPECT_EQ(f.data, data);
    }

    // The output capacity: 0 means the modulus length; a given capacity is respected.
    EXPECT_EQ(0u, decrypt(key, c.signature, data, 51));
    EXPECT_EQ(c.data, data);
    // The data is 51 bytes, a 19-byte DigestInfo prefix and a 32-byte digest: a capacity of 51
    // just fits, and 50 is one byte short.
    EXPECT_EQ(122u, decrypt(key, c.signature, data, 50));
}

TEST(Rsa, RefusesUnusableKeysAndNullArguments) {
    const Case& c = genuine();
    ASSERT_FALSE(c.signature.empty());
    const RsaPublicKey good = fixtures().keys.at(c.key);
    // Each entry spoils a fresh copy of the good key in one way; the lambdas capture nothing and
    // so convert to plain function pointers.
    struct Bad {
        const char* what;
        void (*spoil)(RsaPublicKey&);
    };
    // The stated bits must match the modulus exactly: for a 2048-bit one, 2047 is too few, and
    // 2056 would need a 257th byte that is zero here.
    const Bad bad[] = {
        {"no bits", [](RsaPublicKey& k) { k.bits = 0; }},
        {"more than 4096 bits", [](RsaPublicKey& k) { k.bits = 4104; }},
        {"4097 bits", [](RsaPublicKey& k) { k.bits = 4097; }},
        {"too short for the padding", [](RsaPublicKey& k) {
             // Builds a consistent small key, odd, with its top bit set and 80 bits in 10 bytes,
             // so that only its size is wrong: PKCS #1 v1.5 padding alone takes 11 bytes.
             memset(k.modulus, 0, 512);
             memset(k.modulus + 512 - 10, 0xA7, 10);
             k.bits = 80;
             memset(k.exponent, 0, 512);
             k.exponent[511] = 3;
         }},
        {"modulus longer than its bits", [](RsaPublicKey& k) { k.bits = 2047; }},
        {"a byte above the bits", [](RsaPublicKey& k) { k.modulus[512 - 257] = 1; }},
        {"fewer bits than the modulus's top byte", [](RsaPublicKey& k) { k.bits = 2056; }},
        {"even modulus", [](RsaPublicKey& k) { k.modulus[511] &= 0xFE; }},
        {"exponent 1", [](RsaPublicKey& k) { memset(k.exponent, 0, 512); k.exponent[511] = 1; }},
        {"even exponent", [](RsaPublicKey& k) { k.exponent[511] = 0x02; }},
        {"exponent equal to the modulus", [](RsaPublicKey& k) { memcpy(k.exponent, k.modulus, 512); }},
    };
    std::vector<uint8_t> data;
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        RsaPublicKey key = good;
        b.spoil(key);
        EXPECT_EQ(87u, decrypt(key, c.signature, data));
    }
    // The unspoiled key still works, so the refusals above come from the changes.
    EXPECT_EQ(0u, decrypt(good, c.signature, data));

    uint8_t out[256];
    // 0 means the modulus length, which out can hold, so in each call below the null pointer is
    // the only fault.
    uint32_t length = 0;
    const uint8_t* sig = c.signature.data();
    EXPECT_EQ(87u, RSAPublicDecrypt(nullptr, &length, sig, 256, &good));
    EXPECT_EQ(87u, RSAPublicDecrypt(out, nullptr, sig, 256, &good));
    EXPECT_EQ(87u, RSAPublicDecrypt(out, &length, nullptr, 256, &good));
    EXPECT_EQ(87u, RSAPublicDecrypt(out, &length, sig, 256, nullptr));
}

}  // namespace
