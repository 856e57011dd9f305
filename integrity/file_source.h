// The block searches' byte source over a CGenericFile.
#pragma once

#include "integrity/byte_source.h"
#include "kdrbs/file.h"

namespace kdr::integrity {

class FileSource final : public ByteSource {
public:
    explicit FileSource(CGenericFile& file) : m_file(file) {}
    uint64_t size() override { return m_file.size(); }
    bool read(uint64_t offset, void* out, uint32_t length) override {
        unsigned int count = length;
        // Success also needs count to still equal length after the call, so a short read is
        // reported as a failure.
        return m_file.seekreadin(offset, out, count) && count == length;
    }

private:
    // Held by reference and not owned, so the file must outlive this source.
    CGenericFile& m_file;
};

}  // namespace kdr::integrity
