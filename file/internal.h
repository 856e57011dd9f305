// Helpers shared by the CGenericFile sources.
#pragma once

#include <stdint.h>

namespace kdr::file {

// The allocation granularity of views (queried once).
uint32_t granularity();

inline uint64_t roundDown(uint64_t value, uint32_t unit) { return value - value % unit; }
inline uint64_t roundUp(uint64_t value, uint32_t unit) {
    uint64_t r = value % unit;
    return r ? value + (unit - r) : value;
}

// The next number of a temporary name: the performance counter's low half XOR the thread identifier
// XOR the number drawn last in this process, low 28 bits (rand() without a counter). The caller
// adds 1. One process-wide last value serves every kind of temporary name.
uint32_t drawTempNumber();

constexpr uint32_t kUnsetAttributes = 0xFFFFFFFFu;
constexpr uint32_t kMemoryAttributes = 0x80u;    // FILE_ATTRIBUTE_NORMAL
constexpr uint32_t kFolderAttribute = 0x10u;     // FILE_ATTRIBUTE_DIRECTORY
constexpr uint32_t kDeviceAttribute = 0x40u;     // FILE_ATTRIBUTE_DEVICE
constexpr uint32_t kTemporaryAttribute = 0x100u; // FILE_ATTRIBUTE_TEMPORARY
constexpr uint64_t kAllOnes = ~0ull;

}  // namespace kdr::file
