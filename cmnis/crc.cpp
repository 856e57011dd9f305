// Checksums. CRC-32 comes from the linked zlib (its braided tables are fast); the other kinds are
// table-driven here. Null data counts as no data: the register comes back unchanged.
#include "kdrCmnIS.h"

#include <array>

namespace {

// Table of a reflected CRC (least significant bit first) for byte-at-a-time updates, and seven more
// for eight bytes per step.
template <uint32_t ReflectedPoly>
constexpr std::array<std::array<uint32_t, 256>, 8> reflectedTables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ ReflectedPoly : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

constexpr auto kCrc32c = reflectedTables<0x82F63B78u>();
constexpr auto kCrc16Arc = reflectedTables<0xA001u>();

uint32_t loadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

template <typename Tables>
uint32_t updateReflected(const Tables& t, const uint8_t* p, uint32_t n, uint32_t reg) {
    while (n >= 8) {
        uint32_t lo = loadLe32(p) ^ reg;
        uint32_t hi = loadLe32(p + 4);
        reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) reg = (reg >> 8) ^ t[0][(reg ^ *p++) & 0xFF];
    return reg;
}

constexpr std::array<uint16_t, 256> ccittTable() {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 8;
        for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        t[i] = static_cast<uint16_t>(c);
    }
    return t;
}

constexpr auto kCcitt = ccittTable();

}  // namespace

// zlib's crc32 applies the inversions; undo them to expose the bare register.
extern "C" uint32_t KDR_CALL crcUpdate32(const void* data, uint32_t length, uint32_t reg) {
    if (!data) return reg;
    return ~static_cast<uint32_t>(crc32(~reg, static_cast<const Bytef*>(data), length));
}

extern "C" uint32_t KDR_CALL crcUpdate32c(const void* data, uint32_t length, uint32_t reg) {
    if (!data) return reg;
    return updateReflected(kCrc32c, static_cast<const uint8_t*>(data), length, reg);
}

extern "C" uint32_t KDR_CALL crcGenerate16(const void* data, uint32_t length, uint32_t reg) {
    if (!data) return reg & 0xFFFF;
    return updateReflected(kCrc16Arc, static_cast<const uint8_t*>(data), length, reg & 0xFFFF);
}

extern "C" uint32_t KDR_CALL crcGenerate16c(const void* data, uint32_t length, uint32_t reg) {
    uint32_t c = reg & 0xFFFF;
    if (!data) return c;
    for (const uint8_t* p = static_cast<const uint8_t*>(data); length; --length, ++p)
        c = ((c << 8) ^ kCcitt[((c >> 8) ^ *p) & 0xFF]) & 0xFFFF;
    return c;
}

extern "C" uint32_t KDR_CALL crcGenerate32(const void* data, uint32_t length, uint32_t previous) {
    if (!data) return previous;
    return static_cast<uint32_t>(crc32(previous, static_cast<const Bytef*>(data), length));
}
