#include "kdrCmnIS.h"

#include <zlib.h>

// zlib's crc32 applies the inversions; undo them to expose the bare register.
extern "C" uint32_t KDR_CALL crcUpdate32(const void* data, uint32_t length, uint32_t reg) {
    return ~static_cast<uint32_t>(crc32(~reg, static_cast<const Bytef*>(data), length));
}
