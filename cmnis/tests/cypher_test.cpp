// cyphSimpleCode: its own inverse for a key and length, and a stable format (stored data is read back
// by later versions).
#include "kdrCmnIS.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + 11);
    return v;
}

TEST(Cypher, TwiceRestoresAndOnceChanges) {
    for (uint32_t key : {0u, 1u, 0xDEADBEEFu}) {
        for (size_t n : {1u, 7u, 8u, 9u, 64u, 1000u, (1u << 20) + 3}) {
            SCOPED_TRACE(testing::Message() << "key " << key << ", " << n << " bytes");
            const auto plain = pattern(n);
            auto data = plain;
            ASSERT_EQ(0u, cyphSimpleCode(data.data(), n, key));
            size_t same = 0;
            for (size_t i = 0; i < n; ++i) same += data[i] == plain[i];
            EXPECT_LE(same, n / 32 + 1) << "scrambled bytes look like the plain ones";
            ASSERT_EQ(0u, cyphSimpleCode(data.data(), n, key));
            EXPECT_EQ(plain, data);
        }
    }
}

TEST(Cypher, KeyAndLengthBothChooseTheStream) {
    const auto plain = pattern(32);
    auto a = plain, b = plain, c = plain;
    cyphSimpleCode(a.data(), 32, 7);
    cyphSimpleCode(b.data(), 32, 8);
    cyphSimpleCode(c.data(), 31, 7);
    EXPECT_NE(a, b);
    EXPECT_NE(std::vector<uint8_t>(a.begin(), a.begin() + 31), std::vector<uint8_t>(c.begin(), c.begin() + 31));
    EXPECT_EQ(plain[31], c[31]) << "bytes past the length stay";
}

TEST(Cypher, FormatIsStable) {
    // Pinned output (also computed by a Python model of the scrambler): changing the scrambler would
    // make stored secrets unreadable.
    std::vector<uint8_t> data(12, 0);
    ASSERT_EQ(0u, cyphSimpleCode(data.data(), data.size(), 0x12345678));
    const std::vector<uint8_t> expected = {0xCD, 0xE0, 0xA3, 0xC2, 0xAA, 0xA6, 0x9C, 0x31, 0xBA, 0xAA, 0x63, 0x24};
    EXPECT_EQ(expected, data);
}

TEST(Cypher, Arguments) {
    EXPECT_EQ(0u, cyphSimpleCode(nullptr, 0, 5));
    EXPECT_EQ(87u, cyphSimpleCode(nullptr, 1, 5));
    uint8_t b = 0;
    EXPECT_EQ(87u, cyphSimpleCode(&b, 0x100000000ull, 5)) << "beyond the address space";
    EXPECT_EQ(0, b);
}

}  // namespace
