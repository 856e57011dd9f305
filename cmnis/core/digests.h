// The hash functions behind the digest entries. The SHAs have two block functions each, the portable
// one and one with the processor's SHA extensions; the entries use the one chosen for this processor,
// the tests call both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cmnis/core/block_hash.h"

namespace kdris {

using Md5State = BlockHashState<4>;
using Sha1State = BlockHashState<5>;
using Sha256State = BlockHashState<8>;

void md5Blocks(uint32_t* state, const uint8_t* blocks, size_t count);
void sha1BlocksPortable(uint32_t* state, const uint8_t* blocks, size_t count);
void sha1BlocksShaExt(uint32_t* state, const uint8_t* blocks, size_t count);
void sha256BlocksPortable(uint32_t* state, const uint8_t* blocks, size_t count);
void sha256BlocksShaExt(uint32_t* state, const uint8_t* blocks, size_t count);

// The block functions for this processor.
BlockFunction sha1Blocks();
BlockFunction sha256Blocks();

void md5Start(Md5State& s);
void md5Finish(Md5State& s, uint8_t digest[16]);
void sha1Start(Sha1State& s);
void sha1Finish(Sha1State& s, uint8_t digest[20], BlockFunction blocks);
void sha256Start(Sha256State& s);
void sha256Finish(Sha256State& s, uint8_t digest[32], BlockFunction blocks);

struct Md2State {
    uint8_t checksum[16];
    uint8_t x[48];
    uint8_t buffer[16];
    uint32_t used;  // bytes in buffer
};

void md2Start(Md2State& s);
void md2Feed(Md2State& s, const void* data, size_t length);
void md2Finish(Md2State& s, uint8_t digest[16]);

}  // namespace kdris
