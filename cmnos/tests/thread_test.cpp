// Thread entries of the OS layer: suspended start, priorities, the ends of a thread, bad input.
#include "kdrCmnOS.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

namespace {

std::atomic<int> g_ran{0};

uint32_t KDR_CALL countAndReturn(void* argument) {
    ++g_ran;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
}

uint32_t KDR_CALL waitForever(void* event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

// Ends itself through dep_osEndThread with the handle it is given in *slot (closed by the call).
uint32_t KDR_CALL endItself(void* slot) {
    dep_osEndThread(*static_cast<void**>(slot), 33);
    return 1;  // not reached
}

uint32_t exitCode(void* thread) {
    uint32_t code = 0;
    EXPECT_EQ(0u, dep_osGetThreadExitCode(thread, &code));
    return code;
}

TEST(OsThreads, SuspendedStartRunsOnResume) {
    g_ran = 0;
    void* thread = nullptr;
    ASSERT_EQ(0u, dep_osBeginThread(countAndReturn, reinterpret_cast<void*>(42), KDROS_THREAD_SUSPENDED, &thread));
    EXPECT_EQ(258u, dep_osWaitForThread(thread, 50));
    EXPECT_EQ(0, g_ran.load());
    EXPECT_EQ(STILL_ACTIVE, exitCode(thread));
    EXPECT_EQ(0u, dep_osSuspendThread(thread, 0));
    EXPECT_EQ(0u, dep_osWaitForThread(thread, 10000));
    EXPECT_EQ(1, g_ran.load());
    EXPECT_EQ(42u, exitCode(thread));
    EXPECT_EQ(0u, dep_osCloseThread(thread));

    // Without the flag it runs at once; the other bits are ignored.
    ASSERT_EQ(0u, dep_osBeginThread(countAndReturn, reinterpret_cast<void*>(7), 0xFFFFFFF0u & ~KDROS_THREAD_SUSPENDED,
                                    &thread));
    EXPECT_EQ(0u, dep_osWaitForThread(thread, 10000));
    EXPECT_EQ(7u, exitCode(thread));
    dep_osCloseThread(thread);
}

TEST(OsThreads, PrioritiesMapOneWindowsLevelEach) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    void* thread = nullptr;
    ASSERT_EQ(0u, dep_osBeginThread(waitForever, event, 0, &thread));
    const struct {
        int32_t ours;
        int windows;
    } levels[] = {{KDROS_PRIORITY_IDLE, THREAD_PRIORITY_IDLE},
                  {KDROS_PRIORITY_LOWEST, THREAD_PRIORITY_LOWEST},
                  {KDROS_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_BELOW_NORMAL},
                  {KDROS_PRIORITY_NORMAL, THREAD_PRIORITY_NORMAL},
                  {KDROS_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL},
                  {KDROS_PRIORITY_HIGHEST, THREAD_PRIORITY_HIGHEST},
                  {KDROS_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_TIME_CRITICAL}};
    for (const auto& l : levels) {
        EXPECT_EQ(0u, dep_osSetThreadPriority(thread, l.ours));
        EXPECT_EQ(l.windows, GetThreadPriority(thread)) << l.ours;
    }
    for (int32_t bad : {-1, 0, 1, 9, 15})
        EXPECT_EQ(87u, dep_osSetThreadPriority(thread, bad)) << bad;
    EXPECT_EQ(THREAD_PRIORITY_TIME_CRITICAL, GetThreadPriority(thread));
    EXPECT_EQ(0u, dep_osSetThreadPriority(dep_osCurrentThread(), KDROS_PRIORITY_NORMAL));

    // A terminated thread ends with the given code.
    EXPECT_EQ(0u, dep_osTerminateThread(thread, 1460));
    EXPECT_EQ(0u, dep_osWaitForThread(thread, 10000));
    EXPECT_EQ(1460u, exitCode(thread));
    dep_osCloseThread(thread);
    CloseHandle(event);
}

TEST(OsThreads, EndThreadClosesTheGivenHandle) {
    void* self = nullptr;
    void* thread = nullptr;
    ASSERT_EQ(0u, dep_osBeginThread(endItself, &self, KDROS_THREAD_SUSPENDED, &thread));
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), reinterpret_cast<HANDLE*>(&self), 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(0u, dep_osSuspendThread(thread, 0));
    EXPECT_EQ(0u, dep_osWaitForThread(thread, 10000));
    EXPECT_EQ(33u, exitCode(thread));
    DWORD info = 0;
    EXPECT_FALSE(GetHandleInformation(self, &info));  // closed by the thread's end
    dep_osCloseThread(thread);
}

TEST(OsThreads, BadInput) {
    void* thread = reinterpret_cast<void*>(1);
    EXPECT_EQ(87u, dep_osBeginThread(nullptr, nullptr, 0, &thread));
    EXPECT_EQ(nullptr, thread);
    EXPECT_EQ(87u, dep_osBeginThread(countAndReturn, nullptr, 0, nullptr));
    uint32_t code = 0;
    EXPECT_EQ(6u, dep_osSuspendThread(nullptr, 1));
    EXPECT_EQ(6u, dep_osSetThreadPriority(nullptr, KDROS_PRIORITY_NORMAL));
    EXPECT_EQ(6u, dep_osWaitForThread(nullptr, 0));
    EXPECT_EQ(6u, dep_osTerminateThread(nullptr, 0));
    EXPECT_EQ(6u, dep_osGetThreadExitCode(nullptr, &code));
    EXPECT_EQ(87u, dep_osGetThreadExitCode(dep_osCurrentThread(), nullptr));
    EXPECT_EQ(0u, dep_osCloseThread(nullptr));
}

}  // namespace
