// CPU limiting: the share a spinning thread gets, measured with its own thread times; the end of the
// watcher on the stop flag and on the thread's exit; the watcher's priority and affinity given back.
#include "kdrCmnBS.h"

#include "system/cpu_limit.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

namespace {

int64_t qpcNow() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

double secondsSince(int64_t begin) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(qpcNow() - begin) / double(f.QuadPart);
}

// Kernel + user time of a thread, in seconds.
double busySeconds(HANDLE thread) {
    FILETIME c, e, k, u;
    if (!GetThreadTimes(thread, &c, &e, &k, &u)) return -1;
    auto v = [](const FILETIME& t) { return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime); };
    return (v(k) + v(u)) / 1e7;
}

// A thread that spins until it is told to stop or its time runs out.
class Spinner {
public:
    explicit Spinner(DWORD maxMs = 60000) : maxMs_(maxMs) {
        thread_ = CreateThread(nullptr, 0, spin, this, 0, nullptr);
    }
    ~Spinner() {
        stop_ = true;
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;
    HANDLE handle() const { return thread_; }

private:
    static DWORD WINAPI spin(void* p) {
        auto* s = static_cast<Spinner*>(p);
        const DWORD begin = GetTickCount();
        while (!s->stop_ && GetTickCount() - begin < s->maxMs_) {
        }
        return 0;
    }
    DWORD maxMs_;
    std::atomic<bool> stop_{false};
    HANDLE thread_;
};

// The spinner's share of one processor over the given wall time while a watcher limits it.
double limitedShare(uint32_t percent, double seconds) {
    Spinner spinner;
    volatile uint32_t stop = 0;
    std::thread watcher([&] { LimitThreadCPU(spinner.handle(), percent, &stop); });
    Sleep(200);  // let the watcher settle into its windows
    const double busyBefore = busySeconds(spinner.handle());
    const int64_t begin = qpcNow();
    Sleep(static_cast<DWORD>(seconds * 1000));
    const double share = (busySeconds(spinner.handle()) - busyBefore) / secondsSince(begin);
    stop = 1;
    watcher.join();
    return share;
}

TEST(CpuLimit, SpinningThreadGetsItsShare) {
    const double limited = limitedShare(25, 5.0);
    const double full = limitedShare(100, 1.0);
    printf("share of one processor: limited to 25%%: %.1f%% over 5 s; limited to 100%%: %.1f%% over 1 s\n",
           limited * 100, full * 100);
    EXPECT_GE(limited, 0.15);
    EXPECT_LE(limited, 0.35);
    EXPECT_GE(full, 0.6);  // 100% never suspends the thread
}

TEST(CpuLimit, StopFlagEndsTheWatcherAndRestoresIt) {
    Spinner spinner;
    volatile uint32_t stop = 0;
    std::atomic<int64_t> returnedAt{0};
    int priorityAfter = 0;
    DWORD_PTR affinityAfter = 0;
    BOOL result = FALSE;
    std::thread watcher([&] {
        HANDLE self = GetCurrentThread();
        SetThreadPriority(self, THREAD_PRIORITY_BELOW_NORMAL);
        SetThreadAffinityMask(self, 2);
        result = LimitThreadCPU(spinner.handle(), 25, &stop);
        returnedAt = qpcNow();
        priorityAfter = GetThreadPriority(self);
        affinityAfter = SetThreadAffinityMask(self, 2);
    });
    Sleep(1000);
    const int64_t stoppedAt = qpcNow();
    stop = 1;
    watcher.join();
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    const double ms = double(returnedAt - stoppedAt) * 1000 / double(f.QuadPart);
    printf("watcher ended %.1f ms after the stop flag was set\n", ms);
    EXPECT_TRUE(result);
    EXPECT_LT(ms, 200.0);
    EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, priorityAfter);
    EXPECT_EQ(2u, affinityAfter);
}

TEST(CpuLimit, ExitOfTheThreadEndsTheWatcher) {
    {
        Spinner spinner(300);
        const int64_t begin = qpcNow();
        EXPECT_TRUE(LimitThreadCPU(spinner.handle(), 50, nullptr));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(spinner.handle(), 0));
        printf("watcher of a thread that spun 300 ms ended after %.0f ms\n", secondsSince(begin) * 1000);
    }

    // The watcher of LimitCurrentThreadCPU ends with its thread, and by its stop flag.
    const long before = kdr::cpu::runningWatchers();
    std::thread limited([] {
        EXPECT_TRUE(LimitCurrentThreadCPU(30, nullptr));
        const DWORD begin = GetTickCount();
        while (GetTickCount() - begin < 300) {
        }
    });
    limited.join();
    volatile uint32_t stop = 7;
    ASSERT_TRUE(LimitCurrentThreadCPU(30, &stop));
    EXPECT_EQ(0u, stop);  // the call clears the flag
    EXPECT_EQ(before + 2, kdr::cpu::runningWatchers());
    stop = 1;
    const DWORD begin = GetTickCount();
    while (kdr::cpu::runningWatchers() != before && GetTickCount() - begin < 5000) Sleep(5);
    EXPECT_EQ(before, kdr::cpu::runningWatchers());
}

TEST(CpuLimit, PauseFollowsTheShareOfTheWindow) {
    constexpr int64_t k60ms = 600000;  // 100 ns units
    const struct {
        int64_t busy;
        uint32_t percent;
        uint32_t ms;
    } cases[] = {
        {k60ms, 25, 180},      // a busy thread at 25%: three windows' worth of pause
        {k60ms * 2, 25, 180},  // busy beyond the wall time (several processors) counts as 100%
        {k60ms, 50, 60},       {k60ms / 2, 25, 60}, {k60ms / 4, 25, 0},  // at or below its share
        {k60ms, 100, 0},       {k60ms, 250, 0},     {0, 25, 0},
        {k60ms, 1, 5940},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.ms, kdr::cpu::pauseMs(kdr::cpu::pauseFor(c.busy, k60ms, c.percent))) << c.busy << " " << c.percent;
    for (auto [pause, ms] : {std::pair{0, 0u}, {9999, 0u}, {10000, 10u}, {100000, 10u}, {110000, 20u},
                             {1800000, 180u}, {1810000, 190u}})
        EXPECT_EQ(ms, kdr::cpu::pauseMs(pause)) << pause;
}

TEST(CpuLimit, BadInput) {
    Spinner spinner(100);
    volatile uint32_t stop = 0;
    EXPECT_FALSE(LimitThreadCPU(nullptr, 25, &stop));
    EXPECT_FALSE(LimitThreadCPU(spinner.handle(), 0, &stop));
    EXPECT_FALSE(LimitCurrentThreadCPU(0, &stop));
    stop = 1;  // a flag already set ends the watch at once
    EXPECT_TRUE(LimitThreadCPU(spinner.handle(), 25, &stop));
}

}  // namespace
