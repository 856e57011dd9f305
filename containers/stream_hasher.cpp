// Stream hashing: the handle keeps the beginning of the data until its container kind is known, then
// hands everything to a hasher of that kind, which digests the rest in place as it arrives.
#include "containers/stream_hasher.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "containers/byte_order.h"
#include "containers/container_classes.h"
#include "kdrbs/streamhash.h"

namespace kdr::containers {

StreamHasher::StreamHasher() : digest(kdr::auth::createDigest(kdr::auth::DigestSha1)) {}

int StreamHasher::add(const uint8_t* data, uint32_t length) {
    if (!digest) return 0;
    if (!planned_) {
        // Every plan ends with a stretch that runs to the end of any stream.
        if (length < headerNeed || !plan(data, length) || stretches_.empty() || stretches_.back().end != ~0ull)
            return 0;
        planned_ = true;
    }
    while (length) {
        const Stretch& s = stretches_[current_];
        if (position >= s.end) {
            ++current_;
            continue;
        }
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(length, s.end - position));
        if (s.fed && !digest->update(data, take)) return 0;
        data += take;
        length -= take;
        position += take;
    }
    return 1;
}

int StreamHasher::finish() {
    if (!digest) return 0;
    // An empty stream still has a digest: the digest object wants one update before it finishes.
    if (digest->state() == kdr::auth::DigestInitialized && !digest->update("", 0)) return 0;
    return digest->finish();
}

bool FlatStreamHasher::plan(const uint8_t*, uint32_t) {
    feedUpTo(~0ull);
    return true;
}

// The stream form of the cabinet digest: the signature, bytes 8 to 35, the reserve's data length
// field and data, the body up to the stated cabinet size; what follows (the signature blob) is only
// counted.
bool CabStreamHasher::plan(const uint8_t* h, uint32_t length) {
    const uint32_t cabinetSize = le32(h + kCabSizeField);
    if (cabinetSize < kCabHeaderSize) return false;
    totalSize = cabinetSize;
    feedUpTo(4);
    skipUpTo(8);
    feedUpTo(kCabHeaderSize);
    if (h[kCabFlagsField] & kCabReservePresent) {
        if (length < kCabReserveStart) return false;
        const uint32_t r = le16(h + kCabReserveSizeField);
        const uint64_t reserveEnd = uint64_t(kCabReserveStart) + r;
        skipUpTo(kCabReserveStart);
        if (r != 0) {
            if (cabinetSize < reserveEnd) return false;
            if (r >= 4) {
                const uint32_t l = le16(h + kCabReserveStart);
                feedUpTo(kCabReserveStart + 2);
                if (l != 0) {
                    if (l > r) return false;
                    skipUpTo(kCabReserveStart + 4);
                    feedUpTo(kCabReserveStart + 4 + l);
                    if (kCabReserveStart + 4 + l > reserveEnd) return false;
                }
            }
            skipUpTo(reserveEnd);
        }
    }
    feedUpTo(cabinetSize);
    skipUpTo(~0ull);
    return true;
}

PeStreamHasher::PeStreamHasher(uint32_t peHeaderOffset) : peHeaderOffset_(peHeaderOffset) {
    headerNeed = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(peHeaderOffset) + kPeHeaderBytes, ~0u));
}

// The stream form of the image digest: everything but the checksum, the certificate entry and the
// certificate table it names. Unlike the whole-file digest nothing is checked about the table's
// place, since the rest of the file has not arrived.
bool PeStreamHasher::plan(const uint8_t* h, uint32_t length) {
    const uint64_t e = peHeaderOffset_;
    if (e + kPeHeaderBytes > length) return false;
    const uint8_t* pe = h + e;
    const uint16_t magic = le16(pe + 24);
    uint64_t entry;
    if (magic == kPe32Magic) {
        if (pe[26] < 3 && pe[27] < 5) return false;
        entry = e + kPe32CertificateEntry;
    } else if (magic == kPe32PlusMagic) {
        entry = e + kPe32PlusCertificateEntry;
    } else {
        return false;
    }
    const uint64_t t = le32(h + entry), n = le32(h + entry + 4);
    feedUpTo(e + kPeChecksumField);
    skipUpTo(e + kPeChecksumField + 4);
    feedUpTo(entry);
    skipUpTo(entry + 8);
    if (t && n) {
        feedUpTo(t);
        skipUpTo(t + n);
    }
    feedUpTo(~0ull);
    return true;
}

int PeStreamHasher::finish() {
    if (!digest) return 0;
    if (const uint32_t tail = position % 8) {
        static const uint8_t zeros[8] = {};
        if (!digest->update(zeros, 8 - tail)) return 0;
    }
    return StreamHasher::finish();
}

using namespace streamhash;

StreamHashBuffer::~StreamHashBuffer() { free(buffer); }

namespace {

// One step of the buffer: takes what fits after growing it at most once by the growth step.
uint32_t appendStep(StreamHashBuffer* h, const uint8_t* data, uint32_t length) {
    if (length > h->allocated - h->used) {
        void* grown = realloc(h->buffer, size_t(h->allocated) + h->growth);
        if (!grown) return 0;
        h->buffer = static_cast<uint8_t*>(grown);
        h->allocated += h->growth;
    }
    const uint32_t take = std::min(length, h->allocated - h->used);
    memcpy(h->buffer + h->used, data, take);
    h->used += take;
    return take;
}

// Replaces the hasher by a flat one fed with the buffer.
bool goFlat(StreamHashBuffer* h) {
    h->hasher.reset(new (std::nothrow) FlatStreamHasher);
    if (!h->hasher || !h->hasher->add(h->buffer, h->used)) return false;
    h->state = Streaming;
    return true;
}

// The buffer holds the header the hasher needs: feed it whole; data that is not a valid image or
// cabinet after all is hashed as plain data.
bool feedHeader(StreamHashBuffer* h) {
    if (!h->hasher) return false;
    if (h->hasher->add(h->buffer, h->used)) {
        h->state = Streaming;
        return true;
    }
    return goFlat(h);
}

// Starts the hasher of the kind the buffered bytes show; false when the kind is not known yet.
bool decide(StreamHashBuffer* h, bool* failed) {
    *failed = false;
    uint32_t kind = KindFlat;
    MemoryByteSource view(h->buffer, h->used);
    if (!detectKind(view, false, &kind)) return false;
    if (kind == KindPe) {
        h->hasher.reset(new (std::nothrow)
                            PeStreamHasher(le32(h->buffer + kPeHeaderOffsetField)));
        h->state = HeaderWanted;
    } else if (kind == KindCab) {
        h->hasher.reset(new (std::nothrow) CabStreamHasher);
        h->state = HeaderWanted;
    } else {
        *failed = !goFlat(h);
        return true;
    }
    *failed = !h->hasher;
    return true;
}

}  // namespace

int addToStream(StreamHashBuffer* h, const uint8_t* in, uint32_t left) {
    if (h->state == Finished) return 1;
    uint32_t taken = 0;
    while (h->state == Undecided) {
        if (!left) return 1;
        const uint32_t c = appendStep(h, in, left);
        if (!c) return 0;
        in += c;
        left -= c;
        taken += c;
        // Data that shows no kind within the bound is plain data; the bound also caps the buffer of
        // an "MZ" stream that never shows a PE header, whatever the size of the pieces.
        if ((taken >= KDR_STREAMHASH_MAX_UNDECIDED && left) || h->used >= KDR_STREAMHASH_MAX_UNDECIDED) {
            if (!goFlat(h)) return 0;
            break;
        }
        bool failed;
        if (decide(h, &failed) && failed) return 0;
    }
    if (h->state == HeaderWanted) {
        if (!h->hasher) return 0;
        const uint32_t need = h->hasher->headerNeed;
        while (left && h->used < need) {
            const uint32_t c = appendStep(h, in, std::min(left, need - h->used));
            if (!c) return 0;
            in += c;
            left -= c;
        }
        if (h->used < need) return 1;
        if (!feedHeader(h)) return 0;
    }
    if (h->state == Streaming && left) return h->hasher->add(in, left);
    return 1;
}

int streamDigest(StreamHashBuffer* h, uint8_t** digest, uint32_t* length) {
    if (h->state == Undecided && !goFlat(h)) return 0;
    if (h->state == HeaderWanted) {
        if (!h->hasher || h->used < h->hasher->headerNeed || !feedHeader(h)) return 0;
    }
    if (h->state == Streaming) {
        if (!h->hasher->finish()) return 0;
        h->state = Finished;
    }
    if (h->state != Finished) return 0;
    const uint8_t* result = nullptr;
    uint32_t size = 0;
    if (!h->hasher->digest->result(&result, &size)) return 0;
    uint8_t* copy = static_cast<uint8_t*>(malloc(size));
    if (!copy) return 0;
    memcpy(copy, result, size);
    *digest = copy;
    *length = size;
    return 1;
}

}  // namespace kdr::containers
