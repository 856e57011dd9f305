// Where the format rules of the containers read their file. The rules (the compound-file reader, the
// container digests and blob places, the stream hashers) reach no system: the library hands them a
// source over a CGenericFile (file_source.cpp), the stream hashers and the native builds one over
// memory.
#pragma once

#include <stdint.h>
#include <string.h>

#include <memory>

#include "authenticode/digest.h"
#include "containers/block_cache.h"

class CGenericFile;

namespace kdr::containers {

// Made once per checked file (over the file): kept on the shelves.
class ByteSource : public ShelvedObject {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() = 0;
    // Exactly n bytes at offset into out, else false.
    virtual bool readAt(uint64_t offset, void* out, uint32_t n) = 0;
    // Feeds [offset, offset + length) to digest, in file order; 0 on any failure. The caller has
    // checked the range against the size.
    virtual int feed(uint64_t offset, uint64_t length, kdr::auth::DigestAlgorithm& digest) = 0;
};

class MemoryByteSource final : public ByteSource {
public:
    MemoryByteSource(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
    uint64_t size() override { return size_; }
    bool readAt(uint64_t offset, void* out, uint32_t n) override {
        if (offset > size_ || size_ - offset < n) return false;
        if (n) memcpy(out, data_ + offset, n);
        return true;
    }
    int feed(uint64_t offset, uint64_t length, kdr::auth::DigestAlgorithm& digest) override {
        if (offset > size_ || size_ - offset < length) return 0;
        // The digest takes 32-bit lengths.
        while (length) {
            const uint32_t n = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
            if (!digest.update(data_ + offset, n)) return 0;
            offset += n;
            length -= n;
        }
        return 1;
    }

private:
    const uint8_t* data_;
    uint64_t size_;
};

// The library's source over a file (file_source.cpp): reads with seekreadin, feeds through the
// mapped windows when the file has them. Null without memory; the native builds, which have no
// files, make none.
std::unique_ptr<ByteSource> sourceOverFile(CGenericFile* file);

}  // namespace kdr::containers
