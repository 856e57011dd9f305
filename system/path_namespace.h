// The path conversions with the newer volume functions passed in, so that the fallbacks for systems
// without them can be exercised where the functions exist.
#pragma once

#include "frame/win.h"

namespace kdr::sys {

struct VolumeFunctions {
    BOOL(WINAPI* getVolumePathNamesForVolumeName)(LPCWSTR, LPWSTR, DWORD, PDWORD) = nullptr;
    BOOL(WINAPI* getVolumeNameForVolumeMountPoint)(LPCWSTR, LPWSTR, DWORD) = nullptr;
    HANDLE(WINAPI* findFirstVolume)(LPWSTR, DWORD) = nullptr;
    BOOL(WINAPI* findNextVolume)(HANDLE, LPWSTR, DWORD) = nullptr;
    BOOL(WINAPI* findVolumeClose)(HANDLE) = nullptr;
};

// The system's functions, looked up by name in kernel32 (those it lacks stay null).
const VolumeFunctions& systemVolumeFunctions();

BOOL dosPathToNtPath(const VolumeFunctions& fn, const wchar_t* path, wchar_t* out, DWORD size);
BOOL ntPathToGuidPath(const VolumeFunctions& fn, const wchar_t* path, wchar_t* out, DWORD size);
BOOL ntPathToDosPath(const VolumeFunctions& fn, const wchar_t* path, wchar_t* out, DWORD size);

}  // namespace kdr::sys
