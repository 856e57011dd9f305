// What the block searches read through: the file in the DLL (file_source.h), memory in a native build.
#pragma once

#include <stdint.h>

namespace kdr::integrity {

class ByteSource {
public:
    virtual uint64_t size() = 0;
    // Exactly `length` bytes at `offset`; false when they do not all read.
    virtual bool read(uint64_t offset, void* out, uint32_t length) = 0;

protected:
    ~ByteSource() = default;
};

}  // namespace kdr::integrity
