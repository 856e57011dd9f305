/* kdrCmnOS time entries. */
#ifndef KDROS_TIME_H
#define KDROS_TIME_H
#include "entry.h"

/* A calendar time in UTC; the layout of the platform's SYSTEMTIME. */
typedef struct KdrCalendarTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
} KdrCalendarTime;

/* Calendar time to a file time (100-ns intervals since 1601-01-01 UTC). The day of week is ignored.
 * 0, or 87 for a null argument or a field out of range (year before 1601, month 0 or 13, a day the
 * month lacks, hour 24, ...). */
KDROS_ENTRY(uint32_t, dep_timeCalendarToFileTime, (const KdrCalendarTime* calendar, uint64_t* fileTime),
            (calendar, fileTime))
/* File time to calendar time (day of week filled). 0, or 87 for a null argument or a time beyond the
 * calendar's range. */
KDROS_ENTRY(uint32_t, dep_timeFileTimeToCalendar, (uint64_t fileTime, KdrCalendarTime* calendar),
            (fileTime, calendar))
/* A UTC file time to local file time with the system's current bias. 0, or 87 for a null argument. */
KDROS_ENTRY(uint32_t, dep_timeFileTimeToLocal, (uint64_t utc, uint64_t* local), (utc, local))
/* The current system time as a file time. */
KDROS_ENTRY(uint64_t, dep_timeGetSystemFileTime, (void), ())

#endif
