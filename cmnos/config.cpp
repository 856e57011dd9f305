#include "kdrCmnOS.h"
#include "frame/win.h"

#include <sddl.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

UINT codePageOf(int32_t kind) { return kind == KDR_TEXT_UTF8 ? CP_UTF8 : CP_ACP; }

bool validKind(int32_t kind) { return kind == KDR_TEXT_UTF8 || kind == KDR_TEXT_NARROW || kind == KDR_TEXT_UTF16; }

size_t unitSize(int32_t kind) { return kind == KDR_TEXT_UTF16 ? 2 : 1; }

size_t sourceUnits(const void* source, int32_t sourceLength, int32_t kind) {
    if (sourceLength >= 0) return static_cast<size_t>(sourceLength);
    return kind == KDR_TEXT_UTF16 ? wcslen(static_cast<const wchar_t*>(source))
                                  : strlen(static_cast<const char*>(source));
}

// Converted length of n source units, or -1 when the system refuses the text.
int64_t measure(const void* src, int n, int32_t from, int32_t to) {
    if (n == 0) return 0;
    if (from == to || (from != KDR_TEXT_UTF16 && to != KDR_TEXT_UTF16 && codePageOf(from) == codePageOf(to)))
        return n;
    if (to == KDR_TEXT_UTF16) return MultiByteToWideChar(codePageOf(from), 0, static_cast<const char*>(src), n, nullptr, 0);
    if (from == KDR_TEXT_UTF16)
        return WideCharToMultiByte(codePageOf(to), 0, static_cast<const wchar_t*>(src), n, nullptr, 0, nullptr, nullptr);
    return -2;  // narrow to UTF-8 or back: through UTF-16
}

// Narrow to narrow between two code pages goes through UTF-16.
std::wstring widen(const char* src, int n, int32_t from) {
    int w = MultiByteToWideChar(codePageOf(from), 0, src, n, nullptr, 0);
    std::wstring wide(static_cast<size_t>(w > 0 ? w : 0), L'\0');
    if (w > 0) MultiByteToWideChar(codePageOf(from), 0, src, n, wide.data(), w);
    return wide;
}

void terminate(void* dst, int32_t kind, size_t at) {
    if (kind == KDR_TEXT_UTF16)
        static_cast<wchar_t*>(dst)[at] = 0;
    else
        static_cast<char*>(dst)[at] = 0;
}

}  // namespace

extern "C" uint32_t KDR_CALL dep_strConvert(const void* source, int32_t sourceLength, int32_t sourceKind,
                                             void* destination, int32_t destinationKind, uint32_t* length,
                                             uint32_t flags) {
    if (!length || !validKind(sourceKind) || !validKind(destinationKind)) return ERROR_INVALID_PARAMETER;
    uint32_t capacity = *length;
    *length = 0;
    if (destination && capacity) terminate(destination, destinationKind, 0);
    if (!source && sourceLength != 0) return ERROR_INVALID_PARAMETER;
    size_t units = source ? sourceUnits(source, sourceLength, sourceKind) : 0;
    if (units > 0x7FFFFFFF) return ERROR_INVALID_PARAMETER;
    int n = static_cast<int>(units);

    std::wstring bridge;
    const void* src = source;
    int32_t from = sourceKind;
    int64_t needed = measure(src, n, from, destinationKind);
    if (needed == -2) {
        bridge = widen(static_cast<const char*>(source), n, sourceKind);
        src = bridge.data();
        n = static_cast<int>(bridge.size());
        from = KDR_TEXT_UTF16;
        needed = measure(src, n, from, destinationKind);
    }
    if (needed < 0 || (needed == 0 && n != 0)) return GetLastError() ? GetLastError() : ERROR_NO_UNICODE_TRANSLATION;
    *length = static_cast<uint32_t>(needed);
    if (!destination) return 0;
    if (static_cast<uint64_t>(needed) >= capacity) return ERROR_INSUFFICIENT_BUFFER;

    if (needed) {
        if (from == destinationKind || (from != KDR_TEXT_UTF16 && destinationKind != KDR_TEXT_UTF16))
            memcpy(destination, src, static_cast<size_t>(needed) * unitSize(destinationKind));
        else if (destinationKind == KDR_TEXT_UTF16)
            MultiByteToWideChar(codePageOf(from), 0, static_cast<const char*>(src), n,
                                static_cast<wchar_t*>(destination), static_cast<int>(needed));
        else
            WideCharToMultiByte(codePageOf(destinationKind), 0, static_cast<const wchar_t*>(src), n,
                                static_cast<char*>(destination), static_cast<int>(needed), nullptr, nullptr);
    }
    terminate(destination, destinationKind, static_cast<size_t>(needed));
    return 0;
}

extern "C" char* KDR_CALL dep_strCurrToNewUtf8(const wchar_t* text, int32_t length) {
    uint32_t needed = 0;
    if (uint32_t rc = dep_strConvert(text, length, KDR_TEXT_UTF16, nullptr, KDR_TEXT_UTF8, &needed, 0)) {
        SetLastError(rc);
        return nullptr;
    }
    char* buffer = static_cast<char*>(malloc(size_t(needed) + 1));
    if (!buffer) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    uint32_t capacity = needed + 1;
    if (uint32_t rc = dep_strConvert(text, length, KDR_TEXT_UTF16, buffer, KDR_TEXT_UTF8, &capacity, 0)) {
        free(buffer);
        SetLastError(rc);
        return nullptr;
    }
    return buffer;
}

extern "C" void KDR_CALL dep_strFreeBuffer(void* buffer) { free(buffer); }

extern "C" uint32_t KDR_CALL dep_osRegistryOpen(const wchar_t* rootName, const wchar_t* subKey, uint32_t access,
                                                 void** key) {
    if (!key) return ERROR_INVALID_PARAMETER;
    *key = nullptr;
    if (!rootName || !subKey) return ERROR_INVALID_PARAMETER;
    static const struct { const wchar_t* name; HKEY root; } roots[] = {
        {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {L"HKEY_USERS", HKEY_USERS}};
    for (const auto& r : roots) {
        if (_wcsicmp(rootName, r.name) != 0) continue;
        HKEY opened = nullptr;
        LONG rc = RegOpenKeyExW(r.root, subKey, 0, access, &opened);
        if (rc == ERROR_SUCCESS) *key = opened;
        return static_cast<uint32_t>(rc);
    }
    return ERROR_INVALID_PARAMETER;
}

extern "C" uint32_t KDR_CALL dep_osRegistryClose(void* key) {
    return key ? static_cast<uint32_t>(RegCloseKey(static_cast<HKEY>(key))) : 0;
}

extern "C" uint32_t KDR_CALL dep_osRegistryReadValue(void* key, const wchar_t* name, wchar_t* buffer,
                                                      uint32_t capacity, uint32_t* length) {
    if (!length) return ERROR_INVALID_PARAMETER;
    *length = 0;
    if (!key || !buffer || capacity == 0) return ERROR_INVALID_PARAMETER;
    buffer[0] = 0;
    DWORD type = 0, bytes = 0;
    LONG rc = RegQueryValueExW(static_cast<HKEY>(key), name, nullptr, &type, nullptr, &bytes);
    if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    // The stored data need not end with a terminator; room for one more unit covers both cases.
    std::wstring data(bytes / 2 + 1, L'\0');
    DWORD got = bytes;
    rc = RegQueryValueExW(static_cast<HKEY>(key), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
    if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
    size_t n = wcsnlen(data.data(), got / 2);
    *length = static_cast<uint32_t>(n);
    if (n >= capacity) return ERROR_MORE_DATA;
    wmemcpy(buffer, data.data(), n);
    buffer[n] = 0;
    return 0;
}

extern "C" uint32_t KDR_CALL dep_fsCreateFolder(const wchar_t* path, void* security, uint32_t) {
    if (!path || !*path) return ERROR_INVALID_PARAMETER;
    auto isFolder = [](const std::wstring& p) {
        DWORD a = GetFileAttributesW(p.c_str());
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
    };
    std::wstring full(path);
    while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    if (full.empty() || isFolder(full)) return 0;
    auto* sa = static_cast<SECURITY_ATTRIBUTES*>(security);
    if (CreateDirectoryW(full.c_str(), sa)) return 0;
    DWORD rc = GetLastError();
    if (rc != ERROR_PATH_NOT_FOUND) return isFolder(full) ? 0 : rc;
    // A parent is missing: create it first, then retry this level once.
    size_t cut = full.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut == 0) return rc;
    std::wstring parent = full.substr(0, cut);
    if (parent.size() == 2 && parent[1] == L':') return rc;
    if (uint32_t up = dep_fsCreateFolder(parent.c_str(), security, 0)) return up;
    if (CreateDirectoryW(full.c_str(), sa) || isFolder(full)) return 0;
    return GetLastError();
}

namespace {

SECURITY_ATTRIBUTES g_publicDir;
bool g_publicDirBuilt = false;

// Everyone may read, write and delete inside the folder but not change its permissions or owner.
BOOL CALLBACK buildPublicDirSecurity(PINIT_ONCE, PVOID, PVOID*) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301BF;;;WD)",
                                                             SDDL_REVISION_1, &sd, nullptr)) {
        g_publicDir = SECURITY_ATTRIBUTES{sizeof g_publicDir, sd, FALSE};
        g_publicDirBuilt = true;
    }
    return TRUE;
}

}  // namespace

extern "C" void* KDR_CALL dep_secGetPublicDirSecurity(void) {
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce(&once, buildPublicDirSecurity, nullptr, nullptr);
    return g_publicDirBuilt ? &g_publicDir : nullptr;
}
