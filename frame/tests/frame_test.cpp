// The library frame through the real DLL: attach counting, the settings' rules, the default window
// sizes and the lazy binding of the sibling libraries.
#include "kdrCmnBS.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/kdr_test.h"
#include "testing/product_prefix.h"

namespace {

// GetModuleHandleW takes no reference on the module, so asking here cannot keep a DLL loaded that
// a later check expects to be gone.
bool loaded(const wchar_t* dll) { return GetModuleHandleW(dll) != nullptr; }

// Window sizes are expected as multiples of this value, so the tests hold on a machine with any
// granularity.
uint32_t granularity() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwAllocationGranularity;
}

using Attached = kdrtest::AttachedLibrary;

// Needs a process with no attach outstanding: a test that left one behind would already have
// kdrCmnOS loaded and fail the first check.
TEST(FrameLife, SiblingsBindOnFirstUseAndUnloadAtLastDetach) {
    EXPECT_FALSE(loaded(L"kdrCmnOS.dll"));
    EXPECT_FALSE(loaded(L"kdrCmnIS.dll"));
    // Reason 1 attaches and reason 0 detaches, with 0 returned for success. The attach itself
    // brings in kdrCmnOS, while kdrCmnIS waits for a call that needs it.
    ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, nullptr, nullptr));
    EXPECT_TRUE(loaded(L"kdrCmnOS.dll"));
    EXPECT_FALSE(loaded(L"kdrCmnIS.dll")) << "nothing of it was called yet";
    // The expected value is the standard CRC-32 check value for the nine ASCII digits. The call
    // matters as much as its result: it is what makes kdrCmnIS load.
    EXPECT_EQ(0xCBF43926ul, CStr(L"123456789").crc32(false, true));
    EXPECT_TRUE(loaded(L"kdrCmnIS.dll"));
    // It was loaded from our own folder, not found along the search path.
    wchar_t self[MAX_PATH], os[MAX_PATH];
    GetModuleFileNameW(GetModuleHandleW(L"kdrCmnBS.dll"), self, MAX_PATH);
    GetModuleFileNameW(GetModuleHandleW(L"kdrCmnOS.dll"), os, MAX_PATH);
    std::wstring a(self), b(os);
    EXPECT_EQ(a.substr(0, a.rfind(L'\\')), b.substr(0, b.rfind(L'\\')));
    // The single detach must release both siblings, the one bound at attach and the one bound
    // later by the checksum call.
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    EXPECT_FALSE(loaded(L"kdrCmnOS.dll"));
    EXPECT_FALSE(loaded(L"kdrCmnIS.dll"));
    // A later call binds afresh.
    ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, L"C:\\d", nullptr));
    EXPECT_TRUE(loaded(L"kdrCmnOS.dll"));
    EXPECT_STREQ(L"C:\\d", fsGetKodraDataPath());
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
}

// The count runs 1, 2, 1, 0 here. Settings and siblings must survive the first detach and go with
// the second.
TEST(FrameLife, AttachesAreCounted) {
    ASSERT_EQ(0, kdrcmnbsDllMain(1, L"C:\\prog\\", L"", nullptr));
    ASSERT_EQ(0, kdrcmnbsDllMain(1, L"C:\\other", nullptr, nullptr));
    // Only the first attach takes the folders; empty ones are not given.
    EXPECT_STREQ(L"C:\\prog", fsGetKodraProgramPath());
    EXPECT_STREQ(L"", fsGetKodraDataPath());
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    EXPECT_STREQ(L"C:\\prog", fsGetKodraProgramPath());
    EXPECT_TRUE(loaded(L"kdrCmnOS.dll"));
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    EXPECT_STREQ(L"", fsGetKodraProgramPath());
    EXPECT_FALSE(loaded(L"kdrCmnOS.dll"));
    // A surplus detach changes nothing.
    EXPECT_EQ(0, kdrcmnbsDllMain(0, nullptr, nullptr, nullptr));
    // The surplus detach must not push the count below zero, or this attach and detach would no
    // longer form a complete pair.
    ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, nullptr, nullptr));
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    EXPECT_STREQ(L"", fsGetKodraProgramPath());
}

TEST(FrameLife, OtherReasonsDoNothing) {
    // 2 and 3 are Windows' thread attach and detach notifications; -1 and 100 are no reasons at
    // all. Folders are passed along to show that none of them is stored.
    for (int reason : {2, 3, -1, 100}) {
        EXPECT_EQ(0, kdrcmnbsDllMain(reason, L"C:\\p", L"C:\\d", L"C:\\t"));
        EXPECT_STREQ(L"", fsGetKodraProgramPath());
        EXPECT_FALSE(loaded(L"kdrCmnOS.dll"));
    }
}

TEST(FrameLife, GettersAndSettersWhileDetached) {
    using Getter = const wchar_t* (*)();
    for (Getter g : {fsGetKodraOemString, fsGetKodraProgramPath, fsGetKodraDataPath, fsGetKodraTempPath,
                     fsGetKodraEnginePath, fsGetKodraJournalPath, fsGetKodraKeyPath, fsGetKodraLogPath,
                     fsGetKodraReportPath, fsGetKodraIntegrityPath, fsGetZytCertFile, fsGetKodraSumpPath,
                     fsGetKodraMovedPath, fsGetKodraFwDataPath}) {
        // Callers may use the result without a null test: a detached library answers with an empty
        // string, never a null pointer.
        ASSERT_NE(nullptr, g());
        EXPECT_STREQ(L"", g());
    }
    // Checked apart from the loop because it returns narrow characters and so does not fit the
    // Getter type.
    EXPECT_STREQ("", fsGetKodraJournalPathUtf8());
    struct Setting {
        void (*set)(const wchar_t*);
        const wchar_t* (*get)();
    } settings[] = {{fsSetKodraProgramPath, fsGetKodraProgramPath},
                    {fsSetKodraDataPath, fsGetKodraDataPath},
                    {fsSetKodraTempPath, fsGetKodraTempPath},
                    {fsSetKodraEnginePath, fsGetKodraEnginePath}};
    // A setter called while detached must drop its value without failing, as there are no settings
    // to hold it.
    for (const Setting& setting : settings) {
        setting.set(L"C:\\x");
        EXPECT_STREQ(L"", setting.get());
    }
    EXPECT_EQ(L"", strAssignSpecialTempPath(L"C:\\t"));
    // Nothing of it waits for the next attach either.
    ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, nullptr, nullptr));
    for (const Setting& setting : settings) EXPECT_STREQ(L"", setting.get());
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
}

// Trailing separators of either slash are stripped, then one backslash is put back where the path
// needs it. "C:\x\\//" loses four and becomes "C:\x"; "C:\\" shrinks to "C:" and regains one as a
// drive root. Text made only of separators becomes a single backslash. A volume GUID path keeps
// its final backslash, but "x}" and "a:b:" show that a closing brace or colon alone does not earn
// one.
TEST_F(Attached, SettersApplyTheTrailingSeparatorRule) {
    struct Case {
        const wchar_t* in;
        const wchar_t* stored;
    } cases[] = {
        {L"C:\\x\\", L"C:\\x"},
        {L"C:\\x", L"C:\\x"},
        {L"C:\\x\\\\//", L"C:\\x"},
        {L"C:\\", L"C:\\"},
        {L"C:", L"C:\\"},
        {L"C:\\\\", L"C:\\"},
        {L"\\\\", L"\\"},
        {L"///", L"\\"},
        {L"\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\",
         L"\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\"},
        {L"\\\\server\\share\\", L"\\\\server\\share"},
        {L"a:b:", L"a:b:"},
        {L"x}", L"x}"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        fsSetKodraDataPath(c.in);
        EXPECT_STREQ(c.stored, fsGetKodraDataPath()) << "input " << testing::PrintToString(std::wstring(c.in));
    }
    // Null is accepted like empty text and leaves the setting empty.
    fsSetKodraDataPath(nullptr);
    EXPECT_STREQ(L"", fsGetKodraDataPath());
}

// Each setting gets a different folder, so a setter that wrote to another's place would show up in
// the getters.
TEST_F(Attached, EachSetterReachesItsSetting) {
    fsSetKodraProgramPath(L"C:\\p\\");
    fsSetKodraEnginePath(L"C:\\e\\");
    fsSetKodraTempPath(L"C:\\t\\");
    EXPECT_STREQ(L"C:\\p", fsGetKodraProgramPath());
    EXPECT_STREQ(L"C:\\e", fsGetKodraEnginePath());
    EXPECT_STREQ(L"C:\\t", fsGetKodraTempPath());
    // The temp setter also sets the special temp folder; assigning that one leaves the temp folder.
    EXPECT_EQ(L"C:\\t", strAssignSpecialTempPath(L"C:\\t"));
    // The result keeps its trailing backslash: this function does not apply the setters' separator
    // rule to what it returns.
    EXPECT_EQ(L"D:\\s\\", strAssignSpecialTempPath(L"D:\\s\\"));
    EXPECT_STREQ(L"C:\\t", fsGetKodraTempPath());
}

// Sizes are counted in granularity units. A non-zero first argument sets the default window and is
// answered in bytes, with 1 raised to the minimum of 2. With a zero first argument, a non-zero
// second one is answered instead but leaves the first size alone: (0, 5) gives 5 units, yet the
// next (0, 0) still reads 2. (0, 0) only queries.
TEST_F(Attached, DefaultMappingSizes) {
    const uint32_t g = granularity();
    EXPECT_EQ(2 * g, fsSetDefMappingSize(1, 0));
    EXPECT_EQ(2 * g, fsSetDefMappingSize(0, 0));
    EXPECT_EQ(5 * g, fsSetDefMappingSize(0, 5));
    EXPECT_EQ(2 * g, fsSetDefMappingSize(0, 0));
    EXPECT_EQ(7 * g, fsSetDefMappingSize(7, 3));
    EXPECT_EQ(7 * g, fsSetDefMappingSize(0, 0));
    // A window larger than 32 bits is clamped, not wrapped.
    EXPECT_GE(fsSetDefMappingSize(0xFFFFFFFFu, 0), 0xFFFF0000u - g);
    // Puts back the sizes that an attach sets, 60 and 2 units.
    EXPECT_EQ(60 * g, fsSetDefMappingSize(60, 2));
}

// The 9 units set during the first attach must not outlive its detach. With a granularity of
// 65536, the final query reads 60 * 65536 = 3932160 bytes.
TEST(FrameLife, AttachResetsTheDefaultWindows) {
    const uint32_t g = granularity();
    ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, nullptr, nullptr));
    fsSetDefMappingSize(9, 0);
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, nullptr, nullptr));
    EXPECT_EQ(60 * g, fsSetDefMappingSize(0, 0));
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
}

// Callers bind by name, so each C entry must be exported undecorated, not only declared.
TEST(FrameLife, CEntriesAreExportedUnderTheirOwnNames) {
    struct Library {
        const wchar_t* dll;
        std::vector<const char*> entries;
    } libraries[] = {
        {L"kdrCmnBS.dll",
         {"kdrcmnbsDllMain", "fsGetKodraOemString", "fsGetKodraProgramPath", "fsSetKodraProgramPath",
          "fsGetKodraDataPath", "fsSetKodraDataPath", "fsGetKodraTempPath", "fsSetKodraTempPath",
          "strAssignSpecialTempPath", "fsGetKodraEnginePath", "fsSetKodraEnginePath", "fsGetKodraJournalPath",
          "fsGetKodraJournalPathUtf8", "fsGetKodraKeyPath", "fsGetKodraLogPath", "fsGetKodraReportPath",
          "fsGetKodraIntegrityPath", "fsGetZytCertFile", "fsGetKodraSumpPath", "fsGetKodraMovedPath",
          "fsGetKodraFwDataPath", "fsSetDefMappingSize", "fsGetKodraTempFileName", "strMatchesWildcards",
          "strFindMemoryBytes", "strFindMemoryBuffer", "strReplaceCharacter", "strReplaceCharacterA",
          "strReplaceCharacterS", "strReplaceCharacterAS", "strCountPathParts", "strGetDisplayFileName",
          "cmdlineInitialize", "cmdlineClose", "cmdlineAddParameterDefinition", "cmdlineInitFromConsole",
          "cmdlineInitFromWindowApp", "cmdlineGetValueShort", "cmdlineGetValueLong", "cmdlineGetRawCount",
          "cmdlineGetRawParameter", "cmdlineGetWrongParameterCount", "cmdlineGetWrongParameter",
          "cmdlineGetParameterCount", "cmdlineGetParameterDetails", "cmdlineGetParameterValid"}},
        {L"kdrCmnOS.dll", {"kdrcmnosDllMain", "cmnosInit", "cmnosFree"}},
        {L"kdrCmnIS.dll",
         {"deflateInit2_", "deflate", "deflateParams", "deflateEnd", "inflateInit2_", "inflate", "inflateReset",
          "inflateEnd", "inflatePatch", "crcUpdate32", "crcUpdate32c", "crcGenerate16", "crcGenerate16c",
          "crcGenerate32", "mdaGenerate", "MD5Init", "MD5Update", "MD5Final", "sha1Init", "sha1Update",
          "sha1Final", "md2_init", "md2_process", "md2_done", "sha256GenerateHash", "sha256Init",
          "sha256Update", "sha256Final", "RSAPublicDecrypt", "GetKeyData", "cyphSimpleCode",
          "GetCriticalSystemFiles"}},
    };
    // LoadLibraryW takes a reference of its own, so this works without an attach.
    for (const Library& library : libraries) {
        HMODULE module = LoadLibraryW(library.dll);
        ASSERT_NE(nullptr, module) << testing::PrintToString(std::wstring(library.dll));
        // EXPECT rather than ASSERT lets one run report every missing name.
        for (const char* entry : library.entries)
            EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(module, entry))) << entry;
        // Without this the siblings would stay loaded and break the tests that expect them to be
        // absent.
        FreeLibrary(module);
    }
}

// Drops the last backslash and what follows: "C:\bin\a.exe" gives "C:\bin". A path without a
// backslash comes back whole.
std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

// An attach that fails (here: kdrCmnOS is not beside the library) returns the failing step's code,
// leaves the attach count and the load lock as they were, and the next attach runs every step again.
// Run in a copy of this program beside kdrCmnBS.dll alone.
TEST(FrameLife, AFailedAttachLeavesNothingBehind) {
    const std::wstring bin = folderOf(kdrtest::selfPath());
    const std::wstring folder = kdrtest::scratchFolder(L"frame-failed-attach");
    for (const wchar_t* file : {L"frame_tests.exe", L"kdrCmnBS.dll"})
        ASSERT_TRUE(CopyFileW((bin + L"\\" + file).c_str(), (folder + L"\\" + file).c_str(), FALSE));
    // The child inherits this variable and learns from it both that it was started on purpose and
    // where to fetch the missing libraries.
    SetEnvironmentVariableW(L"KDR_FRAME_SIBLINGS", bin.c_str());
    // The filter keeps the child from running this test again and starting copies of itself
    // without end.
    EXPECT_EQ(0, kdrtest::runProgram(folder + L"\\frame_tests.exe", L"--gtest_filter=FrameLifeChild.*"));
    SetEnvironmentVariableW(L"KDR_FRAME_SIBLINGS", nullptr);
}

// The attach result travels back as the thread's exit code. The attach counts for the process, so
// the main thread can detach it.
DWORD WINAPI attachOnAnotherThread(void*) {
    return static_cast<DWORD>(kdrcmnbsDllMain(1, L"C:\\p\\", nullptr, nullptr));
}

TEST(FrameLifeChild, FailedAttachThenAttach) {
    const wchar_t* siblings = _wgetenv(L"KDR_FRAME_SIBLINGS");
    // In an ordinary run the siblings are in place and the attach would succeed, so the test is
    // skipped unless its parent started it.
    if (!siblings) GTEST_SKIP() << "run by FrameLife.AFailedAttachLeavesNothingBehind";
    // 126 is ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(126, kdrcmnbsDllMain(1, L"C:\\p\\", nullptr, nullptr)) << "the loader's reason";
    EXPECT_STREQ(L"", fsGetKodraProgramPath());
    // No attach was counted, so this detach is a surplus one and must be harmless.
    EXPECT_EQ(0, kdrcmnbsDllMain(0, nullptr, nullptr, nullptr));

    const std::wstring here = folderOf(kdrtest::selfPath());
    // Both libraries are copied beside this program before the retry, because the siblings are
    // loaded from the library's own folder.
    for (const wchar_t* file : {L"kdrCmnOS.dll", L"kdrCmnIS.dll"}) {
        const std::wstring from = std::wstring(siblings) + L"\\" + file, to = here + L"\\" + file;
        ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE));
    }
    // Another thread would wait forever if the failed attach had kept the load lock.
    HANDLE thread = CreateThread(nullptr, 0, attachOnAnotherThread, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    // The bounded wait turns a lock that is still held into a failed assertion instead of a
    // hanging test run.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
    // Starts at a failing value, so an exit code that could not be read does not pass for success.
    DWORD rc = 1;
    GetExitCodeThread(thread, &rc);
    CloseHandle(thread);
    EXPECT_EQ(0u, rc);
    EXPECT_STREQ(L"C:\\p", fsGetKodraProgramPath());
    // One attach was counted: one detach releases everything.
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    EXPECT_STREQ(L"", fsGetKodraProgramPath());
    EXPECT_FALSE(loaded(L"kdrCmnOS.dll"));
}

}  // namespace
