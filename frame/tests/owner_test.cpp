// The owner family: each kind's empty value, one release per resource across moves, and the thread's
// last error kept across the release.
#include <gtest/gtest.h>

#include <utility>

#include "frame/owner.h"

namespace {

using kdr::own::UniqueFileHandle;
using kdr::own::UniqueHandle;

// Handle values are reused, so ask right after the release, before anything else opens a handle.
bool isOpen(HANDLE h) {
    DWORD flags;
    return GetHandleInformation(h, &flags) != 0;
}

TEST(Owner, EmptyValuesAreTheKindsOwn) {
    EXPECT_EQ(UniqueHandle().get(), nullptr);
    EXPECT_EQ(UniqueFileHandle().get(), INVALID_HANDLE_VALUE);
    // INVALID_HANDLE_VALUE is not zero, so the test for emptiness must compare with the kind's own
    // empty value.
    EXPECT_FALSE(UniqueFileHandle());
    EXPECT_EQ(kdr::own::UniqueFindHandle().get(), INVALID_HANDLE_VALUE);
}

TEST(Owner, ReleaseKeepsTheLastError) {
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        UniqueHandle event(raw);
        // Set after the event exists, so only the release at the closing brace could change it.
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    // Read before isOpen, whose failing call sets an error of its own.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(isOpen(raw));
}

TEST(Owner, MovesHandTheResourceOnOnce) {
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    UniqueHandle first(raw);
    UniqueHandle second(std::move(first));
    // A moved-from owner must be empty, or its destructor would close the handle a second time.
    EXPECT_EQ(first.get(), nullptr);
    UniqueHandle third;
    third = std::move(second);
    EXPECT_EQ(second.get(), nullptr);
    EXPECT_TRUE(isOpen(raw));
    third.reset();
    EXPECT_FALSE(isOpen(raw));
    HANDLE kept = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    UniqueHandle given(kept);
    // take gives up ownership without closing, so the test closes the handle itself.
    EXPECT_EQ(given.take(), kept);
    EXPECT_TRUE(isOpen(kept));
    CloseHandle(kept);
}

}  // namespace
