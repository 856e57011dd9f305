// The sibling binder: entries that cannot be bound fail in their own terms and are retried later.
#include "frame/sibling_bind.h"
#include "frame/win.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/kdr_test.h"

namespace {

KDR_SIBLING_THUNK(os, uint32_t, kdrTestNoSuchCodeEntry, (int a, int b), (a, b))
KDR_SIBLING_THUNK(os, uint8_t, kdrTestNoSuchBoolEntry, (void), ())
KDR_SIBLING_THUNK(os, const wchar_t*, kdrTestNoSuchTextEntry, (void), ())
KDR_SIBLING_THUNK(os, void, kdrTestNoSuchVoidEntry, (int a), (a))
KDR_SIBLING_THUNK(os, uint32_t, dep_osGetGranularity, (void), ())
KDR_SIBLING_THUNK(os, uint32_t, dep_csCreate, (void** handle), (handle))
KDR_SIBLING_THUNK(os, uint32_t, dep_csDelete, (void* handle), (handle))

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

// The folder part of a path, without its last separator.
std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

// The sibling's path, this program's folder followed by the sibling's name, is held to MAX_PATH: 259
// characters load, 260 fail with 122, also as the entry's result; a sibling that is not there fails
// with the loader's 126 (it is not looked for elsewhere).
TEST(SiblingBind, SiblingComesFromOurFolderWithinMaxPath) {
    const std::wstring self = kdrtest::selfPath();
    const std::wstring copyName = L"b.exe";
    const std::wstring siblingName = L"kdrCmnOS.dll";
    struct Case {
        size_t siblingPathLength;
        bool siblingThere;
        int expected;  // what the child's dep_csCreate returns
    } cases[] = {{259, true, 0}, {260, true, 122}, {200, false, 126}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.siblingPathLength << " characters");
        std::wstring folder = kdrtest::scratchFolder(L"bind-path-" + std::to_wstring(c.siblingPathLength));
        const size_t want = c.siblingPathLength - 1 - siblingName.size();
        ASSERT_LT(folder.size() + 2, want);
        while (folder.size() < want) {
            size_t part = want - folder.size() - 1;
            if (part > 100) part = 100;
            if (part == 0) {  // one character short of a separator and a name: lengthen the last part
                folder += L"y";
                ASSERT_TRUE(MoveFileW(folder.substr(0, folder.size() - 1).c_str(), (L"\\\\?\\" + folder).c_str()));
                continue;
            }
            folder += L"\\" + std::wstring(part, L'x');
            ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << GetLastError();
        }
        ASSERT_EQ(c.siblingPathLength, folder.size() + 1 + siblingName.size());
        const std::wstring copy = folder + L"\\" + copyName;
        ASSERT_TRUE(CopyFileW(self.c_str(), (L"\\\\?\\" + copy).c_str(), FALSE)) << GetLastError();
        if (c.siblingThere) {
            ASSERT_TRUE(CopyFileW((folderOf(self) + L"\\" + siblingName).c_str(),
                                  (L"\\\\?\\" + folder + L"\\" + siblingName).c_str(), FALSE));
        }
        SetEnvironmentVariableW(L"KDR_BIND_EXPECT", std::to_wstring(c.expected).c_str());
        EXPECT_EQ(0, kdrtest::runProgram(copy, L"--gtest_filter=SiblingBindChild.*"));
        SetEnvironmentVariableW(L"KDR_BIND_EXPECT", nullptr);
    }
}

// The child of the test above (skipped when run on its own).
TEST(SiblingBindChild, BindsAsExpected) {
    const wchar_t* expect = _wgetenv(L"KDR_BIND_EXPECT");
    if (!expect) GTEST_SKIP() << "run by SiblingBind.SiblingComesFromOurFolderWithinMaxPath";
    const uint32_t expected = static_cast<uint32_t>(_wtoi(expect));
    void* cs = nullptr;
    SetLastError(0);
    const uint32_t rc = dep_csCreate(&cs);
    const uint32_t lastError = GetLastError();
    EXPECT_EQ(expected, rc);
    if (rc == 0) {
        dep_csDelete(cs);
        wchar_t os[2 * MAX_PATH];
        ASSERT_NE(0u, GetModuleFileNameW(GetModuleHandleW(L"kdrCmnOS.dll"), os, 2 * MAX_PATH));
        EXPECT_EQ(folderOf(kdrtest::selfPath()), folderOf(os)) << "loaded from the program's own folder";
    } else {
        EXPECT_EQ(expected, lastError);
        EXPECT_FALSE(kdr::frame::siblingLoaded(kdr::frame::Sibling::os));
    }
}

}  // namespace
