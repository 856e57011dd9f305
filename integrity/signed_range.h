// The rules of a signed file's range, bytes 0 up to its block: which of those bytes a signature or an
// MD5 stamp covers, how they are digested, and which keys a block is tried with. The range is read in
// pieces through a ByteSource (the file in the DLL, memory in a native build).
#pragma once

#include <stdint.h>

#include <vector>

#include "integrity/block_search.h"
#include "integrity/byte_source.h"

namespace kdr::integrity {

// The size of the pieces the range is read in.
constexpr uint32_t kRangePiece = 0x10000;

struct KeyPlan {
    bool sha256;
    bool printableOnly;
    uint32_t keys[3];
    uint32_t count;
};

// The digest and the key order a found block is checked with under a check mode.
KeyPlan planFor(const FoundBlock& found, uint32_t mode);

// A copy of the bytes 0x20 to 0x7F of the range's `length` bytes; false when a piece does not read.
bool printableBytes(ByteSource& range, uint32_t length, std::vector<uint8_t>& kept, uint32_t piece = kRangePiece);

// The bytes an MD5 stamp with a comment prefix covers.
bool uncommentedBytes(const uint8_t* data, uint32_t length, const char* prefix, std::vector<uint8_t>& kept);

// Whether the 16-byte stamp is the MD5 of what it covers of the range (with `prefix` null or empty, the
// range's printable bytes).
bool checkMd5Stamp(ByteSource& range, uint32_t length, const char* prefix, const uint8_t* stamp,
                   uint32_t piece = kRangePiece);

// The digest a signature of the plan signs (32 bytes for SHA-256, 16 for MD5).
bool signedDigest(ByteSource& range, uint32_t length, const KeyPlan& plan, uint8_t* digest,
                  uint32_t piece = kRangePiece);

}  // namespace kdr::integrity
