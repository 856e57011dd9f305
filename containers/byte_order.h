// Little-endian fields of the container formats, read from bytes that the caller has checked are there.
#pragma once

#include <stdint.h>
#include <string.h>

namespace kdr::containers {

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t le32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);  // the target is little-endian
    return v;
}

}  // namespace kdr::containers
