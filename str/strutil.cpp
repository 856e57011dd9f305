// Memory searches, character replacement, path parts and display names.
#include "kdrbs/strutil.h"

#include "str/text.h"

#include <string.h>
#include <wchar.h>

namespace {

uint32_t load32(const unsigned char* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Compares n bytes four at a time, then the last one to three singly.
bool sameBytes(const unsigned char* a, const unsigned char* b, size_t n) {
    size_t i = 0;
    for (; n - i >= 4; i += 4)
        if (load32(a + i) != load32(b + i)) return false;
    for (; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

extern "C" unsigned char* KDR_CALL strFindMemoryBytes(const unsigned char* block, int32_t length, unsigned char value,
                                                      int32_t count) {
    if (!block || length <= 0) return nullptr;
    const unsigned char* end = block + length;
    const unsigned char* p = block;
    const size_t run = count > 1 ? static_cast<size_t>(count) : 1;
    while (p < end) {
        auto* occ = static_cast<const unsigned char*>(memchr(p, value, static_cast<size_t>(end - p)));
        if (!occ) return nullptr;
        // The run must lie wholly inside the block; later occurrences have even less room.
        if (static_cast<size_t>(end - occ) < run) return nullptr;
        size_t i = 1;
        while (i < run && occ[i] == value) ++i;
        if (i == run) return const_cast<unsigned char*>(occ);
        // No run can start before the differing byte.
        p = occ + i + 1;
    }
    return nullptr;
}

extern "C" unsigned char* KDR_CALL strFindMemoryBuffer(const unsigned char* block, uint32_t blockLength,
                                                       const unsigned char* needle, uint32_t needleLength) {
    if (!block || !needle || needleLength > blockLength) return nullptr;
    if (needleLength == 0) return const_cast<unsigned char*>(block);
    const unsigned char first = needle[0];
    const size_t rest = needleLength - 1;
    const unsigned char* p = block;
    const unsigned char* lastStart = block + (blockLength - needleLength);  // candidates end here, inclusive
    while (p <= lastStart) {
        auto* occ = static_cast<const unsigned char*>(memchr(p, first, static_cast<size_t>(lastStart - p) + 1));
        if (!occ) return nullptr;
        if (sameBytes(occ + 1, needle + 1, rest)) return const_cast<unsigned char*>(occ);
        p = occ + 1;
    }
    return nullptr;
}

extern "C" void KDR_CALL strReplaceCharacterS(std::wstring& text, wchar_t from, wchar_t to) {
    if (from == to || text.empty()) return;
    wchar_t* p = text.data();
    wchar_t* end = p + text.size();
    // A character search stops at an embedded NUL (or finds it, when NUL is to be replaced); the
    // string's own terminator is never overwritten.
    while ((p = wcschr(p, from)) != nullptr && p < end) *p++ = to;
}

extern "C" void KDR_CALL strReplaceCharacter(wchar_t* text, wchar_t from, wchar_t to) {
    // Replacing NUL would unterminate the string and run past it.
    if (!text || from == to || from == 0) return;
    for (wchar_t* p = text; (p = wcschr(p, from)) != nullptr;) *p++ = to;
}

extern "C" void KDR_CALL strReplaceCharacterAS(std::string& text, char from, char to) {
    if (from == to) return;
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + 1)) text[p] = to;
}

extern "C" void KDR_CALL strReplaceCharacterA(char* text, char from, char to) {
    if (!text || from == to || from == 0) return;
    for (char* p = text; (p = strchr(p, from)) != nullptr;) *p++ = to;
}

extern "C" int32_t KDR_CALL strCountPathParts(const std::wstring& path) {
    return kdr::str::countPathParts(path.data(), path.size());
}

extern "C" const wchar_t* KDR_CALL strGetDisplayFileName(const wchar_t* name, wchar_t* output) {
    if (!name || name[0] != L'*') return name;
    size_t letters = 0;
    if (_wcsnicmp(name + 1, L"MBR", 3) == 0)
        letters = 3;
    else if (_wcsnicmp(name + 1, L"BOOT", 4) == 0)
        letters = 4;
    else if (wcsncmp(name + 1, L"RAW:", 4) == 0)
        return name + 5;
    if (!letters || !output) return name;
    // The letters move one place left over the '*' and a blank takes their last place, so the rest
    // keeps its position: the same steps work in place.
    size_t restLength = wcslen(name + letters + 1);
    wmemmove(output + letters + 1, name + letters + 1, restLength + 1);
    wmemmove(output, name + 1, letters);
    output[letters] = L' ';
    return output;
}
