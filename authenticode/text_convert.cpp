/*
 * Decodes one code point at a time, checks it, then emits one or two UTF-16 units through one
 * counting helper, so measuring and writing agree on the length.
 */
#include "authenticode/text_convert.h"

namespace kdr::auth {

bool utf8ToUtf16(const uint8_t* text, uint32_t length, wchar_t* out, uint32_t capacity, uint32_t* units) {
    if (!units || (!text && length)) return false;
    uint32_t n = 0;
    // On failure *units stays untouched, though `out` may already hold a prefix.
    auto put = [&](uint32_t unit) {
        if (out) {
            if (n >= capacity) return false;
            out[n] = static_cast<wchar_t>(unit);
        }
        ++n;
        return true;
    };
    uint32_t i = 0;
    while (i < length) {
        uint8_t b = text[i];
        uint32_t cp, extra;
        if (b < 0x80) {
            cp = b, extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F, extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F, extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07, extra = 3;
        } else {
            return false;
        }
        // i < length holds here, so the subtraction cannot wrap and the continuation reads stay
        // inside the text.
        if (length - i - 1 < extra) return false;
        for (uint32_t k = 1; k <= extra; ++k) {
            uint8_t c = text[i + k];
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Indexed by continuation byte count: C0 80 gives 0, below 0x80, so it is refused.
        static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, giving the pair D83D DE00.
            cp -= 0x10000;
            if (!put(0xD800 + (cp >> 10)) || !put(0xDC00 + (cp & 0x3FF))) return false;
        } else if (!put(cp)) {
            return false;
        }
    }
    *units = n;
    return true;
}

}  // namespace kdr::auth
