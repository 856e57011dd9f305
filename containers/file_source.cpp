// The containers' byte source over a CGenericFile, and the operations of the container rules that
// take a file: the system side of the rules in compound_file.cpp, signed_container.cpp and
// stream_hasher.cpp, which read only through a ByteSource.
#include <algorithm>
#include <memory>
#include <new>

#include "containers/byte_source.h"
#include "containers/container_classes.h"
#include "kdrCmnBS.h"
#include "kdrCmnOS.h"

namespace kdr::containers {

namespace {

constexpr uint32_t kReadBuffer = 0x20000;

struct GuardedUpdate {
    kdr::auth::DigestAlgorithm* digest;
    const uint8_t* data;
    uint32_t length;
};

uint32_t KDR_CALL runUpdate(void* context) {
    auto* u = static_cast<GuardedUpdate*>(context);
    return static_cast<uint32_t>(u->digest->update(u->data, u->length));
}

constexpr uint32_t kUpdateFaulted = 0xFA;

// After a fault inside the window, reads the range again through the file object, so that the
// file's own error says what happened (30 where the bytes are gone).
void noteReadFault(CGenericFile* file, uint64_t offset, uint64_t length) {
    uint8_t piece[4096];
    while (length) {
        unsigned int n = static_cast<unsigned int>(std::min<uint64_t>(length, sizeof piece));
        if (!file->seekreadin(offset, piece, n)) return;
        offset += n;
        length -= n;
    }
}

class FileByteSource final : public ByteSource {
public:
    explicit FileByteSource(CGenericFile* file) : file_(file) {}
    uint64_t size() override { return file_->size(); }
    bool readAt(uint64_t offset, void* out, uint32_t n) override {
        unsigned int count = n;
        return file_->seekreadin(offset, out, count);
    }
    int feed(uint64_t offset, uint64_t length, kdr::auth::DigestAlgorithm& digest) override;

private:
    CGenericFile* file_;
};

int FileByteSource::feed(uint64_t offset, uint64_t length, kdr::auth::DigestAlgorithm& digest) {
    CGenericFile* file = file_;
    if (!file->seekin(static_cast<long long>(offset))) return 0;
    if (file->GetRawAddress()) {
        // In place: each window is fed as it stands, then moved on.
        for (;;) {
            const uint64_t windowStart = file->GetMapOff(), windowEnd = file->GetMapEndOff();
            if (offset < windowStart || offset >= windowEnd || !file->GetRawAddress()) return 0;
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(windowEnd - offset, length));
            GuardedUpdate u{&digest, file->GetRawAddress() + (offset - windowStart), n};
            uint32_t rc = dep_memGuardedCall(runUpdate, &u, u.data, n, kUpdateFaulted);
            if (rc == kUpdateFaulted) noteReadFault(file, offset, n);
            if (rc != 1) return 0;
            offset += n;
            length -= n;
            if (!length) return 1;
            if (!file->seekin(static_cast<long long>(offset))) return 0;
        }
    }
    const uint32_t bufferSize = static_cast<uint32_t>(std::min<uint64_t>(length, kReadBuffer));
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferSize]);
    if (!buffer) return 0;
    while (length) {
        unsigned int count = static_cast<unsigned int>(std::min<uint64_t>(length, bufferSize));
        if (!file->readin(buffer.get(), count)) return 0;  // a short read leaves 30 in the file
        if (!digest.update(buffer.get(), count)) return 0;
        length -= count;
    }
    return 1;
}

}  // namespace

std::unique_ptr<ByteSource> sourceOverFile(CGenericFile* file) {
    if (!file) return nullptr;
    return std::unique_ptr<ByteSource>(new (std::nothrow) FileByteSource(file));
}

bool detectContainerKind(CGenericFile* file, bool resultWhenUnrecognised, uint32_t* kind) {
    if (!file || !kind) return false;
    FileByteSource source(file);
    return detectKind(source, resultWhenUnrecognised, kind);
}

CompoundFile* openCompoundFile(CGenericFile* file) {
    try {
        std::unique_ptr<ByteSource> source(file ? new FileByteSource(file) : nullptr);
        ByteSource* at = source.get();
        return new CompoundFile(at, std::move(source));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int computeContainerDigest(CGenericFile* file, kdr::auth::DigestPtr digest, uint32_t* kind, std::vector<uint8_t>* out) {
    if (!file || !digest || !kind || !out || !detectContainerKind(file, true, kind)) return 0;
    std::unique_ptr<SignedContainer> c(createContainer(*kind));
    if (!c || file->size() == 0 || file->size() > 0xFFFFFFFFull || !file->begindirectaccess(-1)) return 0;
    c->file = file;
    c->fileSize = static_cast<uint32_t>(file->size());
    c->digestObject = std::move(digest);
    c->state = ContextReady;
    // An installer database that does not parse has no digest (its signature check fails too).
    int ok = (*kind != KindMsi || static_cast<MsiContainer*>(c.get())->openCompound()) && c->hashContent() &&
             c->digestObject->finish();
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (ok && c->digestObject->result(&bytes, &length)) {
        try {
            out->assign(bytes, bytes + length);
        } catch (const std::bad_alloc&) {
            ok = 0;
        }
    } else {
        ok = 0;
    }
    file->closedirectaccess();
    return ok;
}

}  // namespace kdr::containers
