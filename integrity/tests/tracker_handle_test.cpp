// The tracker handle of the signed-file check: one attempt per attachment, made by one thread, and a
// new attempt after the last detach released it. No tracker device of the default name is present in
// the test prefix (the tracker tests start theirs under a name of their own).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "frame/settings.h"
#include "integrity/tracker_handle.h"
#include "kdrbs/dsa.h"
#include "testing/kdr_test.h"

namespace {

using kdr::integrity::sharedTracker;
using kdr::integrity::trackerOpenAttempts;

TEST(TrackerHandle, OneAttemptUntilReleased) {
    kdr::integrity::releaseTrackerHandle();
    const unsigned before = trackerOpenAttempts();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { EXPECT_EQ(sharedTracker(), nullptr); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(trackerOpenAttempts(), before + 1);

    // Mode 0x10 asks for it; 0x2000 and the other modes do not.
    std::wstring file = kdrtest::sourcePath(L"integrity/tests/data/signed_text_key2.txt");
    kdr::integrity::releaseTrackerHandle();
    EXPECT_TRUE(DSA_FileVerify(file.c_str(), nullptr, 0x11 | KDR_DSA_NO_TRACKER, nullptr, nullptr));
    EXPECT_TRUE(DSA_FileVerify(file.c_str(), nullptr, 0x01, nullptr, nullptr));
    EXPECT_EQ(trackerOpenAttempts(), before + 1);
    EXPECT_TRUE(DSA_FileVerify(file.c_str(), nullptr, 0x11, nullptr, nullptr));
    EXPECT_TRUE(DSA_FileVerify(file.c_str(), nullptr, 0x11, nullptr, nullptr));
    EXPECT_EQ(trackerOpenAttempts(), before + 2);
}

}  // namespace
