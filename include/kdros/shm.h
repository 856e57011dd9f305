/* kdrCmnOS named shared memory: page-file-backed sections that processes share by name. */
#ifndef KDROS_SHM_H
#define KDROS_SHM_H
#include "entry.h"

/* Creates or opens the named section of size bytes (zero-filled when new) into *mapping. security is
 * a SECURITY_ATTRIBUTES pointer for a new section (null: default, see dep_secGetPublicSecurity).
 * 0 created, 183 (ERROR_ALREADY_EXISTS) opened an existing one (*mapping valid in both cases); 87 for
 * a null or empty name, a size of 0 or a null mapping pointer; else the system's error. */
KDROS_ENTRY(uint32_t, dep_memCreateSection, (const wchar_t* name, uint32_t size, void* security, void** mapping),
            (name, size, security, mapping))
/* Maps the whole section for reading and writing into *view. 0, 87 for a null argument, else the
 * system's error. */
KDROS_ENTRY(uint32_t, dep_memMapSection, (void* mapping, void** view), (mapping, view))
/* Unmaps a view of dep_memMapSection; null is ignored. 0 = success. */
KDROS_ENTRY(uint32_t, dep_memUnmapSection, (void* view), (view))
/* Closes a section handle; null is ignored. 0 = success. */
KDROS_ENTRY(uint32_t, dep_memCloseSection, (void* mapping), (mapping))

/* Creates or opens named shared memory of size bytes with default security and maps it: *memory
 * receives its address. The layer keeps the section open until dep_memCloseSharedMemory, so that the
 * name stays joinable. Results as dep_memCreateSection: 0 created (zero-filled), 183 joined. */
KDROS_ENTRY(uint32_t, dep_memCreateSharedMemory, (const wchar_t* name, uint32_t size, void** memory),
            (name, size, memory))
/* Unmaps memory of dep_memCreateSharedMemory and closes its section; null is ignored. 0, or 6 for an
 * address the layer did not hand out. */
KDROS_ENTRY(uint32_t, dep_memCloseSharedMemory, (void* memory), (memory))

#endif
