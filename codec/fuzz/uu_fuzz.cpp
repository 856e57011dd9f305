// uuencode: hostile lines decode into exactly the size the counting pass announced, never more; any
// bytes survive an encode and a decode unchanged.
#include "kdrbs/codec.h"
#include "testing/fuzz/fuzz_input.h"

#include <algorithm>

using kdrfuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    Input in(data, size);
    const uint8_t mode = in.byte();
    if (mode & 1) {
        // The input as bytes to encode.
        std::vector<uint8_t> body = in.rest();
        uint32_t capacity = 0;
        KDRFUZZ_CHECK(uuEncode(body.data(), static_cast<uint32_t>(body.size()), nullptr, &capacity) ==
                      KDR_CODEC_BUFFER_SMALL);
        std::vector<wchar_t> text(capacity + 1);
        uint32_t textCapacity = capacity + 1;
        KDRFUZZ_CHECK(uuEncode(body.data(), static_cast<uint32_t>(body.size()), text.data(), &textCapacity) == 0);
        KDRFUZZ_CHECK(text[capacity] == 0);
        std::vector<uint8_t> back(body.size() + 1);
        uint32_t backCapacity = static_cast<uint32_t>(back.size());
        KDRFUZZ_CHECK(uuDecode(text.data(), back.data(), &backCapacity) == 0);
        KDRFUZZ_CHECK(backCapacity == body.size() && std::equal(body.begin(), body.end(), back.begin()));
        return 0;
    }
    // The input as hostile text: sized first, then decoded into exactly that size.
    auto text = in.wideUntilZero();
    uint32_t needed = 0;
    uint32_t rc = uuDecode(text.get(), nullptr, &needed);
    KDRFUZZ_CHECK(rc == 0 || rc == KDR_CODEC_INVALID || rc == KDR_CODEC_BUFFER_SMALL);
    std::unique_ptr<uint8_t[]> out(new uint8_t[needed ? needed : 1]);
    uint32_t capacity = needed;
    uint32_t second = uuDecode(text.get(), out.get(), &capacity);
    KDRFUZZ_CHECK(capacity == needed);
    KDRFUZZ_CHECK(second == 0 || second == KDR_CODEC_INVALID);
    if (needed) {
        uint32_t shortCapacity = needed - 1;
        KDRFUZZ_CHECK(uuDecode(text.get(), out.get(), &shortCapacity) == KDR_CODEC_BUFFER_SMALL);
    }
    return 0;
}
