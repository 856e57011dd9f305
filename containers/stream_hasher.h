// The container-aware hashers behind the StreamHash exports: each takes a stream's bytes in order and
// leaves out the same bytes as the whole-file digest of its container kind. The handle's buffering
// and kind detection are here too; the exports (stream_hash.cpp) add only the lock.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "authenticode/digest.h"

namespace kdr::containers {

class StreamHasher {
public:
    StreamHasher();
    virtual ~StreamHasher() = default;
    // Takes the next bytes of the stream; the first call brings at least headerNeed bytes. 0 when the
    // data is not of the expected form (only a first call fails).
    virtual int add(const uint8_t* data, uint32_t length);
    // Completes the digest; 1 on success.
    virtual int finish();

    uint32_t totalSize = 0;  // the cabinet's stated size
    uint64_t position = 0;   // bytes of the stream seen so far
    kdr::auth::DigestPtr digest;
    uint32_t headerNeed = 0;

protected:
    // From the header in the first call: which stretches of the stream are fed and which are left
    // out. The last stretch runs to the end of any stream.
    virtual bool plan(const uint8_t* header, uint32_t length) = 0;
    void feedUpTo(uint64_t end) { stretches_.push_back({end, true}); }
    void skipUpTo(uint64_t end) { stretches_.push_back({end, false}); }

private:
    struct Stretch {
        uint64_t end;
        bool fed;
    };
    std::vector<Stretch> stretches_;
    size_t current_ = 0;
    bool planned_ = false;
};

class FlatStreamHasher final : public StreamHasher {
protected:
    bool plan(const uint8_t*, uint32_t) override;
};

class CabStreamHasher final : public StreamHasher {
public:
    CabStreamHasher() { headerNeed = 44; }

protected:
    bool plan(const uint8_t* header, uint32_t length) override;
};

class PeStreamHasher final : public StreamHasher {
public:
    explicit PeStreamHasher(uint32_t peHeaderOffset);
    int finish() override;

protected:
    bool plan(const uint8_t* header, uint32_t length) override;

private:
    uint32_t peHeaderOffset_;
};

namespace streamhash {
enum Step : uint32_t { Undecided = 1, HeaderWanted = 2, Streaming = 3, Finished = 4 };
}

// The data of a StreamHash handle besides its lock: the stream's beginning, until the kind and the
// header are known, and the hasher it then goes to.
struct StreamHashBuffer {
    uint8_t* buffer = nullptr;
    uint32_t allocated = 0;
    uint32_t used = 0;
    uint32_t growth = 1024;
    std::unique_ptr<StreamHasher> hasher;
    uint32_t state = streamhash::Undecided;

    StreamHashBuffer() = default;
    StreamHashBuffer(const StreamHashBuffer&) = delete;
    StreamHashBuffer& operator=(const StreamHashBuffer&) = delete;
    ~StreamHashBuffer();
};

// The next length bytes of the stream (StreamHashAdd after its checks, with the lock held).
int addToStream(StreamHashBuffer* h, const uint8_t* in, uint32_t length);
// The finished digest as a malloc'ed copy (StreamHashGet under the lock).
int streamDigest(StreamHashBuffer* h, uint8_t** digest, uint32_t* length);

}  // namespace kdr::containers

