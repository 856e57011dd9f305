// Counting the parts of a path: plain text rules, shared by CStr and the string utilities.
#include "str/text.h"

namespace kdr::str {

int countPathParts(const wchar_t* p, size_t length) {
    size_t i = 0;
    while (i < length && p[i] == L'\\') ++i;
    if (i == length || p[i] == 0) return 0;
    int count = 1;
    for (++i; i < length && p[i] != 0; ++i) {
        if (p[i] != L'\\') continue;
        size_t next = i + 1;
        while (next < length && p[next] == L'.') ++next;
        if (next == length || p[next] == 0) break;
        ++count;
        i = next - 1;  // the loop goes on with the character after the dots
    }
    return count;
}

}  // namespace kdr::str
