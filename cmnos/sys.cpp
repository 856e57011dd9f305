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

// Zero for which selects the Windows directory, any other value the system directory. Returns the
// length without terminator, or 0 with the last error set.
extern "C" uint32_t KDR_CALL dep_osGetSystemDir(wchar_t* buffer, uint32_t which, uint32_t capacity) {
    if (!buffer || capacity == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT n = which == 0 ? GetWindowsDirectoryW(buffer, capacity) : GetSystemDirectoryW(buffer, capacity);
    // A buffer that is too small makes the system return the size needed, terminator included:
    // "C:\Windows" has 10 characters, so capacity 10 yields 11 and is refused, while 11 yields 10.
    if (n >= capacity) {
        buffer[0] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return n;
}

// Wraps to 0 after about 49.7 days, so compare times by unsigned subtraction.
extern "C" uint32_t KDR_CALL dep_osGetTickCount(void) { return GetTickCount(); }

extern "C" uint32_t KDR_CALL dep_osGetCurrentProcessID(void) { return GetCurrentProcessId(); }

extern "C" void KDR_CALL dep_osSleep(uint32_t milliseconds) { Sleep(milliseconds); }

namespace {

// GetVersionEx lies to programs without a manifest; the kernel's own numbers do not.
bool atLeast(DWORD major, DWORD minor) {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // Filled on the first call and reused by later ones.
    static OSVERSIONINFOW version = [] {
        OSVERSIONINFOW v{};
        v.dwOSVersionInfoSize = sizeof v;
        auto fn = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
        // Without an answer 5.0 is assumed: the Windows 2000 check then says yes and the XP check
        // no.
        if (!fn || fn(&v) != 0) {
            v.dwMajorVersion = 5;
            v.dwMinorVersion = 0;
        }
        return v;
    }();
    // The minor number counts only when the majors are equal: 6.0 passes a test for 5.1.
    return version.dwMajorVersion > major || (version.dwMajorVersion == major && version.dwMinorVersion >= minor);
}

}  // namespace

extern "C" uint8_t KDR_CALL dep_osIsWin2kOrBetter(void) { return atLeast(5, 0) ? 1 : 0; }

extern "C" uint8_t KDR_CALL dep_osIsWinXPOrBetter(void) { return atLeast(5, 1) ? 1 : 0; }

extern "C" uint8_t KDR_CALL dep_osIsVistaOrBetter(void) { return atLeast(6, 0) ? 1 : 0; }

// IsWow64Process came with XP SP2; without it the process cannot be under WOW64.
extern "C" uint8_t KDR_CALL dep_osIsWow64(void) {
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, BOOL*);
    auto fn = reinterpret_cast<IsWow64ProcessFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
    BOOL wow64 = FALSE;
    return fn && fn(GetCurrentProcess(), &wow64) && wow64 ? 1 : 0;
}

extern "C" uint32_t KDR_CALL dep_osGetCurrentThreadID(void) { return GetCurrentThreadId(); }

extern "C" uint8_t KDR_CALL dep_osQueryPerformanceCounter(uint64_t* count) {
    LARGE_INTEGER v;
    if (!count || !QueryPerformanceCounter(&v)) return 0;
    *count = static_cast<uint64_t>(v.QuadPart);
    return 1;
}

extern "C" uint32_t KDR_CALL dep_osGetProcessorCount(void) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwNumberOfProcessors;
}
