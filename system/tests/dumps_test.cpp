// Crash dumps: a dump written from an exception filter of a child process, opened again and read as a
// minidump (signature, stream directory, the exception); the dump types tried from each level's start,
// through a stand-in for dbghelp's writer; the file name in the log folder.
#include "kdrCmnBS.h"

#include "system/dumps.h"
#include "system/tests/secure_test_files.h"
#include "testing/kdr_test.h"
#include "testing/product_prefix.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

using kdrtest::readFileBytes;

constexpr uint32_t kMinidumpSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t kMinidumpVersion = 0xA793;
constexpr uint32_t kExceptionStream = 6, kThreadListStream = 3, kModuleListStream = 4;

uint32_t u32(const std::vector<uint8_t>& b, uint64_t at) {
    if (at + 4 > b.size()) return 0;
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// The streams of a minidump by type, each checked to lie inside the file; empty when the header or the
// directory is not that of a minidump.
std::vector<std::pair<uint32_t, uint64_t>> minidumpStreams(const std::vector<uint8_t>& dump) {
    std::vector<std::pair<uint32_t, uint64_t>> streams;
    if (dump.size() < 32 || u32(dump, 0) != kMinidumpSignature || (u32(dump, 4) & 0xFFFF) != kMinidumpVersion)
        return streams;
    const uint64_t count = u32(dump, 8), directory = u32(dump, 12);
    if (count == 0 || directory + count * 12 > dump.size()) return streams;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = directory + i * 12;
        const uint64_t type = u32(dump, entry), size = u32(dump, entry + 4), rva = u32(dump, entry + 8);
        EXPECT_LE(rva + size, dump.size()) << "stream " << type;
        streams.emplace_back(static_cast<uint32_t>(type), rva);
    }
    return streams;
}

// The library attached with a data folder of the test and initialized, so that the log folder is its
// "log" below it.
class Dumps : public kdrtest::AttachedLibrary {
protected:
    Dumps() : AttachedLibrary({.data = kdrtest::scratchFolder(L"dumps")}), data_(folders().data) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AttachedLibrary::SetUp());
        ASSERT_EQ(0, cmnbInit(0));
        ASSERT_EQ(data_ + L"\\log", fsGetKodraLogPath());
    }
    void TearDown() override {
        kdr::sys::setMiniDumpWriter(nullptr);
        cmnbFree(nullptr);
        AttachedLibrary::TearDown();
    }
    const std::wstring data_;
};

std::wstring g_result;

LONG WINAPI crashFilter(EXCEPTION_POINTERS* ep) {
    uint32_t id = 0;
    const uint32_t rc = dep_dbgWriteDump(ep, &id, KDR_DUMP_LEVEL_SMALL);
    FILE* f = _wfopen(g_result.c_str(), L"wb");
    if (f) {
        fprintf(f, "%u %u", id, rc);
        fclose(f);
    }
    ExitProcess(rc == 0 ? 3 : 4);
    return EXCEPTION_EXECUTE_HANDLER;
}

TEST(DumpChild, CrashInTheFilter) {
    const wchar_t* data = _wgetenv(L"KDR_DUMP_CHILD_DATA");
    if (!data) GTEST_SKIP() << "run by Dumps.WrittenFromAnExceptionFilterOfAChild";
    g_result = std::wstring(data) + L"\\result.txt";
    ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, data, nullptr));
    ASSERT_EQ(0, cmnbInit(0));
    SetUnhandledExceptionFilter(crashFilter);
    *static_cast<volatile int*>(nullptr) = 1;
}

TEST_F(Dumps, WrittenFromAnExceptionFilterOfAChild) {
    SetEnvironmentVariableW(L"KDR_DUMP_CHILD_DATA", data_.c_str());
    const int code = kdrtest::runSelf(L"--gtest_filter=DumpChild.CrashInTheFilter");
    SetEnvironmentVariableW(L"KDR_DUMP_CHILD_DATA", nullptr);
    ASSERT_EQ(3, code) << "the filter wrote the dump and ended the child";
    const std::vector<uint8_t> result = readFileBytes(data_ + L"\\result.txt");
    unsigned id = 0, rc = 1;
    ASSERT_EQ(2, sscanf(std::string(result.begin(), result.end()).c_str(), "%u %u", &id, &rc));
    EXPECT_EQ(0u, rc);
    EXPECT_NE(0u, id);

    const std::wstring path = data_ + L"\\log\\unp" + std::to_wstring(id) + L".mdmp";
    const std::vector<uint8_t> dump = readFileBytes(path);
    const auto streams = minidumpStreams(dump);
    ASSERT_FALSE(streams.empty()) << "not a minidump: " << dump.size() << " bytes";
    bool threads = false, modules = false, exception = false;
    for (const auto& [type, rva] : streams) {
        threads |= type == kThreadListStream;
        modules |= type == kModuleListStream;
        if (type == kExceptionStream) {
            exception = true;
            // MINIDUMP_EXCEPTION_STREAM: thread id, alignment, then the record's code.
            EXPECT_EQ(uint32_t(EXCEPTION_ACCESS_VIOLATION), u32(dump, rva + 8));
        }
    }
    EXPECT_TRUE(threads);
    EXPECT_TRUE(modules);
    EXPECT_TRUE(exception) << "the filter's exception pointers are in the dump";
}

TEST_F(Dumps, WrittenInProcessWithoutAnException) {
    uint32_t id = 0;
    ASSERT_EQ(0u, dep_dbgWriteDump(nullptr, &id, KDR_DUMP_LEVEL_SMALL));
    wchar_t path[MAX_PATH];
    dep_dbgGetDumpFileName(id, path, MAX_PATH);
    EXPECT_FALSE(minidumpStreams(readFileBytes(path)).empty());
    EXPECT_EQ(0u, dep_dbgWriteDump(nullptr, nullptr, KDR_DUMP_LEVEL_SMALL)) << "the id is optional";
}

// A writer that records the types it was asked for and refuses those it is told to.
std::vector<uint32_t> g_tried;
uint32_t g_refuseMask = 0;
bool g_refuseAll = false;

BOOL WINAPI recordingWriter(HANDLE process, DWORD pid, HANDLE file, MINIDUMP_TYPE type, PMINIDUMP_EXCEPTION_INFORMATION,
                            PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION) {
    g_tried.push_back(static_cast<uint32_t>(type));
    EXPECT_EQ(GetCurrentProcess(), process);
    EXPECT_EQ(GetCurrentProcessId(), pid);
    if (g_refuseAll || (type & g_refuseMask)) {
        DWORD written;
        WriteFile(file, "partial", 7, &written, nullptr);
        SetLastError(ERROR_INVALID_PARAMETER + static_cast<DWORD>(g_tried.size()));
        return FALSE;
    }
    DWORD written;
    WriteFile(file, "MDMP", 4, &written, nullptr);
    return TRUE;
}

TEST_F(Dumps, TypesTriedFromTheLevelsStart) {
    kdr::sys::setMiniDumpWriter(recordingWriter);
    const struct {
        int32_t level;
        uint32_t refuseMask;
        bool refuseAll;
        std::vector<uint32_t> tried;
    } cases[] = {
        {1, 0, false, {0x1802}},
        {1, 0x1800, false, {0x1802, 0x2}},  // the newer flags refused: full memory
        {5, 0, true, {0x1802, 0x2, 0x1975, 0x175, 0x40, 0x0}},
        {-1, 0, false, {0x1975}},
        {-7, 0x1000, false, {0x1975, 0x175}},
        {0, 0, false, {0x40}},
        {0, 0x40, false, {0x40, 0x0}},
        {0, 0, true, {0x40, 0x0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level);
        g_tried.clear();
        g_refuseMask = c.refuseMask;
        g_refuseAll = c.refuseAll;
        uint32_t id = 0;
        const uint32_t rc = dep_dbgWriteDump(nullptr, &id, c.level);
        EXPECT_EQ(c.tried, g_tried);
        wchar_t path[MAX_PATH];
        dep_dbgGetDumpFileName(id, path, MAX_PATH);
        if (c.refuseAll) {
            EXPECT_EQ(87u + c.tried.size(), rc) << "the last attempt's error";
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path)) << "no incomplete dump is left";
        } else {
            EXPECT_EQ(0u, rc);
            EXPECT_EQ(std::vector<uint8_t>({'M', 'D', 'M', 'P'}), readFileBytes(path)) << "a failed attempt leaves nothing";
        }
    }
}

TEST_F(Dumps, FileNameInTheLogFolder) {
    wchar_t buffer[MAX_PATH];
    dep_dbgGetDumpFileName(1234, buffer, MAX_PATH);
    const std::wstring expected = data_ + L"\\log\\unp1234.mdmp";
    EXPECT_EQ(expected, buffer);
    dep_dbgGetDumpFileName(0xFFFFFFFFu, buffer, MAX_PATH);
    EXPECT_EQ(data_ + L"\\log\\unp4294967295.mdmp", buffer);
    // A buffer that holds the path exactly, and one character less (nothing rather than a cut path).
    std::vector<wchar_t> exact(expected.size() + 1, L'#');
    dep_dbgGetDumpFileName(1234, exact.data(), static_cast<uint32_t>(exact.size()));
    EXPECT_EQ(expected, exact.data());
    std::vector<wchar_t> shorter(expected.size() + 1, L'#');
    dep_dbgGetDumpFileName(1234, shorter.data(), static_cast<uint32_t>(expected.size()));
    EXPECT_EQ(L'\0', shorter[0]);
    EXPECT_EQ(L'#', shorter[expected.size()]);
    dep_dbgGetDumpFileName(1234, nullptr, MAX_PATH);
    buffer[0] = L'#';
    dep_dbgGetDumpFileName(1234, buffer, 0);
    EXPECT_EQ(L'#', buffer[0]);
}

// Without initialization there is no log folder: the name is "\unp<id>.mdmp" and no dump is written
// into the root of the current drive.
TEST(DumpsUninitialized, NoLogFolderNoDump) {
    const kdrtest::ScopedAttach attached;
    ASSERT_EQ(0, attached.rc());
    wchar_t buffer[MAX_PATH];
    dep_dbgGetDumpFileName(1234, buffer, MAX_PATH);
    EXPECT_STREQ(L"\\unp1234.mdmp", buffer);
    EXPECT_EQ(3u, dep_dbgWriteDump(nullptr, nullptr, 1));
}

}  // namespace
