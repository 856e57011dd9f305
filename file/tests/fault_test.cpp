// Faults while touching mapped memory become read (30) and write (29) faults, never a crash.
#include "file_test_util.h"
#include "testing/guard_page.h"

#include <string.h>

using namespace filetest;

namespace {

void expectTruncationRefused(const std::wstring& name) {
    HANDLE other = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    SetFilePointer(other, 4096, nullptr, FILE_BEGIN);
    EXPECT_FALSE(SetEndOfFile(other));
    EXPECT_EQ(DWORD(ERROR_USER_MAPPED_FILE), GetLastError());
    CloseHandle(other);
}

}  // namespace

TEST_F(FileTest, ReadingAViewOfAShrunkFileFaults) {
    if (!kdrtest::underWine()) GTEST_SKIP() << "needs the host's truncate, which only Wine can start";
    std::wstring name = path(L"shrink.bin");
    makeFile(name, 4 << 20);
    CGenericFile f(name, 0, 0, true);
    ASSERT_EQ(0u, f.error());
    ASSERT_EQ(0u, f.ChangeSmallFileLimit(4 << 20));
    ASSERT_TRUE(f.begindirectaccess(0));
    ASSERT_TRUE(f.fullinmemory());
    expectTruncationRefused(name);
    ASSERT_TRUE(kdrtest::truncateOnHost(name, 4096));

    std::vector<unsigned char> buffer(1 << 20);
    unsigned int count = static_cast<unsigned int>(buffer.size());
    ASSERT_TRUE(f.seek(3 << 20));
    EXPECT_FALSE(f.read(buffer.data(), count));
    EXPECT_EQ(30u, f.error());
    EXPECT_EQ(0u, count);
    ASSERT_TRUE(f.seek(3 << 20));
    EXPECT_EQ(-1, f.read1());
    count = 16;
    EXPECT_FALSE(f.seekread(2 << 20, buffer.data(), count));
    EXPECT_EQ(30u, f.error());
    EXPECT_EQ(nullptr, f.GetStringAddress(1 << 20, 0, nullptr));
    EXPECT_EQ(30u, f.error());
    f.cleanerror();
    f.crc32block(0, 1 << 20, 0, 0);
    EXPECT_EQ(30u, f.error());
    // What is still in the file reads as before.
    count = 4096;
    ASSERT_TRUE(f.seekreadin(0, buffer.data(), count));
    EXPECT_EQ(0, memcmp(pattern(0, 4096).data(), buffer.data(), 4096));
}

TEST_F(FileTest, WritingAViewOfAShrunkFileFaults) {
    if (!kdrtest::underWine()) GTEST_SKIP() << "needs the host's truncate, which only Wine can start";
    std::wstring name = path(L"shrinkw.bin");
    makeFile(name, 4 << 20);
    CGenericFile f(name, 1, 0, true);
    ASSERT_EQ(0u, f.error());
    ASSERT_TRUE(f.begindirectaccess(3 << 20));
    ASSERT_TRUE(kdrtest::truncateOnHost(name, 4096));
    std::vector<unsigned char> buffer(100000, 0x5A);
    unsigned int count = static_cast<unsigned int>(buffer.size());
    EXPECT_FALSE(f.write(buffer.data(), count));
    EXPECT_EQ(29u, f.error());
    EXPECT_EQ(-1, f.gputc('x'));
}

TEST(GuardedCopy, CopiesLikeMemcpyAndStopsAtFaults) {
    std::vector<unsigned char> source(300), target(310);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 13 + 1);
    for (uint32_t n : {0u, 1u, 3u, 4u, 5u, 63u, 64u, 65u, 299u}) {
        for (uint32_t skew : {0u, 1u, 2u, 3u}) {
            std::fill(target.begin(), target.end(), 0);
            ASSERT_EQ(0u, dep_memGuardedCopy(target.data() + skew, source.data() + (3 - skew), n));
            EXPECT_EQ(0, memcmp(target.data() + skew, source.data() + (3 - skew), n)) << n << " " << skew;
            EXPECT_EQ(0, target[skew + n]) << n << " " << skew;
        }
    }
    // Two pages: the first readable and writable, the second not accessible.
    const uint32_t page = 4096;
    kdrtest::PageGuardedBytes guarded(std::vector<uint8_t>(page, 0x77));
    unsigned char* pages = guarded.data();
    ASSERT_NE(nullptr, pages);
    std::vector<unsigned char> out(2 * page, 0);
    EXPECT_EQ(30u, dep_memGuardedCopy(out.data(), pages + page - 100, 200));
    EXPECT_EQ(0x77, out[0]);  // bytes before the fault were copied
    EXPECT_EQ(29u, dep_memGuardedCopy(pages + page - 10, source.data(), 100));
    uint32_t index = 0;
    EXPECT_EQ(30u, dep_memGuardedFindByte(pages + page - 8, 100, 0, &index));
    pages[page - 3] = 0;
    EXPECT_EQ(0u, dep_memGuardedFindByte(pages + page - 8, 100, 0, &index));
    EXPECT_EQ(5u, index);
    EXPECT_EQ(0u, dep_memGuardedFindByte(pages, 10, 0x12, &index));
    EXPECT_EQ(10u, index);
}

// A copy of open content that faults part-way leaves no partial target behind; the source stays unless
// the mode asks to drop it whatever happens.
TEST_F(FileTest, AMoveWhoseCopyFaultsRemovesThePartialTarget) {
    if (!kdrtest::underWine()) GTEST_SKIP() << "needs the host's truncate, which only Wine can start";
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring otherVolume =
        std::wstring(windows, 3) + L"kdr-faultmove-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
    ASSERT_NE(towupper(folder[0]), towupper(otherVolume[0]));
    struct Case {
        const char* what;
        int mode;
        bool sameVolume, sourceStays;
    } cases[] = {
        {"copy", 0, true, true},
        {"move to another volume", 1, false, true},
        {"move to another volume, dropping the source", -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring name = path(L"shrinkm.bin");
        const std::wstring target = c.sameVolume ? path(L"shrinkm-copy.bin") : otherVolume;
        DeleteFileW(target.c_str());
        makeFile(name, 4 << 20);
        {
            CGenericFile f(name, 0, 0, true);
            ASSERT_EQ(0u, f.ChangeSmallFileLimit(4 << 20));
            ASSERT_TRUE(f.begindirectaccess(0));
            ASSERT_TRUE(kdrtest::truncateOnHost(name, 4096));
            EXPECT_EQ(30u, f.MoveFileW(target.c_str(), c.mode)) << "the read fault of the copy";
        }
        EXPECT_FALSE(exists(target)) << "a partial copy was left";
        EXPECT_EQ(c.sourceStays, exists(name));
        DeleteFileW(target.c_str());
        DeleteFileW(name.c_str());
    }
}

// A name without a narrow form is copied to a temporary file for narrow callers; a copy that faults
// part-way removes that file again and hands out no name.
TEST_F(FileTest, ADiskNameWhoseCopyFaultsLeavesNoTemporaryFile) {
    if (!kdrtest::underWine()) GTEST_SKIP() << "needs the host's truncate, which only Wine can start";
    const std::wstring name = path(L"\x4E2D\x6587.bin");
    makeFile(name, 4 << 20);
    CGenericFile f(name, 0, 0, true);
    ASSERT_EQ(0u, f.ChangeSmallFileLimit(4 << 20));
    ASSERT_TRUE(f.begindirectaccess(0));
    ASSERT_TRUE(kdrtest::truncateOnHost(name, 4096));
    CStr disk(L"stale"), temp(L"stale");
    EXPECT_EQ(30u, f.GetDiskFileName(disk, temp, true, nullptr));
    EXPECT_EQ(L"", text(disk));
    EXPECT_EQ(L"", text(temp));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\unp*.tmp").c_str(), &found);
    EXPECT_EQ(INVALID_HANDLE_VALUE, search) << "left behind: " << testing::PrintToString(std::wstring(found.cFileName));
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
}
