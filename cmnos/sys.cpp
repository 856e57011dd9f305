#include "kdrCmnOS.h"
#include "frame/win.h"

extern "C" uint32_t KDR_CALL dep_osGetGranularity(void) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwAllocationGranularity;
}

extern "C" uint32_t KDR_CALL dep_osGetPageSize(void) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
}

extern "C" uint32_t KDR_CALL dep_osGetSystemDir(wchar_t* buffer, uint32_t which, uint32_t capacity) {
    if (!buffer || capacity == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT n = which == 0 ? GetWindowsDirectoryW(buffer, capacity) : GetSystemDirectoryW(buffer, capacity);
    if (n >= capacity) {
        buffer[0] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return n;
}

extern "C" uint32_t KDR_CALL dep_osGetTickCount(void) { return GetTickCount(); }

extern "C" uint32_t KDR_CALL dep_osGetCurrentProcessID(void) { return GetCurrentProcessId(); }

extern "C" void KDR_CALL dep_osSleep(uint32_t milliseconds) { Sleep(milliseconds); }

extern "C" uint32_t KDR_CALL dep_osGetCurrentThreadID(void) { return GetCurrentThreadId(); }

extern "C" uint32_t KDR_CALL dep_osGetProcessorCount(void) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwNumberOfProcessors;
}

extern "C" uint8_t KDR_CALL dep_osIsWin2kOrBetter(void) {
    // GetVersionEx lies above 8.0 without a manifest, but only the 5.0 boundary matters here.
    OSVERSIONINFOW vi{};
    vi.dwOSVersionInfoSize = sizeof vi;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&vi)) return 1;
#pragma GCC diagnostic pop
    return vi.dwPlatformId == VER_PLATFORM_WIN32_NT && vi.dwMajorVersion >= 5;
}
