/* kdrCmnOS system facts: allocation granularity, folders, ticks, process identity, version. */
#ifndef KDROS_SYS_H
#define KDROS_SYS_H
#include "entry.h"

/* The allocation granularity of file views, in bytes (64 KiB on every supported system). */
KDROS_ENTRY(uint32_t, dep_osGetGranularity, (void), ())
/* The memory page size in bytes. */
KDROS_ENTRY(uint32_t, dep_osGetPageSize, (void), ())
/* Writes a system folder into buffer (capacity chars, NUL-terminated, no trailing '\' added):
 * which 0 = the Windows folder, 1 = the system32 folder. Returns its length, 0 on failure
 * (last error set; 122 when capacity is too small). */
KDROS_ENTRY(uint32_t, dep_osGetSystemDir, (wchar_t* buffer, uint32_t which, uint32_t capacity),
            (buffer, which, capacity))
/* Milliseconds since the system started (wraps after 49.7 days). */
KDROS_ENTRY(uint32_t, dep_osGetTickCount, (void), ())
/* The calling process's identifier. */
KDROS_ENTRY(uint32_t, dep_osGetCurrentProcessID, (void), ())
/* Sleeps the calling thread for the given milliseconds. */
KDROS_ENTRY(void, dep_osSleep, (uint32_t milliseconds), (milliseconds))

/* The calling thread's identifier. */
KDROS_ENTRY(uint32_t, dep_osGetCurrentThreadID, (void), ())
/* Reads the performance counter into *count: 1, or 0 when the system has none (or count is null). */
KDROS_ENTRY(uint8_t, dep_osQueryPerformanceCounter, (uint64_t* count), (count))
/* Version facts: 1 when the running system is at least that version, else 0. */
KDROS_ENTRY(uint8_t, dep_osIsWin2kOrBetter, (void), ())
KDROS_ENTRY(uint8_t, dep_osIsWinXPOrBetter, (void), ())
KDROS_ENTRY(uint8_t, dep_osIsVistaOrBetter, (void), ())
/* 1 when this 32-bit process runs under WOW64 on 64-bit Windows, else 0. */
KDROS_ENTRY(uint8_t, dep_osIsWow64, (void), ())
/* The number of processors of the machine. */
KDROS_ENTRY(uint32_t, dep_osGetProcessorCount, (void), ())

#endif
