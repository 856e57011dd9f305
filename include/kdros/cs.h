/* kdrCmnOS critical sections: opaque handles over Windows critical sections. */
#ifndef KDROS_CS_H
#define KDROS_CS_H
#include "entry.h"

/* Create a critical section into *handle. 0, or 8 without memory, 87 for a null handle pointer. */
KDROS_ENTRY(uint32_t, dep_csCreate, (void** handle), (handle))
/* Delete a critical section made by dep_csCreate; a null handle is ignored. 0 = success. */
KDROS_ENTRY(uint32_t, dep_csDelete, (void* handle), (handle))
/* Enter without time limit (recursive for the owning thread). 0, or 6 for a null handle. */
KDROS_ENTRY(uint32_t, dep_csWait, (void* handle), (handle))
/* Try to enter without waiting: 0 entered, 258 (WAIT_TIMEOUT) busy, 6 for a null handle. */
KDROS_ENTRY(uint32_t, dep_csTryWait, (void* handle), (handle))
/* Leave once. 0, or 6 for a null handle. */
KDROS_ENTRY(uint32_t, dep_csRelease, (void* handle), (handle))

#endif
