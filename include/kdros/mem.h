/* kdrCmnOS memory: virtual memory, reading another process, and copies that survive faults of
 * mapped memory. */
#ifndef KDROS_MEM_H
#define KDROS_MEM_H
#include "entry.h"

/* Reserves and/or commits size bytes (the system's allocation type and page protection values, e.g.
 * 0x1000 commit and 4 read-write). *address holds the wanted base or null on entry and the block on
 * return. 0 or the system's error (8 when memory is lacking). */
KDROS_ENTRY(uint32_t, dep_memVirtualAlloc, (void** address, uint32_t size, uint32_t type, uint32_t protect),
            (address, size, type, protect))
/* Releases or decommits (the system's free type, e.g. 0x8000 release with size 0). */
KDROS_ENTRY(uint32_t, dep_memVirtualFree, (void* address, uint32_t size, uint32_t type), (address, size, type))

/* Opens another process with the system's access rights (16: read its memory) into *process. */
KDROS_ENTRY(uint32_t, dep_memOpenProcess, (uint32_t processId, void** process, uint32_t access),
            (processId, process, access))
/* Reads size bytes at address of the process (addresses above 4 GiB too, where the system allows it).
 * 0, 299 for a partial read, or the system's error. */
KDROS_ENTRY(uint32_t, dep_memReadProcessMemory, (void* process, uint64_t address, uint32_t size, void* buffer),
            (process, address, size, buffer))
/* Closes a process opened by dep_memOpenProcess. 0, 6 for null, or the system's error. */
KDROS_ENTRY(uint32_t, dep_memCloseProcess, (void* process), (process))

/* Copies count bytes as memcpy does, but a fault raised by the system while touching either side (a
 * mapped file that shrank, a medium that went away) ends the copy: 0, 30 when the source faulted, 29
 * when the destination did. The bytes before the fault are copied. The ranges must not overlap. */
KDROS_ENTRY(uint32_t, dep_memGuardedCopy, (void* destination, const void* source, uint32_t count),
            (destination, source, count))
/* Finds the first byte equal to value among count bytes under the same protection: *index receives
 * its offset, or count when there is none. 0, or 30 when the memory faulted. */
KDROS_ENTRY(uint32_t, dep_memGuardedFindByte, (const void* data, uint32_t count, uint32_t value, uint32_t* index),
            (data, count, value, index))

#endif
