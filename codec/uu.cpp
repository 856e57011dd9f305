#include "kdrbs/codec.h"

#include <string.h>

#include <memory>
#include <new>

namespace {

constexpr uint32_t kLineBytes = 45;

// 0 is written as '`' rather than ' ', so no line carries trailing blanks that mailers strip.
inline wchar_t uuChar(uint32_t v) { return v ? static_cast<wchar_t>(0x20 + v) : L'`'; }

inline uint32_t uuValue(wchar_t c) { return (static_cast<uint32_t>(c) - 0x20) & 0x3F; }

uint64_t uuTextLength(uint64_t length) {
    uint64_t full = length / kLineBytes, rest = length % kLineBytes;
    uint64_t chars = full * (1 + kLineBytes / 3 * 4 + 2);
    if (rest) chars += 1 + (rest + 2) / 3 * 4 + 2;
    return chars;
}

// Writes the lines and the terminator; the text holds uuTextLength(length) + 1 characters.
void uuEncodeInto(const uint8_t* data, uint32_t length, wchar_t* text) {
    while (length) {
        uint32_t n = length < kLineBytes ? length : kLineBytes;
        *text++ = uuChar(n);
        for (uint32_t i = 0; i < n; i += 3) {
            // The last group of the input is completed with zero bytes.
            uint8_t g[3] = {data[i], i + 1 < n ? data[i + 1] : uint8_t(0), i + 2 < n ? data[i + 2] : uint8_t(0)};
            *text++ = uuChar(g[0] >> 2);
            *text++ = uuChar((g[0] & 3) << 4 | g[1] >> 4);
            *text++ = uuChar((g[1] & 15) << 2 | g[2] >> 6);
            *text++ = uuChar(g[2] & 63);
        }
        *text++ = L'\r';
        *text++ = L'\n';
        data += n;
        length -= n;
    }
    *text = L'\0';
}

struct UuDecoded {
    size_t bytes = 0;
    uint32_t rc = KDR_CODEC_OK;
};

// Decodes into `out` (or only counts with out null). Stops at the terminator wherever it appears, so
// nothing past it is read; a text that ends inside a line's groups is malformed.
UuDecoded uuDecodeInto(const wchar_t* p, uint8_t* out) {
    UuDecoded r;
    while (*p) {
        uint32_t n = uuValue(*p++);
        if (n == 0) {
            r.rc = KDR_CODEC_INVALID;
            return r;
        }
        while (n) {
            uint32_t v[4];
            for (int k = 0; k < 4; ++k) {
                if (!*p) {
                    r.rc = KDR_CODEC_INVALID;
                    return r;
                }
                v[k] = uuValue(*p++);
            }
            uint8_t g[3] = {static_cast<uint8_t>(v[0] << 2 | v[1] >> 4), static_cast<uint8_t>(v[1] << 4 | v[2] >> 2),
                            static_cast<uint8_t>(v[2] << 6 | v[3])};
            uint32_t take = n < 3 ? n : 3;
            if (out) memcpy(out + r.bytes, g, take);
            r.bytes += take;
            n -= take;
        }
        // The line end the encoder writes.
        for (int k = 0; k < 2 && *p; ++k) ++p;
    }
    return r;
}

}  // namespace

extern "C" uint32_t KDR_CALL uuEncode(const void* data, uint32_t length, wchar_t* text, uint32_t* capacity) {
    if ((!data && length) || !capacity) return KDR_CODEC_INVALID;
    uint64_t needed = uuTextLength(length);
    if (needed > 0xFFFFFFFEu) return KDR_CODEC_NO_MEMORY;
    uint32_t available = text ? *capacity : 0;
    *capacity = static_cast<uint32_t>(needed);
    if (needed >= available) return KDR_CODEC_BUFFER_SMALL;
    uuEncodeInto(static_cast<const uint8_t*>(data), length, text);
    return KDR_CODEC_OK;
}

extern "C" uint32_t KDR_CALL uuDecode(const wchar_t* text, void* data, uint32_t* capacity) {
    if (!text || !capacity) return KDR_CODEC_INVALID;
    // A counting pass first, so the caller's buffer is written only when the whole result fits.
    UuDecoded count = uuDecodeInto(text, nullptr);
    uint32_t available = data ? *capacity : 0;
    *capacity = static_cast<uint32_t>(count.bytes);
    if (count.bytes > available) return KDR_CODEC_BUFFER_SMALL;
    if (count.bytes) uuDecodeInto(text, static_cast<uint8_t*>(data));
    return count.rc;
}
