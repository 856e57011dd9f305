// Finding the signed-file blocks near the end of a file. Every search reads small windows through
// the byte source and checks each offset against the source's size.
#pragma once

#include <stdint.h>

#include "integrity/byte_source.h"

namespace kdr::integrity {

enum class BlockKind : uint32_t { text = 0, binary = 1, md5 = 2 };

struct FoundBlock {
    BlockKind kind = BlockKind::text;
    uint64_t start = 0;        // the block's first byte; the signed range ends here
    uint8_t signature[40] = {};  // r || s, or the 16 digest bytes of an MD5 stamp
    bool several = false;      // a counting search met an earlier stacked block
};

constexpr uint32_t kTextBlockSize = 96;
constexpr uint32_t kBinaryBlockSize = 48;
constexpr uint32_t kMd5BlockSize = 48;

bool findBinaryBlock(ByteSource& file, FoundBlock& found);
// counting: the stacked-blocks search; wantSeveral: a single block is acceptable and several is set
// when an earlier block exists.
bool findTextBlock(ByteSource& file, bool counting, bool wantSeveral, FoundBlock& found);
bool findMd5Block(ByteSource& file, FoundBlock& found);

// Pairs of characters converted as a base-16 string-to-unsigned conversion does it.
void decodeHexPairs(const uint8_t* text, uint32_t pairs, uint8_t* out);

}  // namespace kdr::integrity
