// base64: hostile text decodes within its bound and re-encodes to what decodes the same; any bytes
// survive an encode and a decode unchanged.
#include "codec/base64_core.h"
#include "kdrbs/codec.h"
#include "testing/fuzz/fuzz_input.h"

using kdrfuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t mode = in.byte();
    std::vector<uint8_t> body = in.rest();
    if (body.size() > 1 << 20) return 0;

    // The text exactly as long as told (mode bit 0: the call gets the length, else the terminator ends it).
    auto text = kdrfuzz::exactCopy(body);
    const uint32_t length = (mode & 1) ? static_cast<uint32_t>(body.size()) : 0;
    const uint64_t bound = kdr::codec::base64DecodedBound(body.size());
    std::vector<uint8_t> out(bound + 1, 0xA5);
    uint32_t capacity = static_cast<uint32_t>(bound);
    uint32_t rc = base64Decode(reinterpret_cast<const char*>(text.get()), out.data(), &capacity, length);
    KDRFUZZ_CHECK(rc == 0 || rc == KDR_CODEC_INVALID);
    KDRFUZZ_CHECK(capacity <= bound);
    KDRFUZZ_CHECK(out[bound] == 0xA5);
    if (rc == 0 && capacity) {
        // What decoded once encodes to text that decodes to the same bytes.
        uint32_t textCapacity = static_cast<uint32_t>(kdr::codec::base64TextLength(capacity) + 1);
        std::vector<char> again(textCapacity);
        KDRFUZZ_CHECK(base64Encode(out.data(), capacity, again.data(), &textCapacity) == 0);
        std::vector<uint8_t> back(capacity);
        uint32_t backCapacity = capacity;
        KDRFUZZ_CHECK(base64Decode(again.data(), back.data(), &backCapacity, 0) == 0);
        KDRFUZZ_CHECK(backCapacity == capacity && memcmp(back.data(), out.data(), capacity) == 0);
    }

    // A buffer one byte short is left untouched and told the size.
    if (rc == 0 && capacity >= 2) {
        std::vector<uint8_t> small(capacity - 1 + 1, 0x5A);
        uint32_t smallCapacity = capacity - 1;
        KDRFUZZ_CHECK(base64Decode(reinterpret_cast<const char*>(text.get()), small.data(), &smallCapacity, length) ==
                      KDR_CODEC_BUFFER_SMALL);
        for (uint8_t b : small) KDRFUZZ_CHECK(b == 0x5A);
    }

    // The body as data: encode, decode, compare.
    if (!body.empty()) {
        uint32_t textCapacity = static_cast<uint32_t>(kdr::codec::base64TextLength(body.size()) + 1);
        std::vector<char> encoded(textCapacity);
        KDRFUZZ_CHECK(base64Encode(body.data(), static_cast<uint32_t>(body.size()), encoded.data(), &textCapacity) == 0);
        KDRFUZZ_CHECK(textCapacity == kdr::codec::base64TextLength(body.size()));
        std::vector<uint8_t> decoded(body.size());
        uint32_t decodedCapacity = static_cast<uint32_t>(body.size());
        KDRFUZZ_CHECK(base64Decode(encoded.data(), decoded.data(), &decodedCapacity, 0) == 0);
        KDRFUZZ_CHECK(decodedCapacity == body.size() && decoded == body);
    }
    return 0;
}
