// Opening files through the OS layer with backup privileges: the failure's own code comes back, not
// what restoring the privileges left behind.
#include "kdrCmnOS.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::wstring tempPath(const wchar_t* leaf) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"kdrOsOpen" + std::to_wstring(GetCurrentProcessId()) + leaf;
}

TEST(OsOpenBackup, AFailedPrivilegedOpenReturnsItsErrorAndNoFile) {
    struct Case {
        const wchar_t* leaf;
        uint32_t mode;
        uint32_t expected;
    } cases[] = {
        {L"-missing.bin", KDR_OPEN_READ | KDR_OPEN_BACKUP, ERROR_FILE_NOT_FOUND},
        {L"-nofolder\\x.bin", KDR_OPEN_READ | KDR_OPEN_BACKUP, ERROR_PATH_NOT_FOUND},
        {L"-nofolder\\x.bin", KDR_OPEN_READ | KDR_OPEN_WRITE | KDR_OPEN_CREATE | KDR_OPEN_BACKUP,
         ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        void* file = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.expected, dep_fsOpenFile(tempPath(c.leaf).c_str(), c.mode, &file, 0)) << c.leaf;
        EXPECT_EQ(nullptr, file) << c.leaf;
    }
}

TEST(OsOpenBackup, PrivilegedOpensOfAFileAndAFolderSucceed) {
    const std::wstring path = tempPath(L"-present.bin");
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
    void* file = nullptr;
    EXPECT_EQ(0u, dep_fsOpenFile(path.c_str(), KDR_OPEN_READ | KDR_OPEN_BACKUP, &file, 0));
    ASSERT_NE(nullptr, file);
    dep_fsCloseFile(file);

    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    file = nullptr;
    EXPECT_EQ(0u, dep_fsOpenFile(folder, KDR_OPEN_READ | KDR_OPEN_BACKUP, &file, 0));
    EXPECT_NE(nullptr, file);
    if (file) dep_fsCloseFile(file);
    DeleteFileW(path.c_str());
}

}  // namespace
