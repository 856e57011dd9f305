/* kdrCmnOS events: opaque handles over Windows events, named or unnamed. */
#ifndef KDROS_EVENT_H
#define KDROS_EVENT_H
#include "entry.h"

/* Creates or opens an event into *handle; a new event is not signalled. name may be null or empty
 * (unnamed). autoReset: a successful wait resets the event (it works as a lock); otherwise it stays
 * signalled until dep_eventReset. publicAccess: a new named event gets the public security attributes
 * (dep_secGetPublicSecurity), so that every user and session can open it. A release made before the
 * wait is not lost. 0 (also when a named event already existed), 87 for a null handle pointer, else
 * the system's error (6 when the name belongs to another kind of object). */
KDROS_ENTRY(uint32_t, dep_eventCreate, (const wchar_t* name, void** handle, uint32_t autoReset, uint32_t publicAccess),
            (name, handle, autoReset, publicAccess))
/* Closes an event handle; a null handle is ignored. 0 = success. */
KDROS_ENTRY(uint32_t, dep_eventDelete, (void* handle), (handle))
/* Waits up to timeout milliseconds (0xFFFFFFFF: without limit). 0 signalled, 258 (WAIT_TIMEOUT),
 * 6 for a null handle, else the system's error. */
KDROS_ENTRY(uint32_t, dep_eventWait, (void* handle, uint32_t timeout), (handle, timeout))
/* Signals the event. 0, or 6 for a null handle, else the system's error. */
KDROS_ENTRY(uint32_t, dep_eventRelease, (void* handle), (handle))
/* Makes the event not signalled. 0, or 6 for a null handle, else the system's error. */
KDROS_ENTRY(uint32_t, dep_eventReset, (void* handle), (handle))
/* Releases the threads waiting right now and leaves the event not signalled. 0, or 6 for a null
 * handle, else the system's error. */
KDROS_ENTRY(uint32_t, dep_eventPulse, (void* handle), (handle))

#endif
