// Conversions between native device paths, drive-letter paths and volume GUID paths. Every write to
// the caller's buffer is checked against its capacity first; lengths are compared in size_t.
#include "system/path_namespace.h"

#include <string.h>
#include <wchar.h>

#include <string>

#include "frame/owner.h"
#include "kdrbs/paths.h"

namespace kdr::sys {

namespace {

constexpr DWORD kBadArguments = 160;
constexpr DWORD kMalformed = ERROR_INVALID_DATA;  // 13
constexpr DWORD kTooSmall = ERROR_INSUFFICIENT_BUFFER;
constexpr DWORD kNullOutput = ERROR_INVALID_USER_BUFFER;  // 1784
constexpr size_t kDeviceCopy = 259;
constexpr DWORD kWorkChars = 520;
constexpr DWORD kMountPointTag = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

wchar_t lowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

bool startsWithNoCase(const wchar_t* text, const wchar_t* prefix, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!text[i] || lowerAscii(text[i]) != lowerAscii(prefix[i])) return false;
    return true;
}

bool hasLongPrefix(const wchar_t* path) { return startsWithNoCase(path, L"\\\\?\\", 4); }

bool hasDriveRoot(const wchar_t* path) { return path[0] && path[1] == L':' && path[2] == L'\\'; }

// The device text begins the path and ends at a separator or the path's end, so that
// "\Device\HarddiskVolume1" does not take "\Device\HarddiskVolume10\x".
bool deviceBegins(const wchar_t* path, const wchar_t* device, size_t n, bool noCase) {
    if (noCase ? !startsWithNoCase(path, device, n) : wcsncmp(path, device, n) != 0) return false;
    return path[n] == 0 || path[n] == L'\\' || (n > 0 && device[n - 1] == L'\\');
}

// out (capacity size) = head + tail when both fit with the NUL; else 122.
BOOL putJoined(wchar_t* out, DWORD size, const wchar_t* head, size_t headLength, const wchar_t* tail) {
    const size_t tailLength = wcslen(tail);
    if (static_cast<uint64_t>(headLength) + tailLength + 1 > size) return fail(kTooSmall);
    if (out != head) wmemmove(out, head, headLength);
    wmemcpy(out + headLength, tail, tailLength);
    out[headLength + tailLength] = 0;
    return TRUE;
}

template <typename Fn>
Fn lookUp(HMODULE kernel, const char* name) {
    return kernel ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name))) : nullptr;
}

// A volume name reduced to what QueryDosDeviceW takes: no "\\?\UNC\" or "\\?\", no trailing '\'.
std::wstring deviceQueryOf(const wchar_t* volume) {
    std::wstring q = volume;
    if (startsWithNoCase(volume, L"\\\\?\\UNC\\", 8))
        q.erase(0, 8);
    else if (hasLongPrefix(volume))
        q.erase(0, 4);
    if (!q.empty() && q.back() == L'\\') q.pop_back();
    return q;
}

// Whether cut names a folder on which a volume is mounted.
bool isMountFolder(const std::wstring& cut) {
    // A wildcard would let the search report some other entry.
    if (cut.find_first_of(L"*?") != std::wstring::npos) return false;
    WIN32_FIND_DATAW data;
    if (!kdr::own::UniqueFindHandle(FindFirstFileW(cut.c_str(), &data))) return false;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && data.dwReserved0 == kMountPointTag;
}

}  // namespace

const VolumeFunctions& systemVolumeFunctions() {
    static const VolumeFunctions functions = [] {
        VolumeFunctions f;
        HMODULE kernel = GetModuleHandleW(L"KERNEL32.DLL");
        f.getVolumePathNamesForVolumeName =
            lookUp<decltype(f.getVolumePathNamesForVolumeName)>(kernel, "GetVolumePathNamesForVolumeNameW");
        f.getVolumeNameForVolumeMountPoint =
            lookUp<decltype(f.getVolumeNameForVolumeMountPoint)>(kernel, "GetVolumeNameForVolumeMountPointW");
        f.findFirstVolume = lookUp<decltype(f.findFirstVolume)>(kernel, "FindFirstVolumeW");
        f.findNextVolume = lookUp<decltype(f.findNextVolume)>(kernel, "FindNextVolumeW");
        f.findVolumeClose = lookUp<decltype(f.findVolumeClose)>(kernel, "FindVolumeClose");
        return f;
    }();
    return functions;
}

BOOL guidPathToNtPath(const wchar_t* path, wchar_t* out, DWORD size) {
    if (!path || !out) return fail(kBadArguments);
    size_t deviceStart = 0, deviceEnd = 0;
    if (hasLongPrefix(path)) {
        const wchar_t* end = wcschr(path + 4, L'\\');
        if (!end) return fail(kMalformed);
        deviceStart = 4;
        deviceEnd = static_cast<size_t>(end - path);
    } else {
        if (!hasDriveRoot(path)) return fail(kMalformed);
        deviceEnd = 2;
    }
    // A longer device would be queried cut short, under another name.
    if (deviceEnd - deviceStart > kDeviceCopy || deviceEnd == deviceStart) return fail(kMalformed);
    const std::wstring device(path + deviceStart, deviceEnd - deviceStart);
    if (size == 0) return fail(kTooSmall);
    out[0] = 0;
    const DWORD got = QueryDosDeviceW(device.c_str(), out, size);
    if (got == 0) return FALSE;
    if (got >= size) return fail(kTooSmall);
    if (out[0] == 0) return fail(ERROR_FILE_NOT_FOUND);
    return putJoined(out, size, out, wcslen(out), path + deviceEnd);
}

BOOL dosPathToNtPath(const VolumeFunctions& fn, const wchar_t* path, wchar_t* out, DWORD size) {
    if (!path || !out) return fail(kBadArguments);
    if (!hasDriveRoot(path)) return fail(kMalformed);
    std::wstring convert;
    if (fn.getVolumeNameForVolumeMountPoint) {
        std::wstring copy(path, wcsnlen(path, kWorkChars));
        // Walk up from the end: the deepest mounted folder on the way decides the volume.
        for (size_t cut = copy.rfind(L'\\'); cut != std::wstring::npos && cut > 2; cut = copy.rfind(L'\\')) {
            copy.resize(cut);
            if (!isMountFolder(copy)) continue;
            wchar_t volume[kWorkChars];
            volume[0] = 0;
            if (!fn.getVolumeNameForVolumeMountPoint((copy + L"\\").c_str(), volume, kWorkChars) || !volume[0])
                continue;
            volume[kWorkChars - 1] = 0;
            const wchar_t* remainder = path + cut + 1;
            if (static_cast<uint64_t>(wcslen(volume)) + wcslen(remainder) < size) {
                convert = std::wstring(volume) + remainder;
                break;
            }
        }
    }
    return guidPathToNtPath(convert.empty() ? path : convert.c_str(), out, size);
}

BOOL ntPathToGuidPath(const VolumeFunctions& fn, const wchar_t* path, wchar_t* out, DWORD size) {
    if (!fn.findFirstVolume || !fn.findNextVolume || !fn.findVolumeClose) return FALSE;
    if (!path) return fail(kBadArguments);
    wchar_t volume[kWorkChars], device[kWorkChars];
    HANDLE find = fn.findFirstVolume(volume, kWorkChars - 1);
    if (find == INVALID_HANDLE_VALUE) return FALSE;
    BOOL result = FALSE;
    for (;;) {
        volume[kWorkChars - 1] = 0;
        const std::wstring query = deviceQueryOf(volume);
        const DWORD got = query.empty() ? 0 : QueryDosDeviceW(query.c_str(), device, kWorkChars);
        if (got != 0 && got < kWorkChars - 1 && device[0]) {
            const size_t deviceLength = wcslen(device);
            if (deviceBegins(path, device, deviceLength, false)) {
                if (!out) {
                    SetLastError(kNullOutput);
                    break;
                }
                size_t volumeLength = wcslen(volume);
                if (volumeLength && volume[volumeLength - 1] == L'\\') --volumeLength;
                result = putJoined(out, size, volume, volumeLength, path + deviceLength);
                if (result) SetLastError(0);
                break;
            }
        }
        if (!fn.findNextVolume(find, volume, kWorkChars)) {
            if (GetLastError() == ERROR_NO_MORE_FILES) SetLastError(ERROR_PATH_NOT_FOUND);
            break;
        }
    }
    const DWORD error = GetLastError();
    fn.findVolumeClose(find);
    SetLastError(error);
    return result;
}

BOOL ntPathToDosPath(const VolumeFunctions& fn, const wchar_t* path, wchar_t* out, DWORD size) {
    if (!out) return fail(kBadArguments);
    if (fn.getVolumePathNamesForVolumeName) {
        wchar_t guid[kWorkChars];
        if (!ntPathToGuidPath(fn, path, guid, kWorkChars)) return FALSE;
        const wchar_t* rootEnd = hasLongPrefix(guid) ? wcschr(guid + 4, L'\\') : nullptr;
        if (rootEnd) {
            const std::wstring root(guid, static_cast<size_t>(rootEnd - guid) + 1);
            DWORD needed = 0;
            if (size > 0) out[0] = 0;
            if (size > 0 && fn.getVolumePathNamesForVolumeName(root.c_str(), out, size, &needed) && out[0]) {
                const size_t first = wcsnlen(out, size);
                if (first >= size) return fail(kTooSmall);
                return putJoined(out, size, out, first, rootEnd + 1);
            }
        }
        return putJoined(out, size, guid, wcslen(guid), L"");
    }
    if (!path) return fail(kBadArguments);
    const size_t pathLength = wcslen(path);
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        const wchar_t drive[3] = {letter, L':', 0};
        wchar_t target[MAX_PATH];
        if (!QueryDosDeviceW(drive, target, MAX_PATH) || !target[0]) continue;
        target[MAX_PATH - 1] = 0;
        const size_t targetLength = wcslen(target);
        if (!deviceBegins(path, target, targetLength, true)) continue;
        if (pathLength <= targetLength) return fail(kMalformed);
        if (pathLength - targetLength + 2 >= size) return fail(kTooSmall);
        return putJoined(out, size, drive, 2, path + targetLength);
    }
    return ntPathToGuidPath(fn, path, out, size);
}

}  // namespace kdr::sys

using namespace kdr::sys;

extern "C" {

KDRBS_API int KDR_CALL ConvertGuidPathToNtPath(const wchar_t* path, wchar_t* out, uint32_t size) {
    return guidPathToNtPath(path, out, size);
}

KDRBS_API int KDR_CALL ConvertDosPathToNtPath(const wchar_t* path, wchar_t* out, uint32_t size) {
    try {
        return dosPathToNtPath(systemVolumeFunctions(), path, out, size);
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

KDRBS_API int KDR_CALL ConvertNtPathToGuidPath(const wchar_t* path, wchar_t* out, uint32_t size) {
    try {
        return ntPathToGuidPath(systemVolumeFunctions(), path, out, size);
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

KDRBS_API int KDR_CALL ConvertNtPathToDosPath(const wchar_t* path, wchar_t* out, uint32_t size) {
    try {
        return ntPathToDosPath(systemVolumeFunctions(), path, out, size);
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

}  // extern "C"
