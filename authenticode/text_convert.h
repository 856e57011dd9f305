// UTF-8 to UTF-16 for texts found inside certificates.
#pragma once

#include <stdint.h>

namespace kdr::auth {

// Converts `length` bytes of UTF-8 (no terminator added). `out` null: only measures. *units receives
// the UTF-16 length; with `out` given, `capacity` units must suffice. False for malformed UTF-8
// (overlong forms, surrogates, values beyond U+10FFFF, truncated sequences) or a too small `out`.
bool utf8ToUtf16(const uint8_t* text, uint32_t length, wchar_t* out, uint32_t capacity, uint32_t* units);

}  // namespace kdr::auth
