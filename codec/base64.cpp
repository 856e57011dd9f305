#include "kdrbs/codec.h"

#include "codec/base64_core.h"
#include "codec/marked.h"

#include <string.h>
#include <tmmintrin.h>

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


// SSSE3 paths for the bulk of the data, 12 bytes <-> 16 characters per step (the well-known pshufb
// formulation); chosen at run time, since the library's baseline is plain i686.
bool hasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// Encodes while at least 16 input bytes are readable; returns the bytes consumed (a multiple of 12).
__attribute__((target("ssse3"))) size_t encodeBlocks(const uint8_t* data, size_t length, char* text) {
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m128i shiftLut = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    size_t done = 0;
    for (; length - done >= 16; done += 12, text += 16) {
        __m128i in = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + done)), spread);
        __m128i t0 = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        __m128i t1 = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        __m128i index = _mm_or_si128(t0, t1);
        __m128i select = _mm_subs_epu8(index, _mm_set1_epi8(51));
        __m128i below26 = _mm_cmpgt_epi8(_mm_set1_epi8(26), index);
        select = _mm_or_si128(select, _mm_and_si128(below26, _mm_set1_epi8(13)));
        __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(shiftLut, select), index);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text), chars);
    }
    return done;
}

// Decodes groups of 16 alphabet characters while at least 16 characters remain, storing exactly the 12
// bytes each gives: the output may be the caller's buffer, whose bytes past the result stay as they
// were. Stops at the first block holding anything else ('=', 0x00, line breaks...); returns the
// characters consumed (a multiple of 16).
__attribute__((target("ssse3"))) size_t decodeBlocks(const uint8_t* text, size_t length, uint8_t* out) {
    const __m128i lutLo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                        0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i lutHi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                        0x10, 0x10, 0x10, 0x10);
    const __m128i lutRoll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i nibble = _mm_set1_epi8(0x2F);
    const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    size_t done = 0;
    for (; length - done >= 16; done += 16, out += 12) {
        __m128i str = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + done));
        __m128i hiNibbles = _mm_and_si128(_mm_srli_epi32(str, 4), nibble);
        __m128i lo = _mm_shuffle_epi8(lutLo, _mm_and_si128(str, nibble));
        __m128i hi = _mm_shuffle_epi8(lutHi, hiNibbles);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(lo, hi), _mm_setzero_si128())) != 0xFFFF) break;
        __m128i roll = _mm_shuffle_epi8(lutRoll, _mm_add_epi8(_mm_cmpeq_epi8(str, nibble), hiNibbles));
        __m128i values = _mm_add_epi8(str, roll);
        __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
        __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        __m128i bytes = _mm_shuffle_epi8(groups, pack);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        memcpy(out + 8, &last, 4);
    }
    return done;
}

// The characters before a terminator inside `length`, 16 at a time while that many remain: an aligned
// load stays inside the length and inside the 16-byte block of the bytes it tests, so it cannot touch a
// page the text does not reach.
__attribute__((target("ssse3"))) size_t boundedLengthBlocks(const char* text, size_t length) {
    size_t i = 0;
    for (; i < length && (reinterpret_cast<uintptr_t>(text + i) & 15) != 0; ++i)
        if (!text[i]) return i;
    for (; length - i >= 16; i += 16) {
        __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(text + i));
        int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128()));
        if (zeros) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(zeros)));
    }
    for (; i < length; ++i)
        if (!text[i]) return i;
    return length;
}

size_t boundedLength(const char* text, size_t length) {
    return hasSsse3() ? boundedLengthBlocks(text, length) : strnlen(text, length);
}

}  // namespace

uint64_t base64TextLength(uint64_t length) { return (length + 2) / 3 * 4; }

void base64EncodeInto(const uint8_t* data, size_t length, char* text) {
    if (hasSsse3()) {
        size_t done = encodeBlocks(data, length, text);
        data += done;
        text += done / 3 * 4;
        length -= done;
    }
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
    const bool simd = hasSsse3();
    for (;;) {
        if (simd && pending == 0) {
            size_t done = decodeBlocks(p, static_cast<size_t>(end - p), o);
            p += done;
            o += done / 4 * 3;
        }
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
    // A terminator inside the given length ends the text there: the group and block steps read ahead
    // of the character they test, so the end must be known before they start.
    size_t textLength = length ? boundedLength(text, length) : strlen(text);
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
