// Volume names and drive types. The volume-name functions are looked up by name: systems before
// Windows 2000 lack them, and there the drive letters stand for the volumes.
#include "kdrCmnOS.h"
#include "frame/owner.h"
#include "frame/win.h"

#include <wchar.h>

#include <string>
#include <vector>

namespace {

constexpr size_t kLetterChars = 27 * 4;  // "X:\" and its NUL for every letter, and the list's end

struct VolumeFunctions {
    HANDLE(WINAPI* first)(LPWSTR, DWORD) = nullptr;
    BOOL(WINAPI* next)(HANDLE, LPWSTR, DWORD) = nullptr;
    BOOL(WINAPI* close)(HANDLE) = nullptr;
    BOOL(WINAPI* pathNames)(LPCWSTR, LPWSTR, DWORD, PDWORD) = nullptr;
    bool complete() const { return first && next && close && pathNames; }
};

template <typename Fn>
void lookUp(HMODULE kernel, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

const VolumeFunctions& volumeFunctions() {
    static const VolumeFunctions functions = [] {
        VolumeFunctions f;
        HMODULE kernel = GetModuleHandleW(L"KERNEL32.DLL");
        lookUp(kernel, "FindFirstVolumeW", f.first);
        lookUp(kernel, "FindNextVolumeW", f.next);
        lookUp(kernel, "FindVolumeClose", f.close);
        lookUp(kernel, "GetVolumePathNamesForVolumeNameW", f.pathNames);
        return f;
    }();
    return functions;
}

// A volume search, made only where the whole set of functions exists.
struct VolumeSearchTraits {
    using Value = HANDLE;
    static Value empty() { return INVALID_HANDLE_VALUE; }
    static void close(Value h) { volumeFunctions().close(h); }
};
using UniqueVolumeSearch = kdr::own::Unique<VolumeSearchTraits>;

void appendPair(std::wstring& pairs, const wchar_t* key, const wchar_t* path) {
    pairs.append(key).push_back(0);
    pairs.append(path).push_back(0);
}

uint32_t volumePairs(const VolumeFunctions& fn, uint32_t flags, std::wstring& pairs) {
    wchar_t volume[MAX_PATH + 1];
    UniqueVolumeSearch search(fn.first(volume, MAX_PATH));
    if (!search) return GetLastError();
    do {
        std::vector<wchar_t> paths(MAX_PATH);
        DWORD needed = 0;
        BOOL ok = fn.pathNames(volume, paths.data(), static_cast<DWORD>(paths.size()), &needed);
        if (!ok && GetLastError() == ERROR_MORE_DATA && needed > paths.size()) {
            paths.assign(needed, 0);
            ok = fn.pathNames(volume, paths.data(), static_cast<DWORD>(paths.size()), &needed);
        }
        if (!ok) continue;  // a volume without paths is left out
        for (const wchar_t* p = paths.data(); *p; p += wcslen(p) + 1) {
            appendPair(pairs, volume, p);
            if (!(flags & KDROS_VOLUME_ALL_PATHS)) break;
        }
    } while (fn.next(search.get(), volume, MAX_PATH));
    const DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES ? 0 : error;
}

uint32_t letterPairs(std::wstring& pairs) {
    wchar_t drives[kLetterChars + 1];
    const DWORD n = GetLogicalDriveStringsW(kLetterChars, drives);
    if (n == 0 || n > kLetterChars) return GetLastError() ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    for (const wchar_t* p = drives; *p; p += wcslen(p) + 1) {
        wchar_t device[3] = {p[0], L':', 0}, target[MAX_PATH];
        if (!QueryDosDeviceW(device, target, MAX_PATH)) continue;
        appendPair(pairs, target, p);
    }
    return 0;
}

}  // namespace

extern "C" uint32_t KDR_CALL dep_fsGetVolumeNames(uint32_t, wchar_t* buffer, uint32_t* size, uint32_t flags) {
    if (!buffer || !size) return ERROR_INVALID_PARAMETER;
    try {
        std::wstring pairs;
        const VolumeFunctions& fn = volumeFunctions();
        if (uint32_t rc = fn.complete() ? volumePairs(fn, flags, pairs) : letterPairs(pairs)) return rc;
        pairs.push_back(0);
        if (pairs.size() > *size) {
            *size = static_cast<uint32_t>(pairs.size());
            return ERROR_MORE_DATA;
        }
        pairs.copy(buffer, pairs.size());
        return 0;
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;  // a list the size of memory: nothing else throws here
    }
}

extern "C" uint32_t KDR_CALL dep_fsGetDriveType(const wchar_t* path, uint32_t* type) {
    if (!path || !type) return ERROR_INVALID_PARAMETER;
    const UINT t = GetDriveTypeW(path);
    *type = t;
    return t == DRIVE_UNKNOWN || t == DRIVE_NO_ROOT_DIR ? ERROR_INVALID_DRIVE : 0;
}
