// The base64 engine behind the exported converters, on buffers the caller has sized.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kdr::codec {

// Characters of the base64 text of `length` bytes, without the terminator.
uint64_t base64TextLength(uint64_t length);

// Writes base64TextLength(length) characters and a terminator.
void base64EncodeInto(const uint8_t* data, size_t length, char* text);

// The most bytes that textLength characters can decode to.
uint64_t base64DecodedBound(size_t textLength);

struct Base64Decoded {
    size_t bytes = 0;
    bool complete = false;  // false: a final group was left incomplete and dropped
};

// Decodes up to textLength characters, stopping at 0x00 or '='; `out` holds base64DecodedBound bytes.
Base64Decoded base64DecodeInto(const char* text, size_t textLength, uint8_t* out);

}  // namespace kdr::codec
