#include "kdrCmnOS.h"
#include "frame/win.h"

#include <string.h>

namespace {
// Widened before the shift: high 1 and low 2 give 0x100000002.
uint64_t fromFileTime(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
}  // namespace

extern "C" uint32_t KDR_CALL dep_timeCalendarToFileTime(const KdrCalendarTime* calendar, uint64_t* fileTime) {
    if (!calendar || !fileTime) return ERROR_INVALID_PARAMETER;
    SYSTEMTIME st;
    // The fields are copied as raw bytes, so both types must have the same size.
    static_assert(sizeof(st) == sizeof(*calendar));
    memcpy(&st, calendar, sizeof(st));
    FILETIME ft;
    // An impossible date such as 30 February is refused, and *fileTime stays untouched.
    if (!SystemTimeToFileTime(&st, &ft)) return ERROR_INVALID_PARAMETER;
    *fileTime = fromFileTime(ft);
    return 0;
}

extern "C" uint32_t KDR_CALL dep_timeFileTimeToCalendar(uint64_t fileTime, KdrCalendarTime* calendar) {
    if (!calendar) return ERROR_INVALID_PARAMETER;
    FILETIME ft{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    SYSTEMTIME st;
    // Values with the top bit set are refused.
    if (!FileTimeToSystemTime(&ft, &st)) return ERROR_INVALID_PARAMETER;
    memcpy(calendar, &st, sizeof(st));
    return 0;
}

extern "C" uint32_t KDR_CALL dep_timeFileTimeToLocal(uint64_t utc, uint64_t* local) {
    if (!local) return ERROR_INVALID_PARAMETER;
    FILETIME in{static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
    FILETIME out;
    if (!FileTimeToLocalFileTime(&in, &out)) return GetLastError();
    *local = fromFileTime(out);
    return 0;
}

extern "C" uint64_t KDR_CALL dep_timeGetSystemFileTime(void) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return fromFileTime(ft);
}
