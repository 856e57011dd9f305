/* kdrCmnIS list of critical Windows system files. */
#ifndef KDRIS_CRITICAL_H
#define KDRIS_CRITICAL_H
#include "entry.h"

/* Location, flags bits 0-3: where the file lies. */
#define KDRIS_CRIT_IN_WINDOWS 0x0u  /* directly in the Windows folder */
#define KDRIS_CRIT_IN_SYSTEM32 0x1u /* in system32 (SysWOW64 on 64-bit Windows as well) */
/* First Windows version on which the file is critical, flags bits 4-7. */
#define KDRIS_CRIT_ANY_VERSION 0x00u
#define KDRIS_CRIT_SINCE_2000 0x50u
#define KDRIS_CRIT_SINCE_XP 0x60u
#define KDRIS_CRIT_SINCE_VISTA 0x70u

typedef struct CriticalSystemFile {
    const wchar_t* name; /* upper-case file name, e.g. L"NTDLL.DLL" */
    uint32_t flags;
} CriticalSystemFile;

/* The list, sorted in ascending order of UTF-16 code units, owned by kdrCmnIS and valid while it is
 * loaded; *count receives the number of entries (when count is not null). */
KDRIS_ENTRY(const CriticalSystemFile*, GetCriticalSystemFiles, (uint32_t* count), (count))

#endif
