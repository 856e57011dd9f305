// The checksum kinds: the catalogued check values of each, and that any split of the data gives the
// same register (which also sets the eight-bytes-per-step path against the byte-by-byte one).
#include "kdrCmnIS.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Update = uint32_t(KDR_CALL*)(const void*, uint32_t, uint32_t);

// One checksum as its caller uses it: begin with start, pass the result of each piece to the next,
// and XOR with finalXor at the end.
struct Kind {
    const char* name;
    Update update;
    uint32_t start;
    uint32_t finalXor;
    uint32_t check;  // of "123456789"
};

// The register kinds leave both inversions to the caller, hence the all-ones values; crcGenerate32
// does them inside and starts from 0. crcGenerate16c appears twice because its start value alone
// separates the two 16-bit variants.
const Kind kKinds[] = {
    {"CRC-32 register", crcUpdate32, 0xFFFFFFFF, 0xFFFFFFFF, 0xCBF43926},
    {"CRC-32C register", crcUpdate32c, 0xFFFFFFFF, 0xFFFFFFFF, 0xE3069283},
    {"CRC-16/ARC", crcGenerate16, 0, 0, 0xBB3D},
    {"CRC-16/XMODEM", crcGenerate16c, 0, 0, 0x31C3},
    {"CRC-16/CCITT-FALSE", crcGenerate16c, 0xFFFF, 0, 0x29B1},
    {"CRC-32 finished", crcGenerate32, 0, 0, 0xCBF43926},
};

TEST(Crc, CheckValues) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.check, k.update("123456789", 9, k.start) ^ k.finalXor);
        EXPECT_EQ(k.start, k.update(nullptr, 0, k.start));
        EXPECT_EQ(k.start, k.update("x", 0, k.start));
    }
}

TEST(Crc, AnySplitGivesTheSameValue) {
    std::vector<uint8_t> data(1000);
    // Without the i >> 3 term the bytes would repeat every 256; at i = 256 it adds 32.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 3));
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const uint32_t whole = k.update(data.data(), 1000, k.start);
        uint32_t bytewise = k.start;
        // Pieces of one byte never enter the eight-byte loop.
        for (uint8_t b : data) bytewise = k.update(&b, 1, bytewise);
        EXPECT_EQ(whole, bytewise);
        // A cut at 7 stays below one eight-byte step, 8 is exactly one, and 9 leaves a byte over.
        for (uint32_t cut : {1u, 7u, 8u, 9u, 500u, 999u}) {
            EXPECT_EQ(whole, k.update(data.data() + cut, 1000 - cut, k.update(data.data(), cut, k.start)));
        }
        if (k.update == crcGenerate16 || k.update == crcGenerate16c) {
            EXPECT_GE(0xFFFFu, whole) << "the high half of a 16-bit kind stays 0";
        }
    }
}

}  // namespace
