// CMultiReadLock and CMultiReadLockLocal: readers share, writers exclude, a waiting writer goes
// before later readers, and the named lock works across two processes.
#include "kdrbs/sync.h"
#include "sync/tests/sync_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

using synctest::eventually;
using synctest::runThreads;
using synctest::SharedBlock;
using synctest::Signal;
using synctest::uniqueName;

template <typename Lock>
std::unique_ptr<Lock> makeLock();
template <>
std::unique_ptr<CMultiReadLock> makeLock<CMultiReadLock>() {
    auto lock = std::make_unique<CMultiReadLock>(uniqueName(L"M").c_str(), 100);
    EXPECT_TRUE(lock->IsOK());
    return lock;
}
template <>
std::unique_ptr<CMultiReadLockLocal> makeLock<CMultiReadLockLocal>() {
    return std::make_unique<CMultiReadLockLocal>();
}

// A thread that enters as reader or writer, notes when it is inside, and leaves when told.
template <typename Lock>
class Visitor {
public:
    Visitor(Lock& lock, bool writer) : lock_(lock), writer_(writer) {
        thread_ = std::thread([this] {
            writer_ ? lock_.EnterExclusive() : lock_.EnterShared();
            inside_ = true;
            while (!leave_) Sleep(1);
            inside_ = false;
            left_ = true;
            writer_ ? lock_.LeaveExclusive() : lock_.LeaveShared();
        });
    }
    ~Visitor() {
        leave_ = true;
        thread_.join();
    }
    bool inside() const { return inside_; }
    bool left() const { return left_; }
    void leave() { leave_ = true; }

private:
    Lock& lock_;
    bool writer_;
    std::atomic<bool> inside_{false}, leave_{false}, left_{false};
    std::thread thread_;
};

constexpr DWORD kBlockedMs = 100;  // how long a thread that should block is watched

template <typename Lock>
class MultiRead : public ::testing::Test {};
using LockKinds = ::testing::Types<CMultiReadLock, CMultiReadLockLocal>;
TYPED_TEST_SUITE(MultiRead, LockKinds);

TYPED_TEST(MultiRead, ReadersShareAndTheLastOneToLeaveLetsTheWriterIn) {
    auto lock = makeLock<TypeParam>();
    Visitor<TypeParam> r1(*lock, false), r2(*lock, false);
    ASSERT_TRUE(eventually([&] { return r1.inside() && r2.inside(); }));
    Visitor<TypeParam> w(*lock, true);
    Sleep(kBlockedMs);
    EXPECT_FALSE(w.inside());
    r1.leave();
    Sleep(kBlockedMs);
    EXPECT_FALSE(w.inside()) << "a reader is still inside";
    r2.leave();
    EXPECT_TRUE(eventually([&] { return w.inside(); }));
}

TYPED_TEST(MultiRead, AWaitingWriterGoesBeforeReadersThatCameAfterIt) {
    auto lock = makeLock<TypeParam>();
    Visitor<TypeParam> r1(*lock, false);
    ASSERT_TRUE(eventually([&] { return r1.inside(); }));
    Visitor<TypeParam> w(*lock, true);
    Sleep(kBlockedMs);
    Visitor<TypeParam> r2(*lock, false);
    Sleep(kBlockedMs);
    EXPECT_FALSE(w.inside());
    EXPECT_FALSE(r2.inside()) << "a later reader overtook the waiting writer";
    r1.leave();
    ASSERT_TRUE(eventually([&] { return w.inside(); }));
    Sleep(kBlockedMs);
    EXPECT_FALSE(r2.inside()) << "a reader entered while the writer was inside";
    w.leave();
    EXPECT_TRUE(eventually([&] { return r2.inside(); }));
}

TYPED_TEST(MultiRead, WritersExcludeEachOther) {
    auto lock = makeLock<TypeParam>();
    Visitor<TypeParam> w1(*lock, true);
    ASSERT_TRUE(eventually([&] { return w1.inside(); }));
    Visitor<TypeParam> w2(*lock, true), r(*lock, false);
    Sleep(kBlockedMs);
    EXPECT_FALSE(w2.inside());
    EXPECT_FALSE(r.inside());
    w1.leave();
    EXPECT_TRUE(eventually([&] { return w2.inside() || r.inside(); }));
    EXPECT_FALSE(w2.inside() && r.inside());
    w2.leave();  // whichever got in first lets the other in
    r.leave();
}

TEST(MultiReadNamed, NamesUpToTheLimitWorkAndOthersAreRefused) {
    const std::wstring base = uniqueName(L"L");
    auto ofLength = [&](size_t n) { return (base + std::wstring(CMultiReadLock::kMaxName, L'n')).substr(0, n); };
    struct Case {
        std::wstring name;
        bool ok;
    } cases[] = {
        {ofLength(CMultiReadLock::kMaxName), true},
        {ofLength(CMultiReadLock::kMaxName + 1), false},  // its gate lock's name would be too long
        {L"", false},                                      // the no-readers event would be unnamed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ(c.ok, CMultiReadLock(c.name.c_str(), 0).IsOK() != 0);
    }
    EXPECT_EQ(0, CMultiReadLock(nullptr, 0).IsOK());
}

// IsOK answers for both of its locks, and only for them.
TEST(MultiReadNamed, IsOKTellsWhetherBothOfItsLocksWork) {
    struct Case {
        const wchar_t* prefix;  // of a name that a mutex occupies before the lock is made
        bool ok;
    } cases[] = {
        {L"Global\\OptE_", false},   // the writer lock's event
        {L"Global\\OptM_R", false},  // the gate lock's section
        {L"M", true},                 // the reader counter
        {L"", true},                  // the no-readers event
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        const std::wstring name = uniqueName(L"F");
        HANDLE squatter = CreateMutexW(nullptr, FALSE, (c.prefix + name).c_str());
        ASSERT_NE(nullptr, squatter);
        EXPECT_EQ(c.ok ? 1 : 0, CMultiReadLock(name.c_str(), 0).IsOK());
        CloseHandle(squatter);
    }
}

TEST(MultiReadNamed, TwoObjectsOfOneNameAreOneLock) {
    const std::wstring name = uniqueName(L"J");
    CMultiReadLock a(name.c_str(), 0), b(name.c_str(), 0);
    Visitor<CMultiReadLock> reader(a, false);
    ASSERT_TRUE(eventually([&] { return reader.inside(); }));
    Visitor<CMultiReadLock> writer(b, true);
    Sleep(kBlockedMs);
    EXPECT_FALSE(writer.inside());
    reader.leave();
    EXPECT_TRUE(eventually([&] { return writer.inside(); }));
}

// The reader count as every user of the name sees it.
long readersOf(const std::wstring& name) {
    HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, (L"M" + name).c_str());
    if (!section) return -1000;
    auto* count = static_cast<const volatile long*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
    long value = count ? *count : -1000;
    if (count) UnmapViewOfFile(const_cast<long*>(count));
    CloseHandle(section);
    return value;
}

// Two objects of a new name are made at the same moment and one of them reads at once: whichever
// made the counter must not clear the reader that the other counted meanwhile (the count would then
// end at -1 and hold every later writer off for good). The second object starts a little later in
// each round, so that some rounds fall into the first one's construction.
TEST(MultiReadNamed, AReaderOfAnObjectMadeBesideTheFirstIsNotLost) {
    for (int round = 0; round < 300; ++round) {
        const std::wstring name = uniqueName(L"Z");
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::unique_ptr<CMultiReadLock> first, second;
        const int delay = (round * 37) % 4000;
        auto start = [&] {
            ++ready;
            while (!go) YieldProcessor();
        };
        std::thread a([&] {
            start();
            first = std::make_unique<CMultiReadLock>(name.c_str(), 0);
        });
        std::thread b([&] {
            start();
            for (int spin = 0; spin < delay; ++spin) YieldProcessor();
            second = std::make_unique<CMultiReadLock>(name.c_str(), 0);
            second->EnterShared();
        });
        while (ready < 2) YieldProcessor();
        go = true;
        a.join();
        b.join();
        ASSERT_EQ(1, readersOf(name)) << "round " << round;
        second->LeaveShared();
        ASSERT_EQ(0, readersOf(name)) << "round " << round;
    }
}

// The parent reads; the child joins the lock without losing that reader, reads beside it, and its
// writer waits until the parent has left.
TEST(MultiReadProcesses, AReaderInOneProcessHoldsOffAWriterInAnother) {
    const std::wstring name = uniqueName(L"P");
    CMultiReadLock lock(name.c_str(), 100);
    ASSERT_TRUE(lock.IsOK());
    lock.EnterShared();
    auto release = [&] { lock.LeaveShared(); };
    EXPECT_EQ(0, synctest::childWaitsForRelease(L"Child.MultiReadReaderElsewhere", name, release));
}

TEST(Child, MultiReadReaderElsewhere) {
    SYNC_CHILD_NAME(name);
    CMultiReadLock lock(name.c_str(), 100);
    ASSERT_TRUE(lock.IsOK());
    lock.EnterShared();  // readers of two processes share
    lock.LeaveShared();
    CMultiReadLock other((name + L"x").c_str(), 100);
    other.EnterExclusive();  // another name: the other process's reader does not hold it off
    other.LeaveExclusive();
    {
        Visitor<CMultiReadLock> writer(lock, true);
        Sleep(kBlockedMs);
        EXPECT_FALSE(writer.inside()) << "the other process's reader was lost";
        synctest::probed(name);
        EXPECT_TRUE(eventually([&] { return writer.inside(); }, 30000));
    }
}

// Writers increment one counter while readers check that no writer is inside with them; the same
// workload runs in both processes.
struct Board {
    volatile long value;
    volatile long writersInside;
    volatile long readersInside;
    volatile long faults;   // a writer beside anyone, or a reader beside a writer
    volatile long writersDone;
    volatile long reads;
};
constexpr int kWriters = 8;
constexpr int kReaders = 2;
constexpr int kIncrements = 100000;
// Across processes an exclusive entry that meets a reader inside waits for a cross-process event wake,
// and a holder descheduled by other load holds up both processes: on a loaded machine the full count
// took 131 s and 220 s of the 240 s limit (1.5 s on an idle one).
constexpr int kProcessIncrements = 25000;
constexpr DWORD kStressLimitMs = 240000;

template <typename Lock>
std::vector<std::function<void()>> workload(Lock& lock, Board& board, Signal& go, long allWriters,
                                            int increments) {
    std::vector<std::function<void()>> bodies(kWriters, [&, increments] {
        go.wait(INFINITE);
        for (int i = 0; i < increments; ++i) {
            lock.EnterExclusive();
            if (InterlockedIncrement(&board.writersInside) != 1 || board.readersInside != 0)
                InterlockedIncrement(&board.faults);
            board.value = board.value + 1;
            InterlockedDecrement(&board.writersInside);
            lock.LeaveExclusive();
        }
        InterlockedIncrement(&board.writersDone);
    });
    for (int r = 0; r < kReaders; ++r) {
        bodies.push_back([&, allWriters] {
            go.wait(INFINITE);
            while (board.writersDone < allWriters) {
                lock.EnterShared();
                InterlockedIncrement(&board.readersInside);
                long before = board.value;
                if (board.writersInside != 0) InterlockedIncrement(&board.faults);
                for (int spin = 0; spin < 50; ++spin) YieldProcessor();
                if (board.value != before) InterlockedIncrement(&board.faults);
                InterlockedDecrement(&board.readersInside);
                lock.LeaveShared();
                InterlockedIncrement(&board.reads);
            }
        });
    }
    return bodies;
}

TEST(MultiReadLocal, WritersAndReadersOfOneProcessUnderLoad) {
    CMultiReadLockLocal lock;
    Board board{};
    Signal go(uniqueName(L"G"));
    go.set();
    runThreads(workload(lock, board, go, kWriters, kIncrements), kStressLimitMs);
    EXPECT_EQ(long{kWriters} * kIncrements, board.value);
    EXPECT_EQ(0, board.faults);
    EXPECT_LT(0, board.reads);
}

void namedWorkload(const std::wstring& name, Signal& go) {
    SharedBlock<Board> board(name + L".board");
    ASSERT_NE(nullptr, board.get());
    CMultiReadLock lock(name.c_str(), 4000);
    ASSERT_TRUE(lock.IsOK());
    runThreads(workload(lock, *board.get(), go, 2 * kWriters, kProcessIncrements), kStressLimitMs);
}

TEST(MultiReadProcesses, WritersAndReadersOfTwoProcessesUnderLoad) {
    const std::wstring name = uniqueName(L"T");
    SharedBlock<Board> board(name + L".board");
    ASSERT_NE(nullptr, board.get());
    auto run = [&](Signal& go) { namedWorkload(name, go); };
    EXPECT_EQ(0, synctest::runInTwoProcesses(L"Child.MultiReadStress", name, run, kStressLimitMs));
    EXPECT_EQ(2L * kWriters * kProcessIncrements, board->value);
    EXPECT_EQ(0, board->faults);
    EXPECT_LT(0, board->reads);
}

TEST(Child, MultiReadStress) {
    SYNC_CHILD_NAME(name);
    synctest::joinWorkload(name, [&](Signal& go) { namedWorkload(name, go); });
}

}  // namespace
