/* kdrCmnOS mutexes: opaque handles over Windows mutexes, named or unnamed. */
#ifndef KDROS_MUTEX_H
#define KDROS_MUTEX_H
#include "entry.h"

/* Creates or opens a mutex, not owned, into *handle. name may be null or empty (unnamed). 0 (also when
 * a named mutex already existed), 87 for a null handle pointer, else the system's error (6 when the
 * name belongs to another kind of object). */
KDROS_ENTRY(uint32_t, dep_mutexCreate, (const wchar_t* name, void** handle), (name, handle))
/* Closes a mutex handle; a null handle is ignored. 0 = success. */
KDROS_ENTRY(uint32_t, dep_mutexDelete, (void* handle), (handle))
/* Takes the mutex (recursive for the owning thread), waiting up to timeout milliseconds (0xFFFFFFFF:
 * without limit). 0 when owned, also when its last owner ended without releasing it; 258
 * (WAIT_TIMEOUT); 6 for a null handle; else the system's error. */
KDROS_ENTRY(uint32_t, dep_mutexWait, (void* handle, uint32_t timeout), (handle, timeout))
/* Releases one level of ownership. 0; 288 (ERROR_NOT_OWNER) when the caller does not own it; 6 for a
 * null handle. */
KDROS_ENTRY(uint32_t, dep_mutexRelease, (void* handle), (handle))

#endif
