// Run alone by the ctest entry test_crash_fails, which expects this program to fail: a test program
// that crashes must end with a failing exit code, also after other threads have come and gone.
#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CrashReport, DISABLED_CrashAfterAThreadEnded) {
    std::thread([] {}).join();
    std::thread([] {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }).join();
}

}  // namespace
