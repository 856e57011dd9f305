#include "kdrCmnOS.h"
#include "frame/owner.h"
#include "cmnos/no_throw.h"
#include "frame/win.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {

// Whatever is not UTF-8 maps to the ANSI code page, so dep_strConvert rejects unknown kinds before
// it asks.
UINT codePageOf(int kind) { return kind == KDR_TEXT_UTF8 ? CP_UTF8 : CP_ACP; }

// Converts narrow bytes to wide characters; capacity includes the terminator. Returns 0, 122 or the
// system's error.
uint32_t toWide(const char* source, int sourceLength, UINT codePage, wchar_t* destination, uint32_t capacity,
                uint32_t* converted) {
    // The system call refuses a length of 0, so an empty source is settled here; a count of 0 for
    // any other source is then a real failure.
    int need = sourceLength == 0 ? 0 : MultiByteToWideChar(codePage, 0, source, sourceLength, nullptr, 0);
    if (sourceLength != 0 && need == 0) return GetLastError();
    // With -1 the terminator is part of the count.
    uint32_t chars = static_cast<uint32_t>(need) - (sourceLength < 0 ? 1u : 0u);
    // Reported before the capacity test, so a caller whose buffer is too small still learns the
    // length.
    if (converted) *converted = chars;
    if (!destination) return 0;
    // Equal is too small as well, since the terminator needs a place: the 4 UTF-8 bytes of
    // "a\xC3\xA9z" give 3 characters, and a capacity of 3 is refused.
    if (chars >= capacity) {
        if (capacity) destination[0] = 0;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // need never exceeds the capacity here: "abc" with -1 has need 4 and chars 3, which passes
    // only from capacity 4 upward.
    if (need) MultiByteToWideChar(codePage, 0, source, sourceLength, destination, need);
    // A source given by length gets no terminator from the system; with -1 this rewrites the one
    // already there.
    destination[chars] = 0;
    return 0;
}

// The mirror of toWide, counting bytes. The last two arguments of the system call must be null for
// UTF-8, so a character that the ANSI code page lacks is replaced without an error.
uint32_t toNarrow(const wchar_t* source, int sourceLength, UINT codePage, char* destination, uint32_t capacity,
                  uint32_t* converted) {
    int need = sourceLength == 0 ? 0
                                 : WideCharToMultiByte(codePage, 0, source, sourceLength, nullptr, 0, nullptr, nullptr);
    if (sourceLength != 0 && need == 0) return GetLastError();
    uint32_t bytes = static_cast<uint32_t>(need) - (sourceLength < 0 ? 1u : 0u);
    if (converted) *converted = bytes;
    if (!destination) return 0;
    if (bytes >= capacity) {
        if (capacity) destination[0] = 0;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    if (need) WideCharToMultiByte(codePage, 0, source, sourceLength, destination, need, nullptr, nullptr);
    destination[bytes] = 0;
    return 0;
}

// Lengths above INT_MAX cannot be given to the system's conversions.
bool fitsInt(uint32_t length) { return length <= 0x7FFFFFFFu; }

}  // namespace

extern "C" uint32_t KDR_CALL dep_strNormalToUnicode(const char* source, int sourceLength, wchar_t* destination,
                                                     uint32_t capacity) {
    // There is no measuring mode here as in dep_strConvert: a destination with room is required.
    if (!source || !destination || capacity == 0) return ERROR_INVALID_PARAMETER;
    return toWide(source, sourceLength, CP_ACP, destination, capacity, nullptr);
}

extern "C" uint32_t KDR_CALL dep_strUnicodeToNormal(const wchar_t* source, int sourceLength, char* destination,
                                                     uint32_t capacity) {
    if (!source || !destination || capacity == 0) return ERROR_INVALID_PARAMETER;
    return toNarrow(source, sourceLength, CP_ACP, destination, capacity, nullptr);
}

// On entry *length is the capacity in units of the destination kind, terminator included; on
// return it is the text length without the terminator. A null destination only measures. The last
// parameter is ignored.
extern "C" uint32_t KDR_CALL dep_strConvert(const void* source, uint32_t sourceLength, int sourceKind,
                                             void* destination, int destinationKind, uint32_t* length,
                                             uint32_t) {
    if (!source || !length) return ERROR_INVALID_PARAMETER;
    auto known = [](int kind) { return kind == KDR_TEXT_UTF8 || kind == KDR_TEXT_NARROW || kind == KDR_TEXT_UTF16; };
    if (!known(sourceKind) || !known(destinationKind)) return ERROR_NOT_SUPPORTED;
    // Also keeps the cast below from turning negative, which the helpers would take as "read up to
    // the terminator".
    if (!fitsInt(sourceLength)) return ERROR_INVALID_PARAMETER;
    // Saved first, because *length is overwritten with the result.
    uint32_t capacity = *length;
    int n = static_cast<int>(sourceLength);
    bool wideIn = sourceKind == KDR_TEXT_UTF16, wideOut = destinationKind == KDR_TEXT_UTF16;
    if (wideIn && wideOut) {
        *length = sourceLength;
        if (!destination) return 0;
        auto* out = static_cast<wchar_t*>(destination);
        if (sourceLength >= capacity) {
            if (capacity) out[0] = 0;
            return ERROR_INSUFFICIENT_BUFFER;
        }
        // wmemmove allows source and destination to overlap.
        wmemmove(out, static_cast<const wchar_t*>(source), sourceLength);
        out[sourceLength] = 0;
        return 0;
    }
    if (!wideIn && wideOut)
        return toWide(static_cast<const char*>(source), n, codePageOf(sourceKind), static_cast<wchar_t*>(destination),
                      capacity, length);
    if (wideIn)
        return toNarrow(static_cast<const wchar_t*>(source), n, codePageOf(destinationKind),
                        static_cast<char*>(destination), capacity, length);
    // Narrow to narrow of another code page goes through UTF-16.
    uint32_t wideLength = 0;
    const char* bytes = static_cast<const char*>(source);
    if (uint32_t rc = toWide(bytes, n, codePageOf(sourceKind), nullptr, 0, &wideLength)) return rc;
    auto* wide = static_cast<wchar_t*>(malloc((size_t(wideLength) + 1) * sizeof(wchar_t)));
    if (!wide) return ERROR_NOT_ENOUGH_MEMORY;
    // The buffer was sized by the measuring pass, so one more than wideLength is enough for text
    // and terminator.
    uint32_t rc = toWide(bytes, n, codePageOf(sourceKind), wide, wideLength + 1, nullptr);
    if (rc == 0)
        rc = toNarrow(wide, static_cast<int>(wideLength), codePageOf(destinationKind), static_cast<char*>(destination),
                      capacity, length);
    free(wide);
    return rc;
}

// Returns 1 only if each character has an exact form in the ANSI code page. Without
// WC_NO_BEST_FIT_CHARS the system could pick a lookalike and leave lossy unset.
extern "C" uint8_t KDR_CALL dep_strHasAnsiForm(const wchar_t* text, uint32_t) {
    if (!text) return 0;
    BOOL lossy = FALSE;
    int need = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, nullptr, 0, nullptr, &lossy);
    return need > 0 && !lossy ? 1 : 0;
}

extern "C" char* KDR_CALL dep_strCurrToNewUtf8(const wchar_t* text, int length) {
    if (!text) return nullptr;
    size_t chars = length < 0 ? wcslen(text) : static_cast<size_t>(length);
    // Keeps the capacity inside an int: 0x1FFFFFFF * 3 + 1 = 0x5FFFFFFE.
    if (chars > 0x1FFFFFFF) return nullptr;
    // One UTF-16 unit gives at most 3 bytes, and a surrogate pair gives 4 for its two units, so no
    // measuring pass is needed.
    size_t capacity = chars * 3 + 1;
    auto* out = static_cast<char*>(malloc(capacity));
    if (!out) return nullptr;
    int n = chars ? WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(chars), out, static_cast<int>(capacity - 1),
                                        nullptr, nullptr)
                  : 0;
    out[n] = 0;
    return out;
}

// Frees with the runtime that allocated the buffer; null does nothing.
extern "C" void KDR_CALL dep_strFree(void* buffer) { free(buffer); }

extern "C" uint32_t KDR_CALL dep_strGetEnvVar(const wchar_t* name, std::wstring* value) {
    if (!name || !value) return ERROR_INVALID_PARAMETER;
    return kdr::os::filledOrNoMemory(value, [&]() -> uint32_t {
        value->clear();
        std::wstring buffer(256, L'\0');
        for (;;) {
            SetLastError(0);
            DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (n == 0) {
                DWORD e = GetLastError();
                return e == 0 ? 0 : e;
            }
            if (n < buffer.size()) {
                value->assign(buffer.data(), n);
                return 0;
            }
            buffer.resize(n);
        }
    });
}

extern "C" uint32_t KDR_CALL dep_osExpandEnvironment(const wchar_t* text, std::wstring* expanded) {
    if (!text || !expanded) return ERROR_INVALID_PARAMETER;
    return kdr::os::filledOrNoMemory(expanded, [&]() -> uint32_t {
        expanded->clear();
        std::wstring buffer(wcslen(text) + 64, L'\0');
        for (;;) {
            DWORD n = ExpandEnvironmentStringsW(text, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (n == 0) return GetLastError();
            if (n <= buffer.size()) {
                expanded->assign(buffer.data(), n - 1);
                return 0;
            }
            buffer.resize(n);
        }
    });
}

extern "C" uint32_t KDR_CALL dep_strConvertErrorToString(uint32_t code, std::wstring* text) {
    if (!text) return ERROR_INVALID_PARAMETER;
    return kdr::os::filledOrNoMemory(text, [&]() -> uint32_t {
        text->clear();
        kdr::own::UniqueLocalMemory block;
        DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(block.put()), 0, nullptr);
        if (n == 0) return GetLastError();
        const wchar_t* message = static_cast<const wchar_t*>(block.get());
        while (n > 0 && (message[n - 1] == L'\r' || message[n - 1] == L'\n')) --n;
        text->assign(message, n);
        return 0;
    });
}

namespace {

using FormatFn = int(WINAPI*)(LCID, DWORD, const SYSTEMTIME*, LPCWSTR, LPWSTR, int);

uint32_t formatNow(std::wstring* text, FormatFn format, DWORD flags) {
    if (!text) return ERROR_INVALID_PARAMETER;
    return kdr::os::filledOrNoMemory(text, [&]() -> uint32_t {
        text->clear();
        SYSTEMTIME now;
        GetLocalTime(&now);
        wchar_t buffer[128];
        int n = format(LOCALE_USER_DEFAULT, flags, &now, nullptr, buffer, 128);
        if (n == 0) return GetLastError();
        text->assign(buffer, static_cast<size_t>(n - 1));
        return 0;
    });
}

}  // namespace

extern "C" uint32_t KDR_CALL dep_strGetDate(std::wstring* text, bool longForm) {
    return formatNow(text, GetDateFormatW, longForm ? DATE_LONGDATE : DATE_SHORTDATE);
}

extern "C" uint32_t KDR_CALL dep_strGetTime(std::wstring* text) { return formatNow(text, GetTimeFormatW, 0); }
