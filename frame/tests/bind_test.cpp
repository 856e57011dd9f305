// The sibling binder: entries that cannot be bound fail in their own terms and are retried later.
#include "frame/sibling_bind.h"
#include "frame/win.h"

#include <gtest/gtest.h>

namespace {

KDR_SIBLING_THUNK(os, uint32_t, kdrTestNoSuchCodeEntry, (int a, int b), (a, b))
KDR_SIBLING_THUNK(os, uint8_t, kdrTestNoSuchBoolEntry, (void), ())
KDR_SIBLING_THUNK(os, const wchar_t*, kdrTestNoSuchTextEntry, (void), ())
KDR_SIBLING_THUNK(os, void, kdrTestNoSuchVoidEntry, (int a), (a))
KDR_SIBLING_THUNK(os, uint32_t, dep_osGetGranularity, (void), ())

TEST(SiblingBind, MissingEntriesFailInTheirOwnTerms) {
    SetLastError(0);
    EXPECT_EQ(127u, kdrTestNoSuchCodeEntry(1, 2));
    EXPECT_EQ(127u, GetLastError());
    EXPECT_EQ(0, kdrTestNoSuchBoolEntry());
    EXPECT_EQ(nullptr, kdrTestNoSuchTextEntry());
    kdrTestNoSuchVoidEntry(3);
    EXPECT_EQ(127u, GetLastError());
    // The library itself was found, and a real entry of it binds.
    EXPECT_TRUE(kdr::frame::siblingLoaded(kdr::frame::Sibling::os));
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    EXPECT_EQ(si.dwAllocationGranularity, dep_osGetGranularity());
}

TEST(SiblingBind, UnloadRebindsOnNextCall) {
    EXPECT_NE(0u, dep_osGetGranularity());
    ASSERT_TRUE(kdr::frame::siblingLoaded(kdr::frame::Sibling::os));
    kdr::frame::unloadSiblings();
    EXPECT_FALSE(kdr::frame::siblingLoaded(kdr::frame::Sibling::os));
    EXPECT_EQ(nullptr, GetModuleHandleW(L"kdrCmnOS.dll"));
    EXPECT_NE(0u, dep_osGetGranularity());
    EXPECT_TRUE(kdr::frame::siblingLoaded(kdr::frame::Sibling::os));
}

}  // namespace
