/* kdrCmnOS thread entries: opaque thread handles over Windows threads. */
#ifndef KDROS_THREAD_H
#define KDROS_THREAD_H
#include "entry.h"

/* The routine of a thread started by dep_osBeginThread; its result becomes the exit code. */
typedef uint32_t(KDR_CALL* KdrOsThreadRoutine)(void* argument);

/* dep_osBeginThread flag: the thread is created suspended and runs after dep_osSuspendThread(h, 0).
 * Every other bit is reserved and ignored. */
#define KDROS_THREAD_SUSPENDED 0x4u

/* Thread priorities of the OS layer: 5 is normal, each step one Windows level. Other values give 87. */
#define KDROS_PRIORITY_IDLE          2
#define KDROS_PRIORITY_LOWEST        3
#define KDROS_PRIORITY_BELOW_NORMAL  4
#define KDROS_PRIORITY_NORMAL        5
#define KDROS_PRIORITY_ABOVE_NORMAL  6
#define KDROS_PRIORITY_HIGHEST       7
#define KDROS_PRIORITY_TIME_CRITICAL 8

/* Starts routine(argument) on a new thread with the default stack into *handle (null on failure).
 * 0, 87 for a null routine or handle pointer, else the system's error. */
KDROS_ENTRY(uint32_t, dep_osBeginThread, (KdrOsThreadRoutine routine, void* argument, uint32_t flags, void** handle),
            (routine, argument, flags, handle))
/* Ends the calling thread with exitCode after closing handle (null: nothing to close). Never returns. */
KDROS_ENTRY(void, dep_osEndThread, (void* handle, uint32_t exitCode), (handle, exitCode))
/* A handle of the calling thread that needs no closing and stays valid while the thread runs. */
KDROS_ENTRY(void*, dep_osCurrentThread, (void), ())
/* Closes a thread handle; the thread goes on. A null handle is ignored. 0 = success. */
KDROS_ENTRY(uint32_t, dep_osCloseThread, (void* handle), (handle))
/* suspend nonzero: suspends the thread once more; 0: takes one suspension back (a thread created
 * suspended starts running). 0, 6 for a null handle, else the system's error. */
KDROS_ENTRY(uint32_t, dep_osSuspendThread, (void* handle, uint32_t suspend), (handle, suspend))
/* Sets the priority (KDROS_PRIORITY_*). 0, 6 for a null handle, 87 for another value, else the
 * system's error. */
KDROS_ENTRY(uint32_t, dep_osSetThreadPriority, (void* handle, int32_t priority), (handle, priority))
/* Waits up to timeout milliseconds (0xFFFFFFFF: without limit) for the thread to end. 0 ended,
 * 258 (WAIT_TIMEOUT), 6 for a null handle, else the system's error. */
KDROS_ENTRY(uint32_t, dep_osWaitForThread, (void* handle, uint32_t timeout), (handle, timeout))
/* Ends the thread from outside with exitCode; it gets no chance to clean up. 0, 6 for a null handle,
 * else the system's error. */
KDROS_ENTRY(uint32_t, dep_osTerminateThread, (void* handle, uint32_t exitCode), (handle, exitCode))
/* The thread's exit code into *code (259, STILL_ACTIVE, while it runs). 0, 6 for a null handle, 87 for
 * a null code pointer, else the system's error. */
KDROS_ENTRY(uint32_t, dep_osGetThreadExitCode, (void* handle, uint32_t* code), (handle, code))

#endif
