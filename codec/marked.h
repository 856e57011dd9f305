// Wide strings stored as marked base64 text: "b?" followed by the base64 form of the string's UTF-16LE
// bytes. Used inside the library (secure storage), not exported.
#pragma once

#include <stdint.h>
#include <wchar.h>

// The characters base64EncodeWideMarked needs for a string of `length` characters, terminator included.
inline uint64_t markedTextCapacity(uint64_t length) { return 2 + 4 * ((2 * length + 2) / 3) + 1; }

// Writes the marked text of `text` (null or empty: an empty output) into `out`, which must hold
// markedTextCapacity(wcslen(text)) characters. 0, 8, or 87 for no output buffer.
uint32_t base64EncodeWideMarked(wchar_t* out, const wchar_t* text);

// Decodes marked text into `out` (capacity characters, terminator included). Text without the "b?"
// prefix (in either case) is copied as it is. Returns 0, 8, 87, the base64Decode result, or 122 when the
// result does not fit (the output is then empty).
uint32_t base64DecodeWideMarked(uint32_t capacity, const wchar_t* text, wchar_t* out);
