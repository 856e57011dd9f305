// The stream hashers on hostile data fed in pieces of random sizes: the bytes digested do not depend
// on the pieces, and for PE images and cabinets whose whole-file digest succeeds (and for any other
// data) they are the bytes of the whole-file hashContent.
#include <string.h>

#include "containers/byte_order.h"
#include "containers/container_classes.h"
#include "containers/fuzz/native_stubs.h"
#include "containers/stream_hasher.h"
#include "testing/fuzz/fuzz_input.h"

using namespace kdr::containers;

namespace {

struct Streamed {
    int ok = 0;
    std::vector<uint8_t> fed;
};

// Feeds data in pieces: sizes from a xorshift generator seeded by seed, 0 for one piece.
Streamed stream(const std::vector<uint8_t>& data, uint32_t seed) {
    StreamHashBuffer h;
    Streamed out;
    size_t at = 0;
    uint32_t x = seed | 1;
    while (at < data.size()) {
        size_t n = data.size() - at;
        if (seed) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Mostly small pieces, now and then a large one.
            const uint32_t limit = (x & 0x700) == 0x700 ? 70000 : (x & 0x80) ? 1100 : 9;
            n = std::min<size_t>(n, 1 + (x >> 12) % limit);
        }
        // A copy of exactly the piece, so that a read past it shows.
        auto piece = kdrfuzz::exactCopy(std::vector<uint8_t>(data.begin() + at, data.begin() + at + n));
        if (!addToStream(&h, piece.get(), static_cast<uint32_t>(n))) return out;
        at += n;
    }
    uint8_t* digest = nullptr;
    uint32_t length = 0;
    out.ok = streamDigest(&h, &digest, &length);
    if (out.ok) {
        out.fed = static_cast<kdrfuzz::RecordingDigest&>(*h.hasher->digest).fed;
        KDRFUZZ_CHECK(length == out.fed.size() && (!length || memcmp(digest, out.fed.data(), length) == 0));
    }
    free(digest);
    return out;
}

// Whether the whole-file digest and the stream form are meant to agree on this file (the stream form
// checks less, and leaves out a few shapes the whole-file digest takes).
bool formsAgree(uint32_t kind, const std::vector<uint8_t>& f) {
    if (kind == KindPe) {
        const uint32_t e = le32(&f[kPeHeaderOffsetField]);
        // An old linker's PE32 image has no certificate table for the stream form: plain data.
        return !(le16(&f[e + 24]) == kPe32Magic && f[e + 26] < 3 && f[e + 27] < 5);
    }
    if (kind == KindCab) {
        if (f.size() < 44) return false;  // the stream form wants 44 bytes of header
        // Reserve data of more than R - 4 bytes runs past the reserve: the stream form refuses it.
        if ((f[kCabFlagsField] & kCabReservePresent) && le16(&f[kCabReserveSizeField]) >= 4 &&
            uint32_t(le16(&f[kCabReserveStart])) + 4 > le16(&f[kCabReserveSizeField]))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Below the undecided bound, so the stream form always sees what the whole-file detection sees.
    if (size > 60000) return 0;
    kdrfuzz::Input in(data, size);
    const uint32_t seed = in.u32();
    std::vector<uint8_t> file = in.rest();

    const Streamed whole = stream(file, 0), pieces = stream(file, seed);
    KDRFUZZ_CHECK(whole.ok == pieces.ok);
    KDRFUZZ_CHECK(whole.fed == pieces.fed);

    auto copy = kdrfuzz::exactCopy(file);
    MemoryByteSource source(copy.get(), file.size());
    uint32_t kind = KindFlat;
    KDRFUZZ_CHECK(detectKind(source, true, &kind));
    std::unique_ptr<SignedContainer> c(createContainer(kind));
    c->input = &source;
    c->fileSize = static_cast<uint32_t>(file.size());
    c->state = ContextReady;
    c->digestObject = kdr::auth::createDigest(kdr::auth::DigestSha1);
    // Without its compound reader an installer database is hashed whole, as the stream form does.
    if (!c->hashContent() || !formsAgree(kind, file)) return 0;
    KDRFUZZ_CHECK(pieces.ok);
    KDRFUZZ_CHECK(pieces.fed == static_cast<kdrfuzz::RecordingDigest&>(*c->digestObject).fed);
    return 0;
}
