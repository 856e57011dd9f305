// CLockEvent, CLockMutex and CLockCS: names, the semantics of each kind, and a named mutex shared by
// two processes.
#include "kdrbs/sync.h"
#include "sync/tests/sync_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using synctest::everyonesRights;
using synctest::uniqueName;

// A wait of 0 ms returns at once, yet still takes an auto-reset signal or a free mutex, so it
// changes the state it tests.
constexpr unsigned long kNoWait = 0;
constexpr unsigned long kTimeout = WAIT_TIMEOUT;

TEST(LockNames, NamedObjectsLiveInTheKernelNamespaceAndBadNamesGiveUnnamedOnes) {
    const std::wstring base = uniqueName(L"N");
    // The last case needs a process that may create global objects; elsewhere the name would be
    // the session's, without this prefix.
    struct Case {
        const wchar_t* name;
        std::wstring expected;
    } cases[] = {
        {nullptr, L""},
        {L"", L""},
        {L"has\\separator", L""},
        {base.c_str(), L"Global\\" + base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : L"(null)");
        {
            // The inner block closes the event before the mutex is made. Both take the same name,
            // and while an event holds it no mutex can be created under it.
            CLockEvent event(c.name, true, false);
            EXPECT_EQ(c.expected, static_cast<const std::wstring&>(event.name()));
            // Named or not, the object works.
            EXPECT_EQ(0u, event.release());
            EXPECT_EQ(0u, event.wait(kNoWait));
        }
        CLockMutex mutex(c.name);
        EXPECT_EQ(c.expected, static_cast<const std::wstring&>(mutex.name()));
        EXPECT_EQ(0u, mutex.wait(kNoWait));
        EXPECT_EQ(0u, mutex.release());
    }
    EXPECT_TRUE(static_cast<const std::wstring&>(CLockEvent().name()).empty());
    EXPECT_TRUE(static_cast<const std::wstring&>(CLockMutex(CStr()).name()).empty());
}

TEST(LockNames, TheSameNameIsTheSameKernelObject) {
    const std::wstring name = uniqueName(L"S");
    // Both objects hold one auto-reset event, so the single release made through a is used up by
    // b's wait and a's own wait then times out.
    CLockEvent a(name.c_str(), true, true), b(name.c_str(), true, false);
    EXPECT_EQ(0u, a.release());
    EXPECT_EQ(0u, b.wait(kNoWait));
    EXPECT_EQ(kTimeout, a.wait(kNoWait));
    // An object the system can open under the stored name, as any other program would.
    HANDLE peer = OpenEventW(SYNCHRONIZE, FALSE, a.name());
    EXPECT_NE(nullptr, peer);
    if (peer) CloseHandle(peer);
    CLockEvent other((name + L"x").c_str(), true, false);
    EXPECT_EQ(0u, a.release());
    EXPECT_EQ(kTimeout, other.wait(kNoWait));
}

TEST(LockEvent, APublicEventLetsEveryoneUseItButNotChangeItsSecurity) {
    const std::wstring name = uniqueName(L"A");
    CLockEvent event(name.c_str(), true, true);
    ACCESS_MASK mask = everyonesRights(OpenEventW(READ_CONTROL, FALSE, event.name()));
    // An access entry may hold generic bits or the specific rights they stand for, so either form
    // passes.
    EXPECT_NE(0u, mask & (GENERIC_EXECUTE | SYNCHRONIZE)) << std::hex << mask;
    EXPECT_NE(0u, mask & (GENERIC_WRITE | EVENT_MODIFY_STATE)) << std::hex << mask;
    EXPECT_EQ(0u, mask & (GENERIC_ALL | WRITE_DAC | WRITE_OWNER | DELETE)) << std::hex << mask;
    CLockEvent privateEvent((name + L"p").c_str(), true, false);
    EXPECT_EQ(0u, everyonesRights(OpenEventW(READ_CONTROL, FALSE, privateEvent.name()))) << "the default security names no one else";
}

TEST(LockEvent, AutoResetManualResetAndPulse) {
    // With auto-reset the first wait returns 0 and clears the signal, so the second times out;
    // with manual reset both return 0. A pulse wakes only threads already waiting and then resets
    // the event, so here both waits time out for either kind.
    struct Case {
        const char* what;
        bool autoReset;
        bool pulse;
        unsigned long first, second;  // two waits of 0 ms after the release
    } cases[] = {
        {"auto-reset: one waiter takes the release", true, false, 0, kTimeout},
        {"manual reset: stays signalled", false, false, 0, 0},
        {"pulse without waiters: nothing is kept", true, true, kTimeout, kTimeout},
        {"pulse of a manual-reset event", false, true, kTimeout, kTimeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CLockEvent event(static_cast<const wchar_t*>(nullptr), c.autoReset, false);
        EXPECT_EQ(kTimeout, event.wait(kNoWait)) << "a new event is not signalled";
        EXPECT_EQ(0u, c.pulse ? event.pulse() : event.release());
        EXPECT_EQ(c.first, event.wait(kNoWait));
        EXPECT_EQ(c.second, event.wait(kNoWait));
    }
}

TEST(LockEvent, AReleaseBeforeTheWaitIsNotLostAndWakesAnotherThread) {
    CLockEvent event;  // auto-reset
    EXPECT_EQ(0u, event.release());
    // Starts at 1 so that the first check cannot pass unless the thread stored its wait's result.
    std::atomic<unsigned long> got{1};
    std::thread waiter([&] { got = event.wait(5000); });
    waiter.join();
    EXPECT_EQ(0u, got.load());
    // This thread normally waits before the release comes, the reverse of the first one; if it
    // starts late, the kept signal still gives 0.
    std::thread later([&] { got = event.wait(10000); });
    Sleep(20);
    EXPECT_EQ(0u, event.release());
    later.join();
    EXPECT_EQ(0u, got.load());
}

TEST(LockMutex, OwnershipIsPerThreadAndRecursive) {
    CLockMutex mutex(uniqueName(L"M").c_str());
    ASSERT_EQ(0u, mutex.wait(kNoWait));
    ASSERT_EQ(0u, mutex.wait(kNoWait));  // the owner enters again
    // Both start at 0, which neither check below accepts, so the values have to come from the
    // other thread.
    unsigned long otherWait = 0, otherRelease = 0;
    std::thread other([&] {
        otherWait = mutex.wait(20);
        otherRelease = mutex.release();
    });
    other.join();
    EXPECT_EQ(kTimeout, otherWait);
    EXPECT_EQ(static_cast<unsigned long>(ERROR_NOT_OWNER), otherRelease);
    EXPECT_EQ(0u, mutex.release());
    EXPECT_EQ(0u, mutex.release());
    // Two waits were matched by two releases, so this thread no longer owns the mutex and a third
    // release is refused.
    EXPECT_EQ(static_cast<unsigned long>(ERROR_NOT_OWNER), mutex.release());
}

TEST(LockMutex, AMutexWhoseOwnerEndedIsObtained) {
    CLockMutex mutex(static_cast<const wchar_t*>(nullptr));
    std::thread owner([&] { mutex.wait(kNoWait); });  // ends without releasing
    // The owner must have ended before the wait below. Windows then grants the mutex but reports
    // WAIT_ABANDONED; the test expects wait to return 0 instead, and the release to prove
    // ownership.
    owner.join();
    // The waiter owns it now and must release it: reporting a failure would leave it held forever.
    EXPECT_EQ(0u, mutex.wait(1000));
    EXPECT_EQ(0u, mutex.release());
}

TEST(LockMutex, FailuresOfAMissingHandleAreReported) {
    // A name taken by an object of another kind: the mutex cannot be created.
    const std::wstring name = uniqueName(L"K");
    // Windows keeps events and mutexes in one namespace, so the event has to stay alive while the
    // mutex is constructed for the name to clash.
    CLockEvent event(name.c_str(), true, false);
    CLockMutex mutex(name.c_str());
    EXPECT_EQ(static_cast<unsigned long>(ERROR_INVALID_HANDLE), mutex.wait(kNoWait));
    EXPECT_EQ(static_cast<unsigned long>(ERROR_INVALID_HANDLE), mutex.release());
}

TEST(LockCS, WaitIgnoresTheTimeOutAndIsRecursive) {
    CLockCS cs;
    for (unsigned long timeout : {kNoWait, 0xFFFFFFFFul}) {
        SCOPED_TRACE(timeout);
        ASSERT_EQ(0u, cs.wait(timeout));
        ASSERT_EQ(0u, cs.wait(timeout));
        std::atomic<bool> entered{false};
        std::thread other([&] {
            cs.wait(timeout);  // a time-out of 0 blocks as well
            entered = true;
            cs.release();
        });
        Sleep(50);
        // Only EXPECT is used until the join: a failing ASSERT would return at once and destroy a
        // joinable std::thread, which terminates the process.
        EXPECT_FALSE(entered.load());
        EXPECT_EQ(0u, cs.release());
        Sleep(20);
        EXPECT_FALSE(entered.load()) << "entered twice, left once";
        EXPECT_EQ(0u, cs.release());
        other.join();
        EXPECT_TRUE(entered.load());
    }
}

// The parent holds a named mutex; the child finds it taken, a mutex of another name free, and gets
// the mutex once the parent releases it.
TEST(LockMutexProcesses, TwoProcessesExcludeEachOtherThroughOneName) {
    const std::wstring name = uniqueName(L"P");
    CLockMutex mutex(name.c_str());
    ASSERT_EQ(0u, mutex.wait(kNoWait));
    // Must run on the thread that called wait above, since only the owning thread can release a
    // mutex.
    auto release = [&] { EXPECT_EQ(0u, mutex.release()); };
    EXPECT_EQ(0, synctest::childWaitsForRelease(L"Child.MutexHeldElsewhere", name, release));
}

TEST(Child, MutexHeldElsewhere) {
    SYNC_CHILD_NAME(name);
    CLockMutex mutex(name.c_str());
    EXPECT_EQ(kTimeout, mutex.wait(20));
    CLockMutex other((name + L"x").c_str());
    EXPECT_EQ(0u, other.wait(kNoWait));
    EXPECT_EQ(0u, other.release());
    // The timed wait above relies on the parent still holding the mutex, so it comes before this
    // call; the long wait below gives the parent time to release.
    synctest::probed(name);
    ASSERT_EQ(0u, mutex.wait(30000));
    EXPECT_EQ(0u, mutex.release());
}

}  // namespace
