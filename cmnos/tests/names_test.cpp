// Path-name entries of the OS layer.
#include "kdrCmnOS.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(OsNames, RootWithAddedSeparatorStaysInsideMaxPath) {
    wchar_t root[MAX_PATH + 8];
    // The longest text that fits MAX_PATH (260) with its terminator; one more separator would need
    // 261.
    std::wstring share = L"\\\\s\\" + std::wstring(255, L'x');  // 259 characters
    // The filler makes a write beyond MAX_PATH visible, and the 8 spare elements give it a place
    // to land.
    wmemset(root, L'#', MAX_PATH + 8);
    EXPECT_EQ(0u, dep_fsExtractDriveRoot(share.c_str(), root, nullptr, 0));
    EXPECT_EQ(share, root);
    wmemset(root, L'#', MAX_PATH + 8);
    EXPECT_EQ(161u, dep_fsExtractDriveRoot(share.c_str(), root, nullptr, KDR_ROOT_WITH_SEPARATOR));
    EXPECT_EQ(L'#', root[MAX_PATH]);
}

TEST(OsNames, FolderAndModuleNames) {
    std::wstring folder, full, name;
    ASSERT_EQ(0u, dep_fsGetCurFol(&folder));
    wchar_t expected[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, expected);
    EXPECT_EQ(expected, folder);

    ASSERT_EQ(0u, dep_fsGetFullPathName(L"a\\..\\b.txt", &full));
    // A current folder that is a drive root already ends in a backslash, so none is added then.
    EXPECT_EQ(folder + (folder.back() == L'\\' ? L"" : L"\\") + L"b.txt", full);

    ASSERT_EQ(0u, dep_osGetModName(nullptr, &full, true));
    ASSERT_EQ(0u, dep_osGetModName(nullptr, &name, false));
    EXPECT_EQ(L"cmnos_tests.exe", name);
    // The short name must be the tail of the full path, directly after a backslash.
    EXPECT_EQ(full.substr(full.size() - name.size()), name);
    EXPECT_EQ(L'\\', full[full.size() - name.size() - 1]);
    EXPECT_EQ(87u, dep_osGetModName(nullptr, nullptr, true));
}

}  // namespace
