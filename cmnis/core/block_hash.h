// The buffering shared by MD5, SHA-1 and SHA-256: 64-byte blocks, a 64-bit byte count, and the final
// block padded with 0x80, zeros and the bit count (little-endian for MD5, big-endian for the SHAs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kdris {

// Compresses count consecutive 64-byte blocks into the state.
using BlockFunction = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);

template <size_t StateWords>
struct BlockHashState {
    uint32_t h[StateWords];
    uint32_t countLow;  // bytes fed so far, low and high halves
    uint32_t countHigh;
    uint8_t buffer[64];
};

// Adds length bytes to a stream of BlockSize-byte blocks whose partial last block (used bytes) waits
// in buffer: completes it, compresses the whole blocks in place and keeps the rest.
template <size_t BlockSize, class Compress>
void feedBlocks(uint8_t* buffer, size_t used, const uint8_t* p, size_t length, Compress compress) {
    if (used) {
        size_t take = BlockSize - used;
        if (length < take) {
            memcpy(buffer + used, p, length);
            return;
        }
        memcpy(buffer + used, p, take);
        compress(buffer, 1);
        p += take;
        length -= take;
    }
    if (length >= BlockSize) {
        compress(p, length / BlockSize);
        p += length - length % BlockSize;
        length %= BlockSize;
    }
    if (length) memcpy(buffer, p, length);
}

template <size_t N>
void blockHashFeed(BlockHashState<N>& s, const void* data, size_t length, BlockFunction blocks) {
    size_t used = s.countLow & 63;
    uint32_t before = s.countLow;
    s.countLow += static_cast<uint32_t>(length);
    s.countHigh += (s.countLow < before) + static_cast<uint32_t>(static_cast<uint64_t>(length) >> 32);
    feedBlocks<64>(s.buffer, used, static_cast<const uint8_t*>(data), length,
                   [&](const uint8_t* b, size_t count) { blocks(s.h, b, count); });
}

template <size_t N>
void blockHashPad(BlockHashState<N>& s, bool bigEndianLength, BlockFunction blocks) {
    uint64_t bits = ((static_cast<uint64_t>(s.countHigh) << 32) | s.countLow) << 3;
    size_t used = s.countLow & 63;
    s.buffer[used++] = 0x80;
    if (used > 56) {
        memset(s.buffer + used, 0, 64 - used);
        blocks(s.h, s.buffer, 1);
        used = 0;
    }
    memset(s.buffer + used, 0, 56 - used);
    for (int i = 0; i < 8; ++i)
        s.buffer[56 + i] = static_cast<uint8_t>(bits >> (bigEndianLength ? 56 - 8 * i : 8 * i));
    blocks(s.h, s.buffer, 1);
}

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t loadBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void storeBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace kdris
