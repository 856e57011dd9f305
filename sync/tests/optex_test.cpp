// COptex: recursion, names and their limit, and one lock shared by threads of two processes.
#include "kdrbs/sync.h"
#include "sync/tests/sync_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

using synctest::everyonesRights;
using synctest::runThreads;
using synctest::SharedBlock;
using synctest::Signal;
using synctest::uniqueName;

constexpr int kEndedWhileWaiting = 7;  // exit code of a child that ends with a thread in Enter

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

// The lock record of a name as another program sees it.
class RecordView {
public:
    explicit RecordView(const std::wstring& name)
        : section_(OpenFileMappingW(FILE_MAP_READ, FALSE, (L"Global\\OptM_" + name).c_str())),
          view_(section_ ? static_cast<const COptexShared*>(MapViewOfFile(section_, FILE_MAP_READ, 0, 0, 0))
                         : nullptr) {}
    ~RecordView() {
        if (view_) UnmapViewOfFile(view_);
        if (section_) CloseHandle(section_);
    }
    const COptexShared* operator->() const { return view_; }
    bool ok() const { return view_ != nullptr; }
    long sleepers() const { return view_->waiters & 0x3FFFFFFF; }  // without the wake-pending bit

private:
    HANDLE section_;
    const COptexShared* view_;
};

double millisecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Holds the lock until the given threads sleep in Enter, leaves it and measures how long until all
// of them have been inside; the median of a few rounds keeps a busy machine from failing a test.
// counted: sleepers already in the record that will never wake (their process ended).
double medianWakeMs(COptex& lock, const RecordView& record, int sleepers, long counted = 0) {
    std::vector<double> rounds;
    for (int round = 0; round < 7; ++round) {
        lock.Enter();
        std::atomic<int> entered{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < sleepers; ++t)
            threads.emplace_back([&] {
                lock.Enter();
                ++entered;
                lock.Leave();
            });
        bool asleep = synctest::eventually([&] { return record.sleepers() == counted + sleepers; });
        Sleep(5);  // into their first wait
        EXPECT_TRUE(asleep);
        EXPECT_EQ(0, entered.load());
        LARGE_INTEGER left;
        QueryPerformanceCounter(&left);
        lock.Leave();
        EXPECT_TRUE(synctest::eventually([&] { return entered.load() == sleepers; }));
        rounds.push_back(millisecondsSince(left));
        for (auto& t : threads) t.join();
        EXPECT_EQ(counted, record.sleepers());
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

// Sleepers are woken by the Leave itself, and each one that gets the lock wakes the next: a sleeper
// woken only by its periodic re-try would come tens of milliseconds late.
TEST(Optex, SleepersAreWokenAtOnceByLeaveOneAfterAnother) {
    for (int sleepers : {1, 3}) {
        SCOPED_TRACE(sleepers);
        const std::wstring name = uniqueName(L"W");
        COptex lock(name.c_str(), 0);
        ASSERT_TRUE(lock.IsOK());
        RecordView record(name);
        ASSERT_TRUE(record.ok());
        EXPECT_LT(medianWakeMs(lock, record, sleepers), 20.0) << "sleepers were not woken by Leave";
        EXPECT_EQ(1, lock.TryEnter());
        lock.Leave();
    }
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
    RecordView shared(name);
    ASSERT_TRUE(shared.ok());
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const bool uniprocessor = si.dwNumberOfProcessors == 1;  // then nothing is ever stored
    EXPECT_EQ(uniprocessor ? 0u : 5u, shared->spinCount);
    COptex b(name.c_str(), 100);
    EXPECT_EQ(uniprocessor ? 0u : 100u, shared->spinCount);
    a.SetSpinCount(7);
    EXPECT_EQ(uniprocessor ? 0u : 7u, shared->spinCount);
}

// A mutex that occupies one of the lock's kernel-object names.
struct Squatter {
    explicit Squatter(const std::wstring& name) : handle(CreateMutexW(nullptr, FALSE, name.c_str())) {}
    ~Squatter() {
        if (handle) CloseHandle(handle);
    }
    HANDLE handle;
};

TEST(Optex, ALockWhoseEventOrSectionCannotBeMadeIsNotOK) {
    for (const wchar_t* prefix : {L"Global\\OptE_", L"Global\\OptM_"}) {
        SCOPED_TRACE(prefix);
        const std::wstring name = uniqueName(L"F");
        Squatter squatter(prefix + name);
        ASSERT_NE(nullptr, squatter.handle);
        EXPECT_EQ(0, COptex(name.c_str(), 0).IsOK());  // and its destructor closes what was made
        EXPECT_EQ(0, COptex(narrow(name).c_str(), 0).IsOK());
    }
}

// Services and user programs share one lock: everyone may use its event and section, not change
// their security.
TEST(Optex, ItsEventAndSectionAreOpenToEveryUser) {
    const std::wstring name = uniqueName(L"S");
    COptex lock(name.c_str(), 0);
    ASSERT_TRUE(lock.IsOK());
    struct Object {
        const char* what;
        HANDLE handle;
        ACCESS_MASK use;  // some of these rights must be granted
    } objects[] = {
        {"event", OpenEventW(READ_CONTROL, FALSE, (L"Global\\OptE_" + name).c_str()),
         GENERIC_WRITE | EVENT_MODIFY_STATE},
        {"section", OpenFileMappingW(READ_CONTROL, FALSE, (L"Global\\OptM_" + name).c_str()),
         GENERIC_WRITE | FILE_MAP_WRITE},
    };
    for (const Object& o : objects) {
        SCOPED_TRACE(o.what);
        const ACCESS_MASK mask = everyonesRights(o.handle);
        EXPECT_NE(0u, mask & o.use) << std::hex << mask;
        EXPECT_EQ(0u, mask & (GENERIC_ALL | WRITE_DAC | WRITE_OWNER | DELETE)) << std::hex << mask;
    }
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

// A process that ends while one of its threads sleeps in Enter stays counted in the record; the
// lock must still wake the next sleeper at once and be free afterwards.
TEST(OptexProcesses, AWaiterWhoseProcessEndedDoesNotHoldUpTheLock) {
    const std::wstring name = uniqueName(L"D");
    COptex lock(name.c_str(), 0);
    ASSERT_TRUE(lock.IsOK());
    RecordView record(name);
    ASSERT_TRUE(record.ok());
    lock.Enter();
    synctest::ChildProcess child(L"Child.OptexWaiterEnds", name);
    EXPECT_EQ(kEndedWhileWaiting, child.join());
    EXPECT_EQ(1, record.sleepers()) << "the ended waiter is still counted";
    lock.Leave();
    EXPECT_LT(medianWakeMs(lock, record, 1, 1), 20.0) << "the sleeper was not woken by Leave";
    EXPECT_EQ(1, tryFromOtherThread(lock));
}

TEST(Child, OptexWaiterEnds) {
    SYNC_CHILD_NAME(name);
    COptex lock(name.c_str(), 0);
    ASSERT_TRUE(lock.IsOK());
    RecordView record(name);
    ASSERT_TRUE(record.ok());
    std::thread([&] { lock.Enter(); }).detach();
    ASSERT_TRUE(synctest::eventually([&] { return record.sleepers() == 1; }));
    Sleep(10);
    TerminateProcess(GetCurrentProcess(), kEndedWhileWaiting);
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
