#include "kdrbs/codec.h"

#include "codec/base64_core.h"
#include "codec/marked.h"

#include <string.h>

#include <memory>
#include <new>

namespace kdr::codec {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kSkip = 0xFF;
// Set in every decode-table entry of a byte that is not in the alphabet (including '=' and 0x00), so a
// single test tells whether a group of four needs the careful path.
constexpr uint32_t kNotAlphabet = 0x01000000;

struct EncodeTable {
    uint16_t pair[4096];  // 12 bits -> two characters, first one in the low byte
    constexpr EncodeTable() : pair{} {
        for (int v = 0; v < 4096; ++v)
            pair[v] = static_cast<uint16_t>(static_cast<uint8_t>(kAlphabet[v >> 6]) |
                                            static_cast<uint8_t>(kAlphabet[v & 63]) << 8);
    }
};

struct DecodeTables {
    uint8_t value[256];
    uint32_t shifted[4][256];  // the value already moved to its place in the 24-bit group
    constexpr DecodeTables() : value{}, shifted{} {
        for (int c = 0; c < 256; ++c) value[c] = kSkip;
        for (int v = 0; v < 64; ++v) value[static_cast<uint8_t>(kAlphabet[v])] = static_cast<uint8_t>(v);
        for (int c = 0; c < 256; ++c)
            for (int k = 0; k < 4; ++k)
                shifted[k][c] = value[c] == kSkip ? kNotAlphabet : uint32_t(value[c]) << (18 - 6 * k);
    }
};

constexpr EncodeTable kEncode;
constexpr DecodeTables kDecode;

inline void put3(uint8_t* out, uint32_t group) {
    out[0] = static_cast<uint8_t>(group >> 16);
    out[1] = static_cast<uint8_t>(group >> 8);
    out[2] = static_cast<uint8_t>(group);
}

}  // namespace

uint64_t base64TextLength(uint64_t length) { return (length + 2) / 3 * 4; }

void base64EncodeInto(const uint8_t* data, size_t length, char* text) {
    const uint8_t* end = data + length - length % 3;
    for (; data != end; data += 3, text += 4) {
        uint32_t v = uint32_t(data[0]) << 16 | uint32_t(data[1]) << 8 | data[2];
        uint32_t four = kEncode.pair[v >> 12] | uint32_t(kEncode.pair[v & 0xFFF]) << 16;
        memcpy(text, &four, 4);
    }
    switch (length % 3) {
    case 1:
        text[0] = kAlphabet[data[0] >> 2];
        text[1] = kAlphabet[(data[0] & 3) << 4];
        text[2] = text[3] = '=';
        text += 4;
        break;
    case 2:
        text[0] = kAlphabet[data[0] >> 2];
        text[1] = kAlphabet[(data[0] & 3) << 4 | data[1] >> 4];
        text[2] = kAlphabet[(data[1] & 15) << 2];
        text[3] = '=';
        text += 4;
        break;
    }
    *text = '\0';
}

uint64_t base64DecodedBound(size_t textLength) { return uint64_t(textLength) / 4 * 3 + 2; }

Base64Decoded base64DecodeInto(const char* text, size_t textLength, uint8_t* out) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* end = p + textLength;
    uint8_t* o = out;
    uint32_t acc = 0;
    int pending = 0;
    bool padded = false;
    for (;;) {
        // Whole groups of four alphabet characters, the common case.
        while (pending == 0 && end - p >= 4) {
            uint32_t g = kDecode.shifted[0][p[0]] | kDecode.shifted[1][p[1]] | kDecode.shifted[2][p[2]] |
                         kDecode.shifted[3][p[3]];
            if (g & kNotAlphabet) break;
            put3(o, g);
            o += 3;
            p += 4;
        }
        if (p == end) break;
        uint8_t c = *p++;
        if (c == 0) break;
        if (c == '=') {
            padded = true;
            break;
        }
        uint8_t v = kDecode.value[c];
        if (v == kSkip) continue;
        acc = acc << 6 | v;
        if (++pending == 4) {
            put3(o, acc);
            o += 3;
            pending = 0;
            acc = 0;
        }
    }
    bool complete = pending == 0;
    if (padded && pending == 2) {
        *o++ = static_cast<uint8_t>(acc >> 4);
        complete = true;
    } else if (padded && pending == 3) {
        *o++ = static_cast<uint8_t>(acc >> 10);
        *o++ = static_cast<uint8_t>(acc >> 2);
        complete = true;
    }
    return {static_cast<size_t>(o - out), complete};
}

}  // namespace kdr::codec

using namespace kdr::codec;

extern "C" uint32_t KDR_CALL base64Encode(const void* data, uint32_t length, char* text, uint32_t* capacity) {
    if (!data || length == 0 || !text || !capacity || *capacity == 0) return KDR_CODEC_INVALID;
    uint64_t needed = base64TextLength(length);
    // The text length is reported in 32 bits; a longer text could not be held by any buffer anyway.
    if (needed > 0xFFFFFFFEu) return KDR_CODEC_NO_MEMORY;
    uint32_t available = *capacity;
    *capacity = static_cast<uint32_t>(needed);
    if (needed >= available) return KDR_CODEC_BUFFER_SMALL;
    // The length is known before encoding, so the text goes straight into a buffer that is known to fit.
    base64EncodeInto(static_cast<const uint8_t*>(data), length, text);
    return KDR_CODEC_OK;
}

extern "C" uint32_t KDR_CALL base64Decode(const char* text, void* data, uint32_t* capacity, uint32_t length) {
    if (!text || !capacity) return KDR_CODEC_INVALID;
    // With a length the walk itself stops at a terminator, so nothing past it is read.
    size_t textLength = length ? length : strlen(text);
    uint32_t available = data ? *capacity : 0;
    Base64Decoded r;
    if (base64DecodedBound(textLength) <= available) {
        r = base64DecodeInto(text, textLength, static_cast<uint8_t*>(data));
    } else {
        std::unique_ptr<uint8_t[]> temp(new (std::nothrow) uint8_t[base64DecodedBound(textLength)]);
        if (!temp) return KDR_CODEC_NO_MEMORY;
        r = base64DecodeInto(text, textLength, temp.get());
        if (r.bytes <= available && r.bytes) memcpy(data, temp.get(), r.bytes);
    }
    *capacity = static_cast<uint32_t>(r.bytes);
    if (r.bytes > available) return KDR_CODEC_BUFFER_SMALL;
    return r.complete ? KDR_CODEC_OK : KDR_CODEC_INVALID;
}
