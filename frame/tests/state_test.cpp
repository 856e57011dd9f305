// The frame's process state as the other subsystems read it: what the first attach builds and the
// last detach takes away.
#include "frame/settings.h"
#include "frame/win.h"
#include "kdrbs/frame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FrameState, AttachBuildsAndTheLastDetachRemoves) {
    ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, nullptr, L"C:\\t\\"));
    ASSERT_NE(nullptr, kdr::frame::settings());
    EXPECT_NE(nullptr, kdr::frame::libraryLock());
    EXPECT_EQ(1, kdr::frame::attachCount());

    // The system folder is the Windows folder with one trailing separator.
    wchar_t windows[MAX_PATH];
    UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_GT(n, 0u);
    std::wstring expected(windows, n);
    if (expected.back() != L'\\') expected += L'\\';
    EXPECT_EQ(expected, kdr::frame::settings()->systemFolder);
    // The temp folder given to the attach is the special temp folder too.
    EXPECT_EQ(L"C:\\t", kdr::frame::settings()->specialTemp);

    SYSTEM_INFO si;
    GetSystemInfo(&si);
    EXPECT_EQ(60 * si.dwAllocationGranularity, kdr::frame::defaultMappingWindow());
    EXPECT_EQ(2 * si.dwAllocationGranularity, kdr::frame::defaultSimulatedWindow());

    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(nullptr, kdr::frame::settings());
    EXPECT_EQ(nullptr, kdr::frame::libraryLock());
    EXPECT_EQ(0, kdr::frame::attachCount());
}

}  // namespace
