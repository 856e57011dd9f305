// Native stand-ins for the few kdrCmnOS entries the parsing cores call: calendar arithmetic with the
// platform's range rules, the clock, and critical sections over std::mutex.
#include <time.h>

#include <mutex>
#include <new>

#include "kdrCmnOS.h"

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr uint64_t kSecondsPerDay = 86400;
constexpr uint32_t kInvalid = 87;

bool leap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month must be 1 to 12, since it indexes the table without a check.
uint32_t daysIn(uint32_t y, uint32_t m) {
    static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}
// Days from 1601-01-01 to the first day of the year, which must not be before 1601 or the
// subtraction wraps. 1601 opens a 400-year cycle, so plain divisions count the leap years passed:
// for 1605, y is 4 and the result is 1460 + 1 = 1461.
uint64_t daysBefore(uint32_t year) {
    const uint64_t y = year - 1601;
    return y * 365 + y / 4 - y / 100 + y / 400;
}

}  // namespace

extern "C" uint32_t dep_timeCalendarToFileTime(const KdrCalendarTime* c, uint64_t* fileTime) {
    if (!c || !fileTime) return kInvalid;
    // The order matters: the month is proved to be in range before daysIn uses it as an index.
    if (c->year < 1601 || c->year > 30827 || c->month < 1 || c->month > 12 || c->day < 1 ||
        c->day > daysIn(c->year, c->month) || c->hour > 23 || c->minute > 59 || c->second > 59 ||
        c->milliseconds > 999)
        return kInvalid;
    uint64_t days = daysBefore(c->year);
    for (uint32_t m = 1; m < c->month; ++m) days += daysIn(c->year, m);
    days += c->day - 1;
    // For 1601-01-02 00:00:01, days is 1 and this gives 86401 seconds, or 864010000000 ticks of
    // 100 ns.
    const uint64_t seconds = days * kSecondsPerDay + c->hour * 3600u + c->minute * 60u + c->second;
    *fileTime = seconds * kTicksPerSecond + c->milliseconds * 10000ull;
    return 0;
}

extern "C" uint32_t dep_timeFileTimeToCalendar(uint64_t fileTime, KdrCalendarTime* c) {
    // Values with the top bit set are refused, which also keeps the year small enough for its
    // 16-bit field.
    if (!c || fileTime >= 0x8000000000000000ull) return kInvalid;
    uint64_t seconds = fileTime / kTicksPerSecond;
    uint64_t days = seconds / kSecondsPerDay;
    const uint32_t rest = static_cast<uint32_t>(seconds % kSecondsPerDay);
    KdrCalendarTime out{};
    out.dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
    // Whole years, then whole months, are taken off until days is the zero-based day within the
    // month; hence the + 1 when the day is stored. With days = 31, no year is removed, January is,
    // and the result is February 1.
    uint32_t year = 1601;
    while (days >= (leap(year) ? 366u : 365u)) days -= leap(year++) ? 366 : 365;
    uint32_t month = 1;
    while (days >= daysIn(year, month)) days -= daysIn(year, month++);
    out.year = static_cast<uint16_t>(year);
    out.month = static_cast<uint16_t>(month);
    out.day = static_cast<uint16_t>(days + 1);
    out.hour = static_cast<uint16_t>(rest / 3600);
    out.minute = static_cast<uint16_t>(rest / 60 % 60);
    out.second = static_cast<uint16_t>(rest % 60);
    out.milliseconds = static_cast<uint16_t>(fileTime / 10000 % 1000);
    *c = out;
    return 0;
}

extern "C" uint64_t dep_timeGetSystemFileTime(void) {
    // The constant is the 134774 days from 1601 to 1970 in seconds. The result moves in whole
    // seconds, because time() does.
    return (static_cast<uint64_t>(time(nullptr)) + 11644473600ull) * kTicksPerSecond;
}

extern "C" uint32_t dep_csCreate(void** handle) {
    if (!handle) return kInvalid;
    *handle = new (std::nothrow) std::recursive_mutex;
    return *handle ? 0 : 8;
}
extern "C" uint32_t dep_csDelete(void* handle) {
    delete static_cast<std::recursive_mutex*>(handle);
    return 0;
}
extern "C" uint32_t dep_csWait(void* handle) {
    if (handle) static_cast<std::recursive_mutex*>(handle)->lock();
    return 0;
}
extern "C" uint32_t dep_csTryWait(void* handle) {
    // Returns 0 only when the lock was taken; a null handle gives 1, as a lock held by another
    // thread does.
    return handle && static_cast<std::recursive_mutex*>(handle)->try_lock() ? 0 : 1;
}
extern "C" uint32_t dep_csRelease(void* handle) {
    if (handle) static_cast<std::recursive_mutex*>(handle)->unlock();
    return 0;
}
