#include "codec/marked.h"

#include "codec/base64_core.h"
#include "kdrbs/codec.h"

#include <string.h>

#include <memory>
#include <new>

using namespace kdr::codec;

// Base64 text is plain ASCII, so converting it between narrow and wide characters is a plain widening or
// narrowing; a character outside ASCII becomes '?', which the decoder skips like any non-alphabet byte.

uint32_t base64EncodeWideMarked(wchar_t* out, const wchar_t* text) {
    if (!out) return KDR_CODEC_INVALID;
    out[0] = L'\0';
    if (!text || !*text) return KDR_CODEC_OK;
    size_t bytes = wcslen(text) * sizeof(wchar_t);
    uint64_t chars = base64TextLength(bytes);
    std::unique_ptr<char[]> narrow(new (std::nothrow) char[chars + 1]);
    if (!narrow) return KDR_CODEC_NO_MEMORY;
    base64EncodeInto(reinterpret_cast<const uint8_t*>(text), bytes, narrow.get());
    out[0] = L'b';
    out[1] = L'?';
    for (uint64_t i = 0; i <= chars; ++i) out[2 + i] = static_cast<unsigned char>(narrow[i]);
    return KDR_CODEC_OK;
}

uint32_t base64DecodeWideMarked(uint32_t capacity, const wchar_t* text, wchar_t* out) {
    if (!out || capacity == 0) return KDR_CODEC_INVALID;
    if (!text || !*text) {
        out[0] = L'\0';
        return KDR_CODEC_OK;
    }
    if (!(text[0] == L'b' || text[0] == L'B') || text[1] != L'?') {
        // Unmarked text is stored as it is, but only when it fits: the caller gave a capacity.
        size_t length = wcslen(text);
        if (length >= capacity) {
            out[0] = L'\0';
            return KDR_CODEC_BUFFER_SMALL;
        }
        memcpy(out, text, (length + 1) * sizeof(wchar_t));
        return KDR_CODEC_OK;
    }
    const wchar_t* body = text + 2;
    size_t length = wcslen(body);
    // The decoding buffer holds the capacity, or less when the text cannot decode to that much.
    uint64_t room = base64DecodedBound(length) / sizeof(wchar_t) + 2;
    uint32_t chars = room < capacity ? static_cast<uint32_t>(room) : capacity;
    std::unique_ptr<char[]> narrow(new (std::nothrow) char[length + 1]);
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[chars]());
    if (!narrow || !wide) return KDR_CODEC_NO_MEMORY;
    for (size_t i = 0; i <= length; ++i) narrow[i] = body[i] < 0x80 ? static_cast<char>(body[i]) : '?';
    uint64_t bytes64 = uint64_t(chars) * sizeof(wchar_t);
    uint32_t bytes = bytes64 > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(bytes64);
    uint32_t rc = base64Decode(narrow.get(), wide.get(), &bytes, 0);
    if (rc == KDR_CODEC_NO_MEMORY) return rc;
    if (rc != KDR_CODEC_BUFFER_SMALL) chars = static_cast<uint32_t>(wcsnlen(wide.get(), chars));
    if (rc == KDR_CODEC_BUFFER_SMALL || chars >= capacity) {
        out[0] = L'\0';
        return KDR_CODEC_BUFFER_SMALL;
    }
    memcpy(out, wide.get(), chars * sizeof(wchar_t));
    out[chars] = L'\0';
    return rc;
}
