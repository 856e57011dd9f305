// CPU limiting: a watcher samples the limited thread's busy time over 60 ms windows and suspends it for
// as long as keeps its share near the percentage. The watcher runs at time-critical priority on
// processor 0 so that the thread it limits cannot delay its own timing.
#include "kdrbs/threads.h"

#include "frame/owner.h"
#include "frame/win.h"
#include "system/cpu_limit.h"

#include <atomic>
#include <new>
#include <utility>

namespace {

constexpr DWORD kSampleMs = 60;
constexpr uint32_t kPauseStepMs = 10;
// Slices of a pause: the stop flag is looked at between them, so that a long pause does not delay it.
constexpr DWORD kPauseSliceMs = 10;
constexpr double kTicksPer100ns = 10000000.0;
constexpr DWORD kAllThreadAccess = 0x1F03FF;

std::atomic<long> g_watchers{0};

class Clock {
public:
    bool start() {
        LARGE_INTEGER f;
        if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0) return false;
        frequency_ = f.QuadPart;
        return true;
    }
    int64_t now() const {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        return c.QuadPart;
    }
    // Counter ticks as units of 100 ns.
    int64_t toUnits(int64_t ticks) const { return static_cast<int64_t>(ticks * kTicksPer100ns / frequency_); }

private:
    int64_t frequency_ = 0;
};

struct Times {
    bool exited = false;
    int64_t busy = 0;  // kernel + user, 100 ns units
};

int64_t units(const FILETIME& t) { return static_cast<int64_t>((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime); }

// A handle whose times cannot be read shows no busy time and is never suspended.
Times readTimes(HANDLE thread) {
    FILETIME created{}, exited{}, kernel{}, user{};
    Times t;
    if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
        t.exited = units(exited) != 0;
        t.busy = units(kernel) + units(user);
    }
    return t;
}

bool stopRequested(volatile uint32_t* stopFlag) { return stopFlag && *stopFlag != 0; }

// The watcher's own affinity and priority, raised for the watch and given back at its end.
class WatcherSetup {
public:
    WatcherSetup() {
        HANDLE self = GetCurrentThread();
        affinity_ = SetThreadAffinityMask(self, 1);
        priority_ = GetThreadPriority(self);
        SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL);
    }
    ~WatcherSetup() {
        HANDLE self = GetCurrentThread();
        if (affinity_) SetThreadAffinityMask(self, affinity_);
        if (priority_ != THREAD_PRIORITY_ERROR_RETURN) SetThreadPriority(self, priority_);
    }
    WatcherSetup(const WatcherSetup&) = delete;
    WatcherSetup& operator=(const WatcherSetup&) = delete;

private:
    DWORD_PTR affinity_ = 0;
    int priority_ = THREAD_PRIORITY_ERROR_RETURN;
};

// Sleeps ms in slices while the thread is suspended; returns the time actually slept (100 ns units).
int64_t suspendFor(HANDLE thread, uint32_t ms, const Clock& clock, volatile uint32_t* stopFlag) {
    SuspendThread(thread);
    const int64_t begin = clock.now();
    const int64_t target = int64_t(ms) * 10000;
    int64_t slept = 0;
    while (slept < target && !stopRequested(stopFlag)) {
        const int64_t left = (target - slept + 9999) / 10000;
        Sleep(static_cast<DWORD>(left < kPauseSliceMs ? left : kPauseSliceMs));
        slept = clock.toUnits(clock.now() - begin);
    }
    ResumeThread(thread);
    return slept;
}

void limit(HANDLE thread, uint32_t percent, volatile uint32_t* stopFlag, const Clock& clock) {
    int64_t before = clock.now();
    readTimes(thread);
    const int64_t overhead = clock.toUnits(clock.now() - before);

    Times times = readTimes(thread);
    if (times.exited) return;
    int32_t carry = 0;
    for (;;) {
        if (stopRequested(stopFlag)) return;
        const int64_t busyBefore = times.busy;
        before = clock.now();
        Sleep(kSampleMs);
        const int64_t wall = clock.toUnits(clock.now() - before);
        times = readTimes(thread);
        if (times.exited || stopRequested(stopFlag)) return;

        int64_t busy = times.busy - busyBefore;
        if (busy > overhead) busy -= overhead;
        int64_t pause = int64_t(kdr::cpu::pauseFor(busy, wall, percent)) + carry;
        if (pause < 0) pause = 0;
        if (pause > 2147483647) pause = 2147483647;
        const uint32_t ms = kdr::cpu::pauseMs(static_cast<int32_t>(pause));
        if (ms > 0) {
            const int64_t over = suspendFor(thread, ms, clock, stopFlag) - int64_t(ms) * 10000;
            carry = over > 2147483647 ? 2147483647 : over < -2147483647 ? -2147483647 : static_cast<int32_t>(over);
        } else {
            carry = 0;
        }
        times = readTimes(thread);
        if (times.exited) return;
    }
}

struct WatchBlock {
    kdr::own::UniqueHandle thread;  // the watched thread's own handle, closed when the watch ends
    uint32_t percent;
    volatile uint32_t* stopFlag;
};

DWORD WINAPI watcherRoutine(void* p) {
    auto* block = static_cast<WatchBlock*>(p);
    if (!block) return static_cast<DWORD>(-1);
    LimitThreadCPU(block->thread.get(), block->percent, block->stopFlag);
    delete block;
    --g_watchers;
    return 0;
}

}  // namespace

namespace kdr::cpu {

long runningWatchers() { return g_watchers.load(); }

int32_t pauseFor(int64_t busy, int64_t wall, uint32_t percent) {
    if (wall <= 0) return 0;
    double ratio = static_cast<double>(busy) / static_cast<double>(wall);
    if (ratio > 1.0) ratio = 1.0;
    const double excess = ratio * 100.0 / percent;
    if (excess <= 1.0) return 0;
    const double pause = static_cast<double>(wall) * (excess - 1.0);
    return pause >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(pause);
}

uint32_t pauseMs(int32_t pause) {
    if (pause <= 0) return 0;
    uint32_t ms = static_cast<uint32_t>(pause) / 10000;
    if (ms % kPauseStepMs) ms += kPauseStepMs - ms % kPauseStepMs;
    return ms;
}

}  // namespace kdr::cpu

extern "C" int KDR_CALL LimitThreadCPU(void* thread, uint32_t percent, volatile uint32_t* stopFlag) {
    Clock clock;
    if (!thread || percent == 0 || !clock.start()) return FALSE;
    WatcherSetup setup;
    limit(static_cast<HANDLE>(thread), percent, stopFlag, clock);
    return TRUE;
}

extern "C" int KDR_CALL LimitCurrentThreadCPU(uint32_t percent, volatile uint32_t* stopFlag) {
    if (percent == 0) return FALSE;  // the watcher would end at once
    kdr::own::UniqueHandle self;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), self.put(), kAllThreadAccess,
                         FALSE, 0))
        return FALSE;
    auto* block = new (std::nothrow) WatchBlock{std::move(self), percent, stopFlag};
    if (!block) return FALSE;
    if (stopFlag) *stopFlag = 0;
    ++g_watchers;
    // The watcher runs on by itself; its handle is not needed.
    const kdr::own::UniqueHandle watcher(CreateThread(nullptr, 0, watcherRoutine, block, 0, nullptr));
    if (!watcher) {
        --g_watchers;
        delete block;
        return FALSE;
    }
    return TRUE;
}
