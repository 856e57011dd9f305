// Marked base64 text of wide strings: hostile text never overruns the caller's capacity and a result
// of 0 is terminated inside it; any string survives an encode and a decode unchanged.
#include "codec/marked.h"
#include "kdrbs/codec.h"
#include "testing/fuzz/fuzz_input.h"

using kdrfuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 18) return 0;
    Input in(data, size);
    const uint32_t capacity = in.byte() | (uint32_t(in.byte()) << 8);
    auto text = in.wideUntilZero();

    std::unique_ptr<wchar_t[]> out(new wchar_t[capacity ? capacity : 1]);
    uint32_t rc = base64DecodeWideMarked(capacity, text.get(), capacity ? out.get() : nullptr);
    if (rc == 0) {
        KDRFUZZ_CHECK(capacity > 0);
        KDRFUZZ_CHECK(wcsnlen(out.get(), capacity) < capacity);
    }

    // The same units as a string to store.
    const size_t length = wcslen(text.get());
    std::unique_ptr<wchar_t[]> marked(new wchar_t[markedTextCapacity(length)]);
    KDRFUZZ_CHECK(base64EncodeWideMarked(marked.get(), text.get()) == 0);
    std::unique_ptr<wchar_t[]> back(new wchar_t[length + 1]);
    KDRFUZZ_CHECK(base64DecodeWideMarked(static_cast<uint32_t>(length + 1), marked.get(), back.get()) == 0);
    KDRFUZZ_CHECK(wcscmp(back.get(), text.get()) == 0);
    return 0;
}
