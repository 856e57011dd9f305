/* kdrCmnBS managed threads and CPU limiting.
 *
 * Managed threads: threadStart runs a procedure on a new thread entered in a process-wide registry
 * under a small id; the procedure calls the heartbeat it is given to say it is alive and to learn
 * whether it should stop; threadStop asks it to stop, waits and terminates it after the time-out;
 * threadCheckAll counts the registered workers and the silent ones. They need cmnbInit.
 *
 * CPU limiting: LimitThreadCPU watches a thread and suspends it for short periods so that its share of
 * one processor stays near the given percentage; LimitCurrentThreadCPU does so for the calling thread
 * from a watcher thread of its own. They need no initialization. */
#ifndef KDRBS_THREADS_H
#define KDRBS_THREADS_H
#include "../kdr_common.h"

/* Nonzero while the worker should go on, 0 once threadStop was called for it. Call it with the record
 * pointer the procedure received. */
typedef uint8_t(KDR_CALL* ThreadHeartbeat)(void* record);
/* The worker's procedure; its result is the thread's exit code. */
typedef uint32_t(KDR_CALL* ManagedThreadProc)(void* argument, ThreadHeartbeat heartbeat, void* record);

/* threadStart flags. */
#define KDR_THREAD_HEARTBEAT   0x1u /* each heartbeat stores the tick; threadCheckAll watches the worker */
#define KDR_THREAD_SELF_REMOVE 0x2u /* the worker leaves the registry (and frees its record) when it returns */

/* Starts procedure(argument, heartbeat, record) at the given kdrCmnOS priority (KDROS_PRIORITY_*) and
 * stores its id (0 first; id may be null). 0; 5 when no thread could be started (also before cmnbInit);
 * 8 when the new thread could not register itself; 87 for a null procedure. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL threadStart(ManagedThreadProc procedure, uint32_t* id, void* argument,
                                                     int32_t priority, uint32_t flags);
/* Asks the worker to stop and waits up to timeout ms (0: not at all, 0xFFFFFFFF: without limit); a worker
 * still running after a nonzero time-out is terminated with exit code 1460. 0 when it ended in time; 87 for
 * id 0 or an id not registered; with time-out 0 and a running worker the wait's result (258): the worker
 * then frees its record itself; after a termination the termination's result. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL threadStop(uint32_t id, uint32_t timeout);
/* total := registered workers; notResponding := those with KDR_THREAD_HEARTBEAT silent for longer than
 * silence ms. 0, 87 for a null out pointer. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL threadCheckAll(uint32_t* total, uint32_t* notResponding, uint32_t silence);

/* Blocks while keeping the thread (a handle with query, suspend and resume rights) near percent of one
 * processor: it samples 60 ms windows and suspends the thread in multiples of 10 ms. TRUE when it ended
 * because the thread exited or *stopFlag became nonzero (stopFlag may be null); FALSE for a null handle,
 * percent 0 or no performance counter. */
KDR_EXTERN_C KDRBS_API int KDR_CALL LimitThreadCPU(void* thread, uint32_t percent, volatile uint32_t* stopFlag);
/* Starts a watcher that limits the calling thread as LimitThreadCPU does; sets *stopFlag to 0 when given.
 * The watcher ends when the thread exits or *stopFlag becomes nonzero. TRUE when it was started. */
KDR_EXTERN_C KDRBS_API int KDR_CALL LimitCurrentThreadCPU(uint32_t percent, volatile uint32_t* stopFlag);

#endif
