// Lock costs beside the system's own: an uncontended COptex Enter/Leave against a critical section
// and a named mutex, and the throughput of four threads that contend for one lock.
#include "bench/bench_clock.h"
#include "frame/win.h"
#include "kdrbs/sync.h"

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Seconds.
double now() { return benchNowMs() / 1000.0; }

// Nanoseconds per pair, the best of a few rounds (the machine is shared).
double nsPerPair(long pairs, const std::function<void(long)>& run) {
    // Starts above any real timing, so the first round replaces it. The minimum is kept because
    // interruptions by other work only add time.
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        double start = now();
        // The callback gets the whole count and loops itself, so the std::function call is paid
        // once per round, not once per pair. With 5,000,000 pairs, a round of 0.1 s gives 20 ns.
        run(pairs);
        double ns = (now() - start) * 1e9 / static_cast<double>(pairs);
        if (ns < best) best = ns;
    }
    return best;
}

// Pairs per second of four threads that share one lock and one counter, the best of three rounds.
double contendedRound(long pairsPerThread, const std::function<void()>& enter, const std::function<void()>& leave);
double contendedRate(long pairsPerThread, const std::function<void()>& enter, const std::function<void()>& leave) {
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        // These are rates, so the largest is the best round, where nsPerPair keeps the smallest.
        double rate = contendedRound(pairsPerThread, enter, leave);
        if (rate > best) best = rate;
    }
    return best;
}

// Runs one round and checks the lock as it goes. The time covers starting and joining the threads,
// and each enter and leave passes through a std::function, a cost shared by all the locks
// compared.
double contendedRound(long pairsPerThread, const std::function<void()>& enter, const std::function<void()>& leave) {
    constexpr int kThreads = 4;
    // volatile forces a real load and store for each increment but does not make it atomic; only
    // the lock held around it keeps updates from being lost.
    volatile long counter = 0;
    double start = now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (long i = 0; i < pairsPerThread; ++i) {
                enter();
                counter = counter + 1;
                leave();
            }
        });
    for (auto& t : threads) t.join();
    double seconds = now() - start;
    // With 500,000 pairs per thread the counter must end at 2,000,000. A different total means two
    // threads were inside the lock together.
    if (counter != kThreads * pairsPerThread) std::printf("LOST UPDATES: %ld\n", counter);
    return kThreads * static_cast<double>(pairsPerThread) / seconds;
}

// The process id keeps runs at the same time from sharing a named object: L"O" in process 1234
// gives kdrBenchO1234.
std::wstring uniqueName(const wchar_t* what) {
    return std::wstring(L"kdrBench") + what + std::to_wstring(GetCurrentProcessId());
}

}  // namespace

int main() {
    COptex optex(uniqueName(L"O").c_str(), 4000);
    if (!optex.IsOK()) {
        std::printf("COptex could not be created\n");
        return 1;
    }
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + uniqueName(L"M")).c_str());

    const long pairs = 5000000;
    double optexNs = nsPerPair(pairs, [&](long n) {
        for (long i = 0; i < n; ++i) {
            optex.Enter();
            optex.Leave();
        }
    });
    double csNs = nsPerPair(pairs, [&](long n) {
        for (long i = 0; i < n; ++i) {
            EnterCriticalSection(&cs);
            LeaveCriticalSection(&cs);
        }
    });
    // The mutex goes through the kernel on every call, so 50,000 pairs are enough; the result is
    // per pair and stays comparable.
    double mutexNs = nsPerPair(pairs / 100, [&](long n) {
        for (long i = 0; i < n; ++i) {
            WaitForSingleObject(mutex, INFINITE);
            ReleaseMutex(mutex);
        }
    });
    std::printf("uncontended Enter/Leave: COptex %.1f ns, critical section %.1f ns, named mutex %.1f ns\n", optexNs,
                csNs, mutexNs);
    std::printf("  COptex / critical section = %.2f (goal <= 2)\n", optexNs / csNs);
    // The quotient is turned round here: the mutex time is on top, so larger is better for COptex,
    // while in the line above smaller is better.
    std::printf("  named mutex / COptex      = %.1f (goal >= 10)\n", mutexNs / optexNs);

    const long perThread = 500000;
    double optexRate = contendedRate(perThread, [&] { optex.Enter(); }, [&] { optex.Leave(); });
    double csRate = contendedRate(perThread, [&] { EnterCriticalSection(&cs); }, [&] { LeaveCriticalSection(&cs); });
    double mutexRate = contendedRate(perThread / 100, [&] { WaitForSingleObject(mutex, INFINITE); },
                                     [&] { ReleaseMutex(mutex); });
    std::printf("4 contending threads: COptex %.0f, critical section %.0f, named mutex %.0f pairs/s\n", optexRate,
                csRate, mutexRate);
    // These compare rates, not times, so a value above 1 means COptex got more pairs through.
    std::printf("  COptex / critical section throughput = %.2f\n", optexRate / csRate);
    std::printf("  COptex / named mutex throughput      = %.1f\n", optexRate / mutexRate);

    // Every contending thread was joined inside contendedRound, so nothing still uses the mutex or
    // the critical section here.
    CloseHandle(mutex);
    DeleteCriticalSection(&cs);
    return 0;
}
