// regFixRegistryString: string data as the registry hands it back may lack its terminator, carry
// several, or hold NULs inside; the repair leaves text that the C string functions read whole.
#include "kdrbs/secure.h"

#include "frame/win.h"

#include <string.h>

namespace {

// Removes the NULs among the first n characters (for a list, only those that follow another NUL) and
// returns what is left.
uint32_t squeeze(wchar_t* text, uint32_t n, bool keepSeparators) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const wchar_t c = text[i];
        if (c == 0 && (!keepSeparators || out == 0 || text[out - 1] == 0)) continue;
        text[out++] = c;
    }
    if (keepSeparators && out > 0 && text[out - 1] == 0) --out;
    return out;
}

}  // namespace

extern "C" uint32_t KDR_CALL regFixRegistryString(wchar_t* buffer, uint32_t type, uint32_t size, uint32_t capacity) {
    if (!buffer || capacity == 0) return 0;
    uint32_t n = size / 2 < capacity ? size / 2 : capacity;
    while (n > 0 && buffer[n - 1] == 0) --n;
    uint32_t lead = 0;
    while (lead < n && buffer[lead] == 0) ++lead;
    if (lead) {
        memmove(buffer, buffer + lead, (n - lead) * sizeof(wchar_t));
        n -= lead;
    }
    if (type == REG_MULTI_SZ) {
        if (capacity == 1) {
            buffer[0] = 0;
            return 1;
        }
        if (n >= capacity - 1) n = capacity - 2;
        n = squeeze(buffer, n, true);
        buffer[n] = 0;
        buffer[n + 1] = 0;
        return n + 2;
    }
    if (n >= capacity) n = capacity - 1;
    n = squeeze(buffer, n, false);
    buffer[n] = 0;
    return n + 1;
}
