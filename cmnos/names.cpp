#include "kdrCmnOS.h"
#include "cmnos/no_throw.h"
#include "frame/win.h"

#include <wchar.h>

namespace {

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Length of the "server\share" part starting at p (without a trailing separator), 0 if either is empty.
size_t serverShareLength(const wchar_t* p) {
    size_t i = 0;
    while (p[i] && !isSep(p[i])) ++i;
    // A server without a separator after it has no share, so it does not count as a root.
    if (i == 0 || !isSep(p[i])) return 0;
    size_t shareStart = ++i;
    while (p[i] && !isSep(p[i])) ++i;
    // For srv\share\x the share starts at 4 and the result is 9.
    return i == shareStart ? 0 : i;
}

}  // namespace

// Both outputs are optional and are reset first, so a failure leaves an empty root and
// KDR_ROOT_NONE. The root buffer must have room for MAX_PATH characters.
extern "C" uint32_t KDR_CALL dep_fsExtractDriveRoot(const wchar_t* path, wchar_t* root, KdrDriveRootInfo* info,
                                                     uint32_t flags) {
    if (root) root[0] = 0;
    if (info) *info = KdrDriveRootInfo{KDR_ROOT_NONE, 0, 0, 0};
    if (!path) return ERROR_INVALID_PARAMETER;

    uint32_t kind = KDR_ROOT_NONE;
    size_t prefix = 0, len = 0;
    const wchar_t* p = path;
    // Must be tested before the plain share form, which also begins with two separators and would
    // take the ? for a server name.
    if (isSep(p[0]) && isSep(p[1]) && (p[2] == L'?' || p[2] == L'.') && isSep(p[3])) {
        prefix = 4;
        const wchar_t* q = p + 4;
        if (_wcsnicmp(q, L"UNC", 3) == 0 && isSep(q[3])) {
            size_t n = serverShareLength(q + 4);
            // 8 is the length of \\?\UNC\, so \\?\UNC\srv\share gives 8 + 9 = 17.
            if (n) { kind = KDR_ROOT_SHARE; len = 8 + n; }
        } else if (_wcsnicmp(q, L"Volume{", 7) == 0) {
            const wchar_t* close = wcschr(q, L'}');
            if (close) { kind = KDR_ROOT_VOLUME; len = static_cast<size_t>(close - p) + 1; }
        } else if (isDriveLetter(q[0]) && q[1] == L':') {
            kind = KDR_ROOT_DRIVE;
            len = 6;
        }
    } else if (isDriveLetter(p[0]) && p[1] == L':') {
        kind = KDR_ROOT_DRIVE;
        len = 2;
    } else if (isSep(p[0]) && isSep(p[1])) {
        size_t n = serverShareLength(p + 2);
        if (n) { kind = KDR_ROOT_SHARE; len = 2 + n; }
    }
    if (kind == KDR_ROOT_NONE) return ERROR_BAD_PATHNAME;

    // A separator that is already there belongs to the root: C:\x gives 3, C:x gives 2.
    bool hasSep = isSep(path[len]);
    if (hasSep) ++len;
    // The root and a separator added to it must fit with the terminator in MAX_PATH characters.
    bool addSep = !hasSep && (flags & KDR_ROOT_WITH_SEPARATOR);
    if (len + (addSep ? 1 : 0) >= MAX_PATH) return ERROR_BAD_PATHNAME;
    if (root) {
        wmemcpy(root, path, len);
        if (hasSep) root[len - 1] = L'\\';
        size_t end = len;
        if (addSep) root[end++] = L'\\';
        root[end] = 0;
    }
    if (info) *info = KdrDriveRootInfo{kind, static_cast<uint32_t>(prefix), static_cast<uint32_t>(len), 0};
    return 0;
}

namespace {

// Calls a "fill this buffer" system function until its result fits. query returns the length written
// (without terminator) when it fits, the size needed (with terminator) when not, 0 on failure.
template <class Query>
uint32_t fillGrowing(std::wstring* out, Query query) {
    out->clear();
    std::wstring buffer(MAX_PATH, L'\0');
    // Repeated because the answer can grow between two calls, for instance when another thread
    // changes the current folder.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD n = query(buffer.data(), static_cast<DWORD>(buffer.size()));
        // A failure without an error code must not come back as 0, which means success.
        if (n == 0) return GetLastError() ? GetLastError() : ERROR_INVALID_FUNCTION;
        if (n < buffer.size()) {
            out->assign(buffer.data(), n);
            return 0;
        }
        // If 300 is needed with the terminator, the buffer becomes 301 and the next call returns
        // 299, which passes the test above.
        buffer.resize(n + 1);
    }
    return ERROR_INSUFFICIENT_BUFFER;
}

}  // namespace

extern "C" uint32_t KDR_CALL dep_fsGetFullPathName(const wchar_t* path, std::wstring* full) {
    if (!path || !full) return ERROR_INVALID_PARAMETER;
    return kdr::os::filledOrNoMemory(full, [&]() -> uint32_t {
        return fillGrowing(full, [path](wchar_t* b, DWORD n) { return GetFullPathNameW(path, n, b, nullptr); });
    });
}

extern "C" uint32_t KDR_CALL dep_fsGetCurFol(std::wstring* folder) {
    if (!folder) return ERROR_INVALID_PARAMETER;
    return kdr::os::filledOrNoMemory(folder, [&]() -> uint32_t {
        return fillGrowing(folder, [](wchar_t* b, DWORD n) { return GetCurrentDirectoryW(n, b); });
    });
}

extern "C" uint32_t KDR_CALL dep_osGetModName(void* module, std::wstring* name, bool fullPath) {
    if (!name) return ERROR_INVALID_PARAMETER;
    return kdr::os::filledOrNoMemory(name, [&]() -> uint32_t {
        // GetModuleFileNameW truncates silently and returns the capacity: grow until it does not.
        name->clear();
        std::wstring buffer(MAX_PATH, L'\0');
        for (int attempt = 0; attempt < 8; ++attempt) {
            DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(),
                                         static_cast<DWORD>(buffer.size()));
            if (n == 0) return GetLastError();
            if (n < buffer.size()) {
                buffer.resize(n);
                if (!fullPath) {
                    size_t slash = buffer.rfind(L'\\');
                    if (slash != std::wstring::npos) buffer.erase(0, slash + 1);
                }
                *name = buffer;
                return 0;
            }
            buffer.resize(buffer.size() * 2);
        }
        return ERROR_INSUFFICIENT_BUFFER;
    });
}
