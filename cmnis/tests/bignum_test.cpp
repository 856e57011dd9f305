// The big-number core of the RSA operation against Python's integers, for moduli whose top 32-bit limb
// is only partly used (the RSA fixtures all have whole limbs), and its refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cmnis/core/bignum.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The generator of data/make_bignum_cases.py, which computed the expected values.
struct Lcg {
    // The whole state of the generator; its arithmetic wraps modulo 2^32.
    uint32_t x;
    // Each byte is the top eight bits of the state after one step. The state carries over between
    // calls, so the order and sizes of the calls decide every value. From seed 1 the first step
    // gives 1103527590, whose top byte is 0x41.
    Bytes bytes(size_t n) {
        Bytes v(n);
        for (auto& b : v) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 24);
        }
        return v;
    }
};

// Lengths are in bytes. The expected strings are lower-case hex at the modulus's full width,
// leading zeros included: the 13-byte case has 26 digits and starts with "05".
struct Case {
    uint32_t seed;
    size_t modulusLength, exponentLength;
    const char* power;    // a^e mod n
    const char* product;  // a*b mod n
    const char* reduced;  // w mod n, w of 2 x modulus length + 3 bytes
};

// No modulus length is a multiple of four, so the top limb holds one, two or three bytes: 129
// bytes, for example, make 32 whole limbs and one byte. The 3-byte case fits in a single limb.
const Case kCases[] = {
    {1, 3, 1,
     "2a375b",
     "1a21d2",
     "2eba91"},
    {2, 5, 3,
     "45dba8c26f",
     "353078540a",
     "0cf5672690"},
    {3, 6, 6,
     "a9e80cacb616",
     "5e34b09d271f",
     "896fb21cc78f"},
    {4, 13, 13,
     "0512bc5d027b3bc4066c0863e1",
     "05f1eec1c4fdaa990aa777cbca",
     "012b55b3a623548615937f82e1"},
    {5, 125, 4,
     "41f2f7a517964c0879c644dab41f9401d5faa2707482ac10c209f3c49606d83c81572f1ccd3cb7a37ab06adb544db07f92120310d1f605bc40f3fde7c3559795423ad9de18854688fc31539ce386f9fdf366467fbbd7732b9c3df64e95bfd53df5c156a06e51be4c2cf49376e3253b22585a5118dfd458b6ab8e577d95",
     "1357feb44d5278edf4d80c025e6fad8abe274549e6f0374bf2632dae5bdcfd6a5bd274a97540fa8ef3591937778c5d3c023a8b0eee44e2bc0b9713acc065cf8e7d372ec012ad857f8d4f281a323d5dd297c93a87c6dad60fd42c1a7a752881af4cb3965cfc3d96e99868b382630645a832222e6d9c6e114a166be422b8",
     "3afa3a475f72fd52c3cb77da6210f53cd0e650fc4d0951f7ae256873b2a1fb0a63dc0cf44ca42359447188b762a6817d43f3b122abf85aaee347de4dcd6bd92b48aaa2c85617b6cb3292ecb5c470ad45f901dedca9dee37e1fa95a3fc88c6db95be71363c157a45af0a4d03a7c1f70213def8d494bd05e62761572f2cc"},
    {6, 129, 129,
     "2d773bee7e637a9a113c86ada78a7905d2509efe0d79ba288c2174e30e49a3c7c55291e62bb8527e00e010f1adfd275bc4eb8649e7b69f5a7aabfd4f421c2380f7308d3fba563b8dbe3646d9c21105388c1693fe51170131910b3eb0d330d936005f677a0a6270baa005ff93b7e6068abb452263c2247752c8c410cd6af8739065",
     "35c975888f77e0f49f885c61a8403dc6ff4b8ec026fa2aa94b6cef3e5bd4a2f4119758e3db1c8dbf78c5a6fef0f1edc5c283c99f48c97a98aa63b4e371aa8bfeb6898da8f4b986e0d81c1dfd65467ea27bfbeed098efb789b3a1a01044458d8fdcab3740b34a6665241cc6a1c163ec679384963adc71d45c1cf4137c02fb9be1ed",
     "83e7fd19d7bbc6beee936f1bd0948281f0a0e9fe17624554cf71c7c01a1c2c99272b543b4cd2e5a6b51cdac0007429b4ea7b2c212831668e4de5554ea8f03fe3d08147400e83e4de14366b524c454b123cdac3625e91ebff6b5383cd4ae6edf181adbee254bd81df29c5ae28297b847b60cdd2fdb88cbd1add885a02f3eb352070"},
    {7, 131, 2,
     "485c860f3da9403f71ba040482d0e7766a0dc5c7f03bb4a1b8540942fac2a86a85d4e4306509ef59e5961232f0a443540f06a0ddc5daa78fc166b705bf83807bd287c1de2fd81b5d0f547c4360fdfd0444563b3cdb3a3aed1535f5b7f9b64d1a6a717ae263ac92aabc7fa4cbed3107911d418b449d3bd5e42fa98b1cba063749b4dc5f",
     "8710734214cdf2cfeff0fcec030794c9523463ca51a6e91b0c1c140f779b2e4a0bb28897ae600fee4e2a4854c55840f72f07401a8475b2545bc737ebb43d6618b4a6869c71a92c70d3a61e6d3fab4d309c3dd0479a462b0b755a55bf22405d5e13bdd04fa68348faa7aafb84d4b023cd666fc8b629356882a5dccfd15e5d4e496aba55",
     "91c15c1397ea42e5cc345d8db6dfdc5f4dafe05f4d2c8b39fbd69b1be494545f94bcd4f695e60b4e5b6f7fcf7c18683c3f357befa55139c26ba81e4c2b39cab6c39ed700a2e895288c3a99742a8307be97f40c7a90fdb6fff3cd8314f5a7061cb65af645fcc6eaec93b6cc90baea63c25fc9a95491182e8dc34728b4eb2f143d44ea81"},
};

// Two digits for each byte, leading zeros kept, so the text also shows the result's width.
std::string hex(const Bytes& v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

TEST(BigNumber, AgreesWithPythonOnPartlyUsedLimbs) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.modulusLength << "-byte modulus");
        Lcg g{c.seed};
        // The operands are drawn in the order n, a, b, e, w. The expected values depend on that
        // order, so an added or moved draw changes each operand after it.
        Bytes n = g.bytes(c.modulusLength);
        // Makes the top byte nonzero and the modulus odd, since powMod and mulMod refuse a zero
        // top byte and an even modulus. Only the lowest bit of the top byte is forced, so the
        // modulus may still have leading zero bits.
        n[0] |= 1;
        n.back() |= 1;
        Bytes a = g.bytes(c.modulusLength), b = g.bytes(c.modulusLength);
        // Half of the modulus's top byte is always below that byte, which is at least 1, so a and
        // b are less than n as the functions demand. With seed 1, n[0] is 0x41 and both operands
        // start with 0x20.
        a[0] = b[0] = static_cast<uint8_t>(n[0] >> 1);
        Bytes e = g.bytes(c.exponentLength);
        // Longer exponents get a leading zero byte, which must not change the power. A one-byte
        // exponent is left alone, because clearing it would make it zero.
        if (e.size() > 1) e[0] = 0;
        // Unlike the factors, the input of reduce may be far larger than the modulus: for the
        // 131-byte modulus it has 265 bytes.
        const Bytes w = g.bytes(2 * c.modulusLength + 3);

        Bytes out(c.modulusLength);
        // A refusal ends the test here, because out would still hold an earlier result and the
        // comparison after it would mean nothing.
        ASSERT_TRUE(kdris::powMod(a.data(), a.size(), e.data(), e.size(), n.data(), n.size(), out.data()));
        EXPECT_EQ(c.power, hex(out));
        ASSERT_TRUE(kdris::mulMod(a.data(), a.size(), b.data(), b.size(), n.data(), n.size(), out.data()));
        EXPECT_EQ(c.product, hex(out));
        ASSERT_TRUE(kdris::reduce(w.data(), w.size(), n.data(), n.size(), out.data()));
        EXPECT_EQ(c.reduced, hex(out));
    }
}

TEST(BigNumber, RefusesWhatItCannotCompute) {
    const Bytes n = {0xC1, 0x23, 0x45};
    const Bytes one = {1}, exponent = {3};
    // The fill value is checked once, after all the refusals, so a write by any of them shows. The
    // area has only three bytes, so the 513-byte modulus also depends on the refusal coming before
    // any output.
    Bytes out(3, 0xEE);
    // Each row breaks one rule and keeps the rest valid. The four-byte base has the value 1, well
    // below the modulus: it is refused for its length, not its value.
    struct Refusal {
        const char* what;
        Bytes base, modulus;
    } refusals[] = {
        {"even modulus", one, {0xC1, 0x23, 0x44}},
        {"modulus with a zero top byte", one, {0x00, 0x23, 0x45}},
        {"base equal to the modulus", n, n},
        {"base longer than the modulus", {0x00, 0x00, 0x00, 0x01}, n},
        {"modulus beyond 512 bytes", one, Bytes(513, 0xFF)},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        // The exponent 3 and, below, the second factor 1 are acceptable, so the refusal must come
        // from the row's base or modulus.
        EXPECT_FALSE(kdris::powMod(r.base.data(), r.base.size(), exponent.data(), 1, r.modulus.data(),
                                   r.modulus.size(), out.data()));
        EXPECT_FALSE(kdris::mulMod(r.base.data(), r.base.size(), one.data(), 1, r.modulus.data(), r.modulus.size(),
                                   out.data()));
    }
    EXPECT_FALSE(kdris::powMod(one.data(), 1, nullptr, 0, nullptr, 0, out.data())) << "no modulus";
    // One byte beyond 512, with a valid base and modulus, so only the exponent's length can be the
    // cause.
    const Bytes longExponent(513, 1);
    EXPECT_FALSE(kdris::powMod(one.data(), 1, longExponent.data(), longExponent.size(), n.data(), 3, out.data()));
    // reduce takes inputs longer than the modulus, but 1025 bytes is one more than twice 512 and
    // is refused.
    EXPECT_FALSE(kdris::reduce(Bytes(1025, 1).data(), 1025, n.data(), 3, out.data()));
    EXPECT_EQ(Bytes(3, 0xEE), out) << "nothing is written on a refusal";
}

}  // namespace
