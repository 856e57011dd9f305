// Volume, search and version facts from the system, where the OS layer has no entry for them.
#include "system/drive_os.h"

#include "frame/win.h"

#include <vector>

namespace kdr::sys {

namespace {

void fill(const WIN32_FIND_DATAW& data, FindEntry* entry) {
    entry->attributes = data.dwFileAttributes;
    entry->name = data.cFileName;
}

template <typename Fn>
Fn kernelFunction(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"KERNEL32.DLL"), name)));
}

}  // namespace

uint32_t findFirstFile(const wchar_t* folder, void** find, FindEntry* entry) {
    if (!folder || !find || !entry) return ERROR_INVALID_PARAMETER;
    *find = nullptr;
    std::wstring pattern = std::wstring(folder) + L"*";
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    *find = h;
    fill(data, entry);
    return 0;
}

uint32_t findNextFile(void* find, FindEntry* entry) {
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(static_cast<HANDLE>(find), &data)) return GetLastError();
    fill(data, entry);
    return 0;
}

void findClose(void* find) {
    if (find) FindClose(static_cast<HANDLE>(find));
}

uint32_t getVolumeNames(uint32_t, wchar_t* buffer, uint32_t* size, uint32_t flags) {
    if (!buffer || !size) return ERROR_INVALID_PARAMETER;
    using FirstFn = HANDLE(WINAPI*)(LPWSTR, DWORD);
    using NextFn = BOOL(WINAPI*)(HANDLE, LPWSTR, DWORD);
    using CloseFn = BOOL(WINAPI*)(HANDLE);
    using NamesFn = BOOL(WINAPI*)(LPCWSTR, LPWSTR, DWORD, PDWORD);
    auto first = kernelFunction<FirstFn>("FindFirstVolumeW");
    auto next = kernelFunction<NextFn>("FindNextVolumeW");
    auto close = kernelFunction<CloseFn>("FindVolumeClose");
    auto names = kernelFunction<NamesFn>("GetVolumePathNamesForVolumeNameW");
    std::wstring pairs;
    if (first && next && close && names) {
        wchar_t volume[MAX_PATH + 1];
        HANDLE h = first(volume, MAX_PATH);
        if (h == INVALID_HANDLE_VALUE) return GetLastError();
        do {
            std::vector<wchar_t> paths(MAX_PATH);
            DWORD needed = 0;
            BOOL ok = names(volume, paths.data(), static_cast<DWORD>(paths.size()), &needed);
            if (!ok && GetLastError() == ERROR_MORE_DATA && needed > paths.size()) {
                paths.assign(needed, 0);
                ok = names(volume, paths.data(), static_cast<DWORD>(paths.size()), &needed);
            }
            if (!ok) continue;
            for (const wchar_t* p = paths.data(); *p; p += wcslen(p) + 1) {
                pairs.append(volume).push_back(0);
                pairs.append(p).push_back(0);
                if (!(flags & kVolumeNamesAllPaths)) break;
            }
        } while (next(h, volume, MAX_PATH));
        const DWORD error = GetLastError();
        close(h);
        if (error != ERROR_NO_MORE_FILES) return error;
    } else {
        // Older systems: the drive letters, each keyed by its device.
        wchar_t drives[27 * 4 + 1];
        DWORD n = GetLogicalDriveStringsW(27 * 4, drives);
        if (n == 0 || n > 27 * 4) return GetLastError() ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
        for (const wchar_t* p = drives; *p; p += wcslen(p) + 1) {
            wchar_t device[3] = {p[0], L':', 0}, target[MAX_PATH];
            if (!QueryDosDeviceW(device, target, MAX_PATH)) continue;
            pairs.append(target).push_back(0);
            pairs.append(p).push_back(0);
        }
    }
    pairs.push_back(0);
    if (pairs.size() > *size) {
        *size = static_cast<uint32_t>(pairs.size());
        return ERROR_MORE_DATA;
    }
    pairs.copy(buffer, pairs.size());
    return 0;
}

uint32_t getDriveType(const wchar_t* path, uint32_t* type) {
    if (!path || !type) return ERROR_INVALID_PARAMETER;
    const UINT t = GetDriveTypeW(path);
    *type = t;
    return t == DRIVE_UNKNOWN || t == DRIVE_NO_ROOT_DIR ? ERROR_INVALID_DRIVE : 0;
}

bool isWin64() {
    using Wow64Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
    auto fn = kernelFunction<Wow64Fn>("IsWow64Process");
    BOOL wow = FALSE;
    return fn && fn(GetCurrentProcess(), &wow) && wow;
}

bool isWinVistaOrBetter() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    return fn && fn(&v) == 0 && v.dwMajorVersion >= 6;
}

}  // namespace kdr::sys
