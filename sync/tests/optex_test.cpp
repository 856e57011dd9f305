// COptex: recursion, names and their limit, and one lock shared by threads of two processes.
#include "kdrbs/sync.h"
#include "sync/tests/sync_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using synctest::runThreads;
using synctest::SharedBlock;
using synctest::Signal;
using synctest::uniqueName;

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Another thread's view of the lock.
int tryFromOtherThread(COptex& lock) {
    int got = -1;
    std::thread([&] {
        got = lock.TryEnter();
        if (got) lock.Leave();
    }).join();
    return got;
}

TEST(Optex, AThreadThatEnteredThreeTimesMustLeaveThreeTimes) {
    COptex lock(uniqueName(L"R").c_str(), 0);
    ASSERT_TRUE(lock.IsOK());
    lock.Enter();
    EXPECT_EQ(1, lock.TryEnter());
    lock.Enter();
    for (int left = 0; left < 2; ++left) {
        lock.Leave();
        EXPECT_EQ(0, tryFromOtherThread(lock)) << "free after " << left + 1 << " of 3 leaves";
    }
    lock.Leave();
    EXPECT_EQ(1, tryFromOtherThread(lock));
}

TEST(Optex, ObjectsOfOneNameExcludeEachOtherAndOtherNamesDoNot) {
    const std::wstring name = uniqueName(L"O");
    COptex a(name.c_str(), 0), b(narrow(name).c_str(), 0), other((name + L"x").c_str(), 0);
    ASSERT_TRUE(a.IsOK() && b.IsOK() && other.IsOK());
    a.Enter();
    EXPECT_EQ(0, tryFromOtherThread(b)) << "the narrow and wide names are one lock";
    EXPECT_EQ(1, tryFromOtherThread(other));
    a.Leave();
    EXPECT_EQ(1, tryFromOtherThread(b));
}

TEST(Optex, AWaiterIsWokenByLeave) {
    COptex lock(uniqueName(L"W").c_str(), 0);
    ASSERT_TRUE(lock.IsOK());
    lock.Enter();
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        lock.Enter();
        entered = true;
        lock.Leave();
    });
    Sleep(50);
    EXPECT_FALSE(entered.load());
    lock.Leave();
    waiter.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(1, lock.TryEnter());
    lock.Leave();
}

bool kernelObjectsExist(const std::wstring& name) {
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, (L"Global\\OptE_" + name).c_str());
    HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, (L"Global\\OptM_" + name).c_str());
    bool both = event && section;
    if (event) CloseHandle(event);
    if (section) CloseHandle(section);
    return both;
}

TEST(Optex, NamesUpToTheLimitWorkAndLongerOnesAreRefused) {
    const std::wstring base = uniqueName(L"L");
    auto ofLength = [&](size_t n) { return (base + std::wstring(COptex::kMaxName, L'n')).substr(0, n); };
    struct Case {
        std::wstring name;
        bool ok;
    } cases[] = {
        {ofLength(COptex::kMaxName), true},
        {ofLength(COptex::kMaxName + 1), false},
        {base + std::wstring(300, L'z'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        COptex wide(c.name.c_str(), 0);
        EXPECT_EQ(c.ok, wide.IsOK() != 0);
        EXPECT_EQ(c.ok, kernelObjectsExist(c.name));
        COptex fromNarrow(narrow(c.name).c_str(), 0);
        EXPECT_EQ(c.ok, fromNarrow.IsOK() != 0);
    }
    EXPECT_EQ(0, COptex(static_cast<const wchar_t*>(nullptr), 0).IsOK());
    EXPECT_EQ(0, COptex(static_cast<const char*>(nullptr), 0).IsOK());
}

// The spin count lives in the first field of the named 16-byte record, where every user finds it.
TEST(Optex, TheSpinCountIsSharedAndTheLastStoreWins) {
    const std::wstring name = uniqueName(L"C");
    COptex a(name.c_str(), 5);
    ASSERT_TRUE(a.IsOK());
    HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, (L"Global\\OptM_" + name).c_str());
    ASSERT_NE(nullptr, section);
    auto* shared = static_cast<const COptexShared*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(nullptr, shared);
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const bool uniprocessor = si.dwNumberOfProcessors == 1;  // then nothing is ever stored
    EXPECT_EQ(uniprocessor ? 0u : 5u, shared->spinCount);
    COptex b(name.c_str(), 100);
    EXPECT_EQ(uniprocessor ? 0u : 100u, shared->spinCount);
    a.SetSpinCount(7);
    EXPECT_EQ(uniprocessor ? 0u : 7u, shared->spinCount);
    UnmapViewOfFile(shared);
    CloseHandle(section);
}

TEST(Optex, TheLockRecordLivesWhileOneObjectHoldsIt) {
    const std::wstring name = uniqueName(L"K");
    auto keeper = std::make_unique<COptex>(name.c_str(), 0);
    {
        COptex holder(name.c_str(), 0);
        holder.Enter();  // destroyed while holding: the record stays held
    }
    EXPECT_EQ(0, tryFromOtherThread(*keeper));
    keeper.reset();
    // Nobody holds the objects any more: the next user starts with a fresh record.
    COptex fresh(name.c_str(), 0);
    EXPECT_EQ(1, tryFromOtherThread(fresh));
}

// The parent holds the lock; the child finds it taken, finds a lock of another name free, and gets
// the lock once the parent leaves it.
TEST(OptexProcesses, TwoProcessesExcludeEachOtherThroughOneName) {
    const std::wstring name = uniqueName(L"P");
    COptex lock(name.c_str(), 100);
    ASSERT_TRUE(lock.IsOK());
    lock.Enter();
    auto release = [&] { lock.Leave(); };
    EXPECT_EQ(0, synctest::childWaitsForRelease(L"Child.OptexHeldElsewhere", name, release));
    EXPECT_EQ(1, lock.TryEnter());
    lock.Leave();
}

TEST(Child, OptexHeldElsewhere) {
    SYNC_CHILD_NAME(name);
    COptex lock(name.c_str(), 0);
    ASSERT_TRUE(lock.IsOK());
    EXPECT_EQ(0, lock.TryEnter());
    COptex other((name + L"x").c_str(), 0);
    EXPECT_EQ(1, other.TryEnter());
    other.Leave();
    synctest::probed(name);
    lock.Enter();  // woken through the named event by the other process's Leave
    lock.Leave();
}

// Both processes run the same workload on one counter in memory of the tests' own.
struct Counter {
    volatile long value;
    volatile long inside;  // threads inside the lock right now: never more than 1
    volatile long overlaps;
};
constexpr int kThreads = 8;
constexpr int kIncrements = 100000;
constexpr DWORD kStressLimitMs = 240000;

void hammer(const std::wstring& name, Signal& go) {
    SharedBlock<Counter> counter(name + L".counter");
    ASSERT_NE(nullptr, counter.get());
    COptex lock(name.c_str(), 4000);
    ASSERT_TRUE(lock.IsOK());
    std::vector<std::function<void()>> bodies(kThreads, [&] {
        go.wait(INFINITE);
        for (int i = 0; i < kIncrements; ++i) {
            lock.Enter();
            if (InterlockedIncrement(&counter->inside) != 1) InterlockedIncrement(&counter->overlaps);
            counter->value = counter->value + 1;  // a plain read-modify-write: only the lock protects it
            InterlockedDecrement(&counter->inside);
            lock.Leave();
        }
    });
    runThreads(bodies, kStressLimitMs);
}

TEST(OptexProcesses, SixteenThreadsOfTwoProcessesLoseNoIncrement) {
    const std::wstring name = uniqueName(L"T");
    SharedBlock<Counter> counter(name + L".counter");
    ASSERT_NE(nullptr, counter.get());
    auto run = [&](Signal& go) { hammer(name, go); };
    EXPECT_EQ(0, synctest::runInTwoProcesses(L"Child.OptexStress", name, run, kStressLimitMs));
    EXPECT_EQ(2L * kThreads * kIncrements, counter->value);
    EXPECT_EQ(0, counter->overlaps);
}

TEST(Child, OptexStress) {
    SYNC_CHILD_NAME(name);
    synctest::joinWorkload(name, [&](Signal& go) { hammer(name, go); });
}

}  // namespace
