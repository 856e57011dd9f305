// The record of one managed worker, shared by the worker and threadStop. Who frees it is decided by
// its end state (see threads.cpp).
#pragma once

#include "config/thread_registry.h"
#include "frame/os_owner.h"

#include <stdint.h>

#include <atomic>
#include <cstddef>

namespace kdr::config {

// The finished/detached handshake as one state, changed only by compare-and-swap from running.
enum ThreadEnd : uint8_t {
    kEndRunning = 0,
    kEndFinished = 1,  // the procedure returned; the worker ends by itself
    kEndClaimed = 2,   // threadStop terminates the worker, which parks meanwhile
    kEndDetached = 3,  // threadStop gave up waiting; the worker frees the record
};

struct ThreadRecord {
    // The worker's handle, taken out of the record by whoever removes it from the registry: threadStop,
    // or the self-removing worker, which closes it as it ends.
    kdr::own::UniqueOsThread thread;
    kdr::own::UniqueOsEvent doneEvent;  // released by the worker at its end; empty when it could not be made
    uint32_t flags = 0;
    std::atomic<uint32_t> lastTick{0};   // written by the worker's heartbeat only
    std::atomic<uint8_t> keepRunning{1};  // cleared by threadStop only
    std::atomic<uint8_t> end{0};          // ThreadEnd: who owns the end of the worker

    // Records are counted so that a test sees each one freed exactly once.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
};

// Records allocated and freed since the process started.
struct ThreadRecordCounts {
    long allocated;
    long freed;
};
ThreadRecordCounts threadRecordCounts();

}  // namespace kdr::config
