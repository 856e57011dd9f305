// Managed worker threads: start with a confirmed registration, heartbeat, stop with a time-out and a
// termination, and the count of silent workers.
//
// The record of a worker is freed by exactly one side. Its end state says who owns the end: the worker
// marks it finished when its procedure returns, threadStop claims it only when it is about to terminate
// the worker, or detaches it (time-out 0) to hand the record to the worker. Each side changes it only
// from running, by compare-and-swap, so whoever comes second yields: the worker parks until it is
// terminated or frees a detached record; threadStop waits for the done event of a finished worker.
// The state is no field under the registry lock: a worker terminated while it held that lock would
// leave the lock owned by a dead thread.
#include "kdrbs/threads.h"

#include "frame/win.h"
#include "kdrCmnOS.h"
#include "system/thread_record.h"

#include <atomic>
#include <new>
#include <utility>

namespace kdr::config {

namespace {

std::atomic<long> g_recordsAllocated{0};
std::atomic<long> g_recordsFreed{0};

}  // namespace

void* ThreadRecord::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    void* p = ::operator new(size, std::nothrow);
    if (p) ++g_recordsAllocated;
    return p;
}

void ThreadRecord::operator delete(void* p) noexcept {
    if (!p) return;
    ++g_recordsFreed;
    ::operator delete(p);
}

ThreadRecordCounts threadRecordCounts() { return {g_recordsAllocated.load(), g_recordsFreed.load()}; }

}  // namespace kdr::config

namespace {

using kdr::config::ThreadRecord;
using kdr::config::ThreadRegistry;

constexpr uint32_t kNotStarted = 5;  // no thread could be started
constexpr uint32_t kFlagHeartbeat = KDR_THREAD_HEARTBEAT;
constexpr uint32_t kFlagSelfRemove = KDR_THREAD_SELF_REMOVE;
constexpr uint32_t kTimeoutExitCode = ERROR_TIMEOUT;  // 1460, the exit code of a terminated worker
constexpr uint32_t kIdAttempts = 0x10000;
constexpr uint32_t kInfinite = 0xFFFFFFFF;
constexpr uint32_t kParkStepMs = 50;
// How long threadStop waits for a worker that has just released its done event to leave that call.
constexpr uint32_t kDoneEventGraceMs = 200;
// How long threadStop waits for a terminated worker to be gone before it frees the record; a record
// whose thread may still run is left allocated rather than freed under it.
constexpr uint32_t kTerminationWaitMs = 5000;

std::atomic<uint32_t> g_idCounter{0};

class RegistryLock {
public:
    explicit RegistryLock(ThreadRegistry* r) : r_(r) { r_->lock.wait(kInfinite); }
    ~RegistryLock() { r_->lock.release(); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    ThreadRegistry* r_;
};

// Built by threadStart on its stack; valid only until the new thread confirms its start.
struct ThreadStartBlock {
    ManagedThreadProc procedure;
    void* argument;
    uint32_t id;
    void* thread;
    int32_t priority;
    uint32_t flags;
    void* started;    // start-confirmation event
    uint32_t result;  // set to 8 by the new thread when it cannot register itself
    ThreadRegistry* registry;
};

uint8_t KDR_CALL heartbeat(void* opaque) {
    auto* record = static_cast<ThreadRecord*>(opaque);
    record->lastTick.store((record->flags & kFlagHeartbeat) ? dep_osGetTickCount() : 0, std::memory_order_relaxed);
    return record->keepRunning.load(std::memory_order_relaxed);
}

// Runs while the creator holds the registry lock, so it enters the registry without taking the lock.
ThreadRecord* registerSelf(ThreadStartBlock* block) {
    auto* record = new (std::nothrow) ThreadRecord;
    if (!record) return nullptr;
    record->flags = block->flags;
    record->lastTick = (block->flags & kFlagHeartbeat) ? dep_osGetTickCount() : 0;
    if (dep_eventCreate(nullptr, record->doneEvent.put(), 0, 1) != 0) record->doneEvent.take();
    try {
        if (block->registry->threads.emplace(block->id, record).second) {
            // The creator holds the lock until the start is confirmed, so nobody sees the record before
            // it owns the handle; the creator lets go of its own copy only then.
            record->thread.reset(block->thread);
            return record;
        }
    } catch (...) {
    }
    delete record;
    return nullptr;
}

uint32_t callProcedure(ManagedThreadProc procedure, void* argument, ThreadRecord* record) {
    try {
        return procedure(argument, heartbeat, record);
    } catch (...) {
        return 0;
    }
}

uint32_t KDR_CALL workerRoutine(void* opaque) {
    auto* block = static_cast<ThreadStartBlock*>(opaque);
    ThreadRecord* record = registerSelf(block);
    if (!record) {
        block->result = ERROR_NOT_ENOUGH_MEMORY;
        dep_eventRelease(block->started);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    const ManagedThreadProc procedure = block->procedure;
    void* const argument = block->argument;
    const uint32_t id = block->id;
    const int32_t priority = block->priority;
    const uint32_t flags = block->flags;
    ThreadRegistry* const registry = block->registry;
    dep_eventRelease(block->started);  // the block is gone from here on

    // The worker's own handle belongs to whoever frees the record and may be closed at any time by a
    // threadStop; the worker addresses itself through the handle that needs no closing.
    void* const self = dep_osCurrentThread();
    dep_osSetThreadPriority(self, priority);
    const uint32_t result = callProcedure(procedure, argument, record);

    uint8_t end = kdr::config::kEndRunning;
    if (!record->end.compare_exchange_strong(end, kdr::config::kEndFinished)) {
        if (end == kdr::config::kEndClaimed) {
            // threadStop owns the end and terminates this thread; touch nothing meanwhile.
            for (;;) dep_osSleep(kParkStepMs);
        }
    }
    const bool detached = end == kdr::config::kEndDetached;
    if (flags & kFlagSelfRemove) {
        dep_osSetThreadPriority(self, KDROS_PRIORITY_NORMAL);
        bool entryWasThere = false;
        {
            RegistryLock lock(registry);
            auto it = registry->threads.find(id);
            entryWasThere = it != registry->threads.end() && it->second == record;
            if (entryWasThere) registry->threads.erase(it);
        }
        void* ownHandle = nullptr;
        if (entryWasThere || detached) {
            if (entryWasThere) ownHandle = record->thread.take();  // nobody else knows it any more
            delete record;
        } else {
            dep_eventRelease(record->doneEvent.get());  // a threadStop waits for it and frees the record
        }
        dep_osEndThread(ownHandle, result);
        return result;
    }
    if (detached) {
        delete record;
    } else {
        dep_eventRelease(record->doneEvent.get());
    }
    return result;
}

uint32_t waitForEnd(ThreadRecord* record, void* thread, uint32_t timeout) {
    return record->doneEvent ? dep_eventWait(record->doneEvent.get(), timeout) : dep_osWaitForThread(thread, timeout);
}

}  // namespace

extern "C" uint32_t KDR_CALL threadStart(ManagedThreadProc procedure, uint32_t* id, void* argument, int32_t priority,
                                         uint32_t flags) {
    if (id) *id = 0;
    if (!procedure) return ERROR_INVALID_PARAMETER;
    ThreadRegistry* registry = kdr::config::threadRegistry();
    if (!registry) return kNotStarted;
    RegistryLock lock(registry);

    kdr::own::UniqueOsEvent started;
    if (dep_eventCreate(L"", started.put(), 0, 0) != 0) return kNotStarted;
    ThreadStartBlock block{procedure, argument, 0, nullptr, priority, flags, started.get(), 0, registry};

    kdr::own::UniqueOsThread thread;
    const uint32_t startFlags = (flags & ~(kFlagHeartbeat | kFlagSelfRemove)) | KDROS_THREAD_SUSPENDED;
    if (dep_osBeginThread(workerRoutine, &block, startFlags, thread.put()) != 0 || !thread) return kNotStarted;

    uint32_t newId = 0;
    for (uint32_t attempt = 0; attempt < kIdAttempts; ++attempt) {
        newId = ++g_idCounter;
        if (newId != 0 && registry->threads.find(newId) == registry->threads.end()) break;
    }
    block.id = newId;
    block.thread = thread.get();
    dep_osSetThreadPriority(thread.get(), KDROS_PRIORITY_NORMAL);
    if (dep_osSuspendThread(thread.get(), 0) != 0) {
        // The thread never ran: nothing of it is registered.
        dep_osTerminateThread(thread.get(), kNotStarted);
        dep_osWaitForThread(thread.get(), kInfinite);
        return kNotStarted;
    }
    dep_eventWait(started.get(), kInfinite);
    if (block.result != 0) return block.result;
    thread.take();  // the registered record owns it now
    if (id) *id = newId;
    return 0;
}

extern "C" uint32_t KDR_CALL threadStop(uint32_t id, uint32_t timeout) {
    if (id == 0) return ERROR_INVALID_PARAMETER;
    ThreadRegistry* registry = kdr::config::threadRegistry();
    if (!registry) return ERROR_INVALID_PARAMETER;
    ThreadRecord* record = nullptr;
    kdr::own::UniqueOsThread thread;
    {
        RegistryLock lock(registry);
        auto it = registry->threads.find(id);
        if (it == registry->threads.end()) return ERROR_INVALID_PARAMETER;
        record = it->second;
        record->keepRunning.store(0, std::memory_order_relaxed);
        registry->threads.erase(it);
        // Taken under the lock that a self-removing worker checks before it takes the handle itself; a
        // detached record may be freed by its worker from here on, and the handle stays ours.
        thread = std::move(record->thread);
    }

    uint32_t rc = waitForEnd(record, thread.get(), timeout);
    bool freeHere = true, terminated = false;
    if (rc != 0) {
        uint8_t end = kdr::config::kEndRunning;
        const uint8_t mine = timeout != 0 ? kdr::config::kEndClaimed : kdr::config::kEndDetached;
        if (!record->end.compare_exchange_strong(end, mine)) {
            rc = waitForEnd(record, thread.get(), kInfinite);  // the worker finished just now
        } else if (mine == kdr::config::kEndDetached) {
            freeHere = false;
        } else {
            terminated = true;
            rc = dep_osTerminateThread(thread.get(), kTimeoutExitCode);
            // Termination completes asynchronously; the worker may still touch its record until then.
            if (dep_osWaitForThread(thread.get(), kTerminationWaitMs) != 0) freeHere = false;
        }
    }
    if (freeHere && record->doneEvent && !terminated) dep_osWaitForThread(thread.get(), kDoneEventGraceMs);
    thread.reset();
    if (freeHere) delete record;
    return rc;
}

extern "C" uint32_t KDR_CALL threadCheckAll(uint32_t* total, uint32_t* notResponding, uint32_t silence) {
    if (!total || !notResponding) return ERROR_INVALID_PARAMETER;
    *total = 0;
    *notResponding = 0;
    ThreadRegistry* registry = kdr::config::threadRegistry();
    if (!registry) return 0;
    const uint32_t now = dep_osGetTickCount();
    RegistryLock lock(registry);
    *total = static_cast<uint32_t>(registry->threads.size());
    for (const auto& [id, record] : registry->threads) {
        if (!(record->flags & kFlagHeartbeat)) continue;
        // Compared as a distance so that the tick's wrap after 49.7 days does not count live workers;
        // a heartbeat newer than now is alive.
        const uint32_t elapsed = now - record->lastTick.load(std::memory_order_relaxed);
        if (static_cast<int32_t>(elapsed) > 0 && elapsed > silence) ++*notResponding;
    }
    return 0;
}
