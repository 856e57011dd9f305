// The integrity targets' byte source over memory: it checks that every read stays inside the bytes,
// counts the reads, and fails those that reach past `failFrom`.
#pragma once

#include "integrity/byte_source.h"
#include "testing/fuzz/fuzz_input.h"

namespace kdrfuzz {

class MemorySource final : public kdr::integrity::ByteSource {
public:
    MemorySource(const uint8_t* bytes, uint64_t size, uint64_t failFrom) : m_bytes(bytes), m_size(size), m_failFrom(failFrom) {}
    uint64_t size() override { return m_size; }
    bool read(uint64_t offset, void* out, uint32_t length) override {
        KDRFUZZ_CHECK(offset <= m_size && m_size - offset >= length);
        ++reads;
        if (offset + length > m_failFrom) return false;
        memcpy(out, m_bytes + offset, length);
        return true;
    }
    uint32_t reads = 0;

private:
    const uint8_t* m_bytes;
    uint64_t m_size, m_failFrom;
};

}  // namespace kdrfuzz
