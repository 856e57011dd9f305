// Managed threads: the heartbeat and the stop it carries, silent workers, termination after the
// time-out, self-removal, the detached end, bad input, and many threads starting and stopping workers
// at once. Records are counted, so every case shows that each record is freed exactly once.
#include "kdrCmnBS.h"
#include "kdrCmnOS.h"

#include "system/thread_record.h"
#include "testing/product_prefix.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

using kdr::config::threadRecordCounts;

constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Attached explicitly: the implicit attach of a first cmnbInit would outlive the test and leave later
// tests of the program attached with this one's settings.
class ManagedThreads : public kdrtest::AttachedLibrary {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AttachedLibrary::SetUp());
        ASSERT_EQ(0, cmnbInit(0));
        counts_ = threadRecordCounts();
    }
    void TearDown() override {
        cmnbFree(nullptr);
        AttachedLibrary::TearDown();
    }

    long allocatedSinceStart() const { return threadRecordCounts().allocated - counts_.allocated; }
    long freedSinceStart() const { return threadRecordCounts().freed - counts_.freed; }

    // Polls until every record allocated by the test is freed again (detached workers free theirs late).
    bool allFreedWithin(DWORD ms) const {
        const DWORD begin = GetTickCount();
        while (freedSinceStart() != allocatedSinceStart()) {
            if (GetTickCount() - begin > ms) return false;
            Sleep(5);
        }
        return true;
    }

    kdr::config::ThreadRecordCounts counts_{};
};

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE* out() { return &h_; }

private:
    HANDLE h_;
};

enum class Behaviour {
    PollUntilStopped,   // heartbeats every millisecond until asked to stop
    IgnoreStop,         // heartbeats forever and never returns
    ReturnAtOnce,       // returns without a heartbeat
    SilentUntilGate,    // never heartbeats; returns once the gate opens
    PollThenGate,       // heartbeats until asked to stop, then waits for the gate
    Throw,              // lets an exception escape
};

struct Worker {
    Behaviour behaviour = Behaviour::PollUntilStopped;
    uint32_t result = 7;
    HANDLE gate = nullptr;         // manual-reset event of the test
    Handle self;                   // the worker's own thread, for its exit code
    Handle ready{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<int> heartbeats{0};
    int priority = 99;  // the worker's Windows priority as it runs
};

uint32_t KDR_CALL workerProc(void* argument, ThreadHeartbeat heartbeat, void* record) {
    auto* w = static_cast<Worker*>(argument);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), w->self.out(), SYNCHRONIZE |
                    THREAD_QUERY_INFORMATION, FALSE, 0);
    w->priority = GetThreadPriority(GetCurrentThread());
    SetEvent(w->ready.get());
    switch (w->behaviour) {
    case Behaviour::PollUntilStopped:
        while (heartbeat(record)) {
            ++w->heartbeats;
            Sleep(1);
        }
        break;
    case Behaviour::IgnoreStop:
        for (;;) {
            heartbeat(record);
            ++w->heartbeats;
            Sleep(1);
        }
    case Behaviour::ReturnAtOnce:
        break;
    case Behaviour::SilentUntilGate:
        WaitForSingleObject(w->gate, INFINITE);
        break;
    case Behaviour::PollThenGate:
        while (heartbeat(record)) Sleep(1);
        WaitForSingleObject(w->gate, INFINITE);
        break;
    case Behaviour::Throw:
        throw 1;
    }
    return w->result;
}

uint32_t start(Worker& w, uint32_t flags, int32_t priority = KDROS_PRIORITY_NORMAL) {
    uint32_t id = 0;
    EXPECT_EQ(0u, threadStart(workerProc, &id, &w, priority, flags));
    EXPECT_NE(0u, id);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(w.ready.get(), 10000));
    return id;
}

DWORD exitCodeAfterEnd(Worker& w) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(w.self.get(), 10000));
    DWORD code = 0;
    GetExitCodeThread(w.self.get(), &code);
    return code;
}

uint32_t registered() {
    uint32_t total = 0, silent = 0;
    EXPECT_EQ(0u, threadCheckAll(&total, &silent, 0));
    return total;
}

TEST_F(ManagedThreads, HeartbeatCarriesTheStopAndTheIdGoes) {
    Worker a, b;
    const uint32_t idA = start(a, KDR_THREAD_HEARTBEAT, KDROS_PRIORITY_BELOW_NORMAL);
    const uint32_t idB = start(b, 0, KDROS_PRIORITY_ABOVE_NORMAL);
    EXPECT_NE(idA, idB);
    EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, a.priority);  // the caller's priority, once the start is done
    EXPECT_EQ(THREAD_PRIORITY_ABOVE_NORMAL, b.priority);
    EXPECT_EQ(2u, registered());
    EXPECT_EQ(2, allocatedSinceStart());

    EXPECT_EQ(0u, threadStop(idA, kInfinite));
    EXPECT_EQ(7u, exitCodeAfterEnd(a));
    EXPECT_EQ(1u, registered());
    EXPECT_EQ(87u, threadStop(idA, kInfinite));
    EXPECT_EQ(0u, threadStop(idB, 5000));
    EXPECT_EQ(0u, registered());
    EXPECT_EQ(2, freedSinceStart());
}

TEST_F(ManagedThreads, SilentWorkerIsCountedAfterTheAllowedSilence) {
    Handle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Worker alive, silent, untracked;
    silent.behaviour = untracked.behaviour = Behaviour::SilentUntilGate;
    silent.gate = untracked.gate = gate.get();
    const uint32_t ids[] = {start(alive, KDR_THREAD_HEARTBEAT), start(silent, KDR_THREAD_HEARTBEAT),
                            start(untracked, 0)};
    const uint32_t silence = 300;
    uint32_t total = 0, notResponding = 99;
    ASSERT_EQ(0u, threadCheckAll(&total, &notResponding, silence));
    EXPECT_EQ(3u, total);
    EXPECT_EQ(0u, notResponding);  // the start counts as a heartbeat

    const DWORD begin = GetTickCount();
    while (notResponding == 0 && GetTickCount() - begin < 10000) {
        Sleep(20);
        ASSERT_EQ(0u, threadCheckAll(&total, &notResponding, silence));
    }
    EXPECT_GE(GetTickCount() - begin, silence);
    EXPECT_EQ(1u, notResponding);  // the silent tracked one only; the heartbeating and untracked are not
    EXPECT_EQ(3u, total);
    ASSERT_EQ(0u, threadCheckAll(&total, &notResponding, 60000));
    EXPECT_EQ(0u, notResponding);

    SetEvent(gate.get());
    for (uint32_t id : ids) EXPECT_EQ(0u, threadStop(id, 10000));
    EXPECT_EQ(3, freedSinceStart());
}

TEST_F(ManagedThreads, WorkerIgnoringTheStopIsTerminatedAndFreedOnce) {
    Worker w;
    w.behaviour = Behaviour::IgnoreStop;
    const uint32_t id = start(w, KDR_THREAD_HEARTBEAT);
    while (w.heartbeats < 3) Sleep(1);
    const DWORD begin = GetTickCount();
    EXPECT_EQ(0u, threadStop(id, 100));  // the termination's result
    EXPECT_GE(GetTickCount() - begin, 100u);
    EXPECT_EQ(1460u, exitCodeAfterEnd(w));
    EXPECT_EQ(1, freedSinceStart());
    EXPECT_EQ(87u, threadStop(id, 100));
    EXPECT_EQ(0u, registered());
}

TEST_F(ManagedThreads, SelfRemovingWorkerLeavesTheRegistryAndFreesItsRecord) {
    Worker w;
    w.behaviour = Behaviour::ReturnAtOnce;
    w.result = 5;
    const uint32_t id = start(w, KDR_THREAD_SELF_REMOVE | KDR_THREAD_HEARTBEAT);
    EXPECT_EQ(5u, exitCodeAfterEnd(w));
    EXPECT_EQ(0u, registered());
    EXPECT_EQ(87u, threadStop(id, kInfinite));
    EXPECT_EQ(1, freedSinceStart());

    // Without self-removal a finished worker stays registered until it is stopped.
    Worker kept;
    kept.behaviour = Behaviour::ReturnAtOnce;
    const uint32_t keptId = start(kept, 0);
    EXPECT_EQ(7u, exitCodeAfterEnd(kept));
    EXPECT_EQ(1u, registered());
    EXPECT_EQ(0u, threadStop(keptId, 0));
    EXPECT_EQ(2, freedSinceStart());
}

TEST_F(ManagedThreads, StopWithoutWaitingLeavesTheRecordToTheWorker) {
    for (uint32_t flags : {0u, KDR_THREAD_SELF_REMOVE}) {
        SCOPED_TRACE(flags);
        Handle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        Worker w;
        w.behaviour = Behaviour::PollThenGate;
        w.gate = gate.get();
        w.result = 9;
        const long freedBefore = freedSinceStart();
        const uint32_t id = start(w, flags);
        EXPECT_EQ(258u, threadStop(id, 0));
        EXPECT_EQ(0u, registered());
        EXPECT_EQ(87u, threadStop(id, 0));
        EXPECT_EQ(freedBefore, freedSinceStart());  // still the worker's
        SetEvent(gate.get());
        EXPECT_EQ(9u, exitCodeAfterEnd(w));  // it ended normally, not terminated
        EXPECT_TRUE(allFreedWithin(5000));
        EXPECT_EQ(freedBefore + 1, freedSinceStart());
    }
}

TEST_F(ManagedThreads, EscapingExceptionEndsTheWorkerWithZero) {
    for (uint32_t flags : {0u, KDR_THREAD_SELF_REMOVE}) {
        Worker w;
        w.behaviour = Behaviour::Throw;
        const uint32_t id = start(w, flags);
        EXPECT_EQ(0u, exitCodeAfterEnd(w));
        EXPECT_EQ(flags ? 87u : 0u, threadStop(id, kInfinite));
    }
    EXPECT_EQ(2, freedSinceStart());
}

TEST_F(ManagedThreads, BadInput) {
    uint32_t total = 0, count = 0;
    EXPECT_EQ(87u, threadStop(0, 0));
    EXPECT_EQ(87u, threadStop(0xFFFFFF00u, kInfinite));
    EXPECT_EQ(87u, threadCheckAll(nullptr, &count, 0));
    EXPECT_EQ(87u, threadCheckAll(&total, nullptr, 0));
    uint32_t id = 123;
    EXPECT_EQ(87u, threadStart(nullptr, &id, nullptr, KDROS_PRIORITY_NORMAL, 0));
    EXPECT_EQ(0u, id);

    // The out id may be null; the worker runs all the same.
    Worker w;
    w.behaviour = Behaviour::ReturnAtOnce;
    EXPECT_EQ(0u, threadStart(workerProc, nullptr, &w, KDROS_PRIORITY_NORMAL, KDR_THREAD_SELF_REMOVE));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(w.ready.get(), 10000));
    exitCodeAfterEnd(w);
    EXPECT_TRUE(allFreedWithin(5000));
}

TEST(ManagedThreadsUninitialized, NeedTheRegistry) {
    // The registry exists only between cmnbInit and cmnbFree.
    uint32_t id = 1, total = 5, count = 5;
    EXPECT_EQ(5u, threadStart(workerProc, &id, nullptr, KDROS_PRIORITY_NORMAL, 0));
    EXPECT_EQ(0u, id);
    EXPECT_EQ(87u, threadStop(1, 0));
    EXPECT_EQ(0u, threadCheckAll(&total, &count, 0));
    EXPECT_EQ(0u, total);
}

uint32_t KDR_CALL stressProc(void* argument, ThreadHeartbeat heartbeat, void* record) {
    const uintptr_t kind = reinterpret_cast<uintptr_t>(argument);
    if (kind == 0) return 1;  // returns at once
    const int beats = kind == 1 ? 1000000 : static_cast<int>(kind);
    for (int i = 0; i < beats && heartbeat(record); ++i) Sleep(kind == 1 ? 1 : 0);
    if (kind == 2) {
        for (;;) {  // ignores the stop: only a termination ends it
            heartbeat(record);
            Sleep(1);
        }
    }
    return 2;
}

TEST_F(ManagedThreads, SixteenThreadsStartAndStopWorkersAtOnce) {
    std::atomic<bool> go{true};
    std::atomic<long> started{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t * 7919 + 1));
            // Each termination leaks the worker's stack (as on Windows), so few workers ignore the stop.
            const uint32_t timeouts[] = {0, 5, 20, 50, kInfinite};
            while (go) {
                const uintptr_t kind = random() % 32 == 0 ? 2 : random() % 2;
                const uint32_t flags = random() % 4;
                uint32_t id = 0;
                if (uint32_t rc = threadStart(stressProc, &id, reinterpret_cast<void*>(kind), KDROS_PRIORITY_NORMAL, flags)) {
                    if (failures++ < 5) printf("start: %u\n", rc);
                    continue;
                }
                ++started;
                if (random() % 3 == 0) Sleep(random() % 3);
                uint32_t timeout = timeouts[random() % 5];
                if (kind == 2 && (timeout == 0 || timeout == kInfinite)) timeout = 20;  // else it runs forever
                const uint32_t rc = threadStop(id, timeout);
                // 87: a self-removing worker that returned at once was gone before the stop.
                if (rc == 87 && !((flags & KDR_THREAD_SELF_REMOVE) && kind == 0) && failures++ < 5)
                    printf("stop: %u kind %u flags %u\n", rc, unsigned(kind), flags);
                uint32_t total = 0, count = 0;
                if (threadCheckAll(&total, &count, 1000) != 0) ++failures;
            }
        });
    }
    Sleep(3000);
    go = false;
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_GT(started.load(), 16);
    EXPECT_TRUE(allFreedWithin(20000));
    EXPECT_EQ(started.load(), allocatedSinceStart());
    EXPECT_EQ(allocatedSinceStart(), freedSinceStart());
    EXPECT_EQ(0u, registered());
    printf("stress: %ld workers started and stopped by 16 threads in 3 s\n", started.load());
}

}  // namespace
