// CStr members that meet the file system and the checksum library: writing, archive paths,
// temporary names and crc32.
#include "str/tests/str_test_util.h"

#include "kdrCmnOS.h"
#include "testing/kdr_test.h"

#include <windows.h>

#include <vector>

namespace {

// Runs CStr members against real files in a scratch folder and compares checksums with the
// system's own routine. touch creates the files, and the tests build archive texts and expected
// names from the paths. The temporary-name test switches the process-wide special folder on and
// then off, so its steps depend on their order.
class CStrFiles : public AttachedLibrary {
protected:
    std::wstring touch(const std::wstring& name, const char* content = "x") {
        std::wstring path = folder_ + L"\\" + name;
        kdrtest::writeFileBytes(path, content, strlen(content));
        return path;
    }
    const std::wstring folder_ = kdrtest::scratchFolder(L"cstr-files");
};

TEST_F(CStrFiles, WriteStoresUtf16WithoutTerminatorOrMark) {
    std::wstring path = folder_ + L"\\w.txt";
    void* file = nullptr;
    ASSERT_EQ(0u, dep_fsOpenFile(path.c_str(), KDR_OPEN_MODE_CREATE, &file, 0));
    EXPECT_EQ(0u, CStr(L"a\x00E9").Write(file));
    EXPECT_EQ(0u, CStr().Write(file));
    // Closed before the file is read back.
    dep_fsCloseFile(file);
    // Two characters give four bytes, low byte first; the empty string added none.
    EXPECT_EQ((std::vector<unsigned char>{'a', 0, 0xE9, 0}), kdrtest::readFileBytes(path));
}

TEST_F(CStrFiles, ArchivePathsSplitAtTheRealFile) {
    std::wstring zip = touch(L"x.zip");
    std::wstring dir = folder_ + L"\\dir";
    // The result is not looked at, so a folder that already exists serves as well.
    CreateDirectoryW(dir.c_str(), nullptr);
    // The flag goes to ConvertToRealFile, and rc 2 is ERROR_FILE_NOT_FOUND, which leaves an empty
    // text.
    struct Case {
        std::wstring text;
        bool flag;
        unsigned long rc;
        std::wstring real;
    } cases[] = {
        {zip + L"|>in|>deep", false, 0, zip},
        {zip, false, 0, zip},
        {folder_ + L"\\none.zip|>in", false, 2, L""},
        {L"", false, 2, L""},
        // A folder counts only when the flag asks for it.
        {dir + L"|>x", false, 2, L""},
        {dir + L"|>x", true, 0, dir},
        {zip + L"|>", false, 0, zip},
    };
    for (const Case& c : cases) {
        CStr s(c.text);
        EXPECT_EQ(c.rc, s.ConvertToRealFile(c.flag)) << c.text;
        EXPECT_EQ(c.real, textOf(s)) << c.text;
    }

    // In the failing row real is emptied but the virtual part stays "stale", since the split
    // returns before assigning it.
    struct Split {
        std::wstring text;
        bool mode;
        unsigned long rc;
        std::wstring real, virtualPart;
    } splits[] = {
        {zip + L"|>in|>deep", false, 0, zip, L"in|>deep"},
        {zip + L"|>in|>deep", true, 0, zip, L"in|>deep"},
        {zip, false, 0, zip, L""},
        {zip, true, 0, zip, L""},
        {zip + L"|>", false, 0, zip, L""},
        {folder_ + L"\\none|>a", true, 2, L"", L"stale"},
        {dir + L"|>a", true, 0, dir, L"a"},
    };
    for (const Split& c : splits) {
        // Both outputs start with a text, so an output left alone can be told from one that was
        // emptied.
        CStr s(c.text), real(L"stale"), virt(L"stale");
        EXPECT_EQ(c.rc, s.SplitToRealAndVirtual(real, virt, c.mode)) << c.text;
        EXPECT_EQ(c.real, textOf(real)) << c.text;
        EXPECT_EQ(c.virtualPart, textOf(virt)) << c.text;
    }
    // The output may be the object itself.
    CStr self(zip + L"|>in"), virt;
    // Works because the split copies its text before it writes to real.
    EXPECT_EQ(0u, self.SplitToRealAndVirtual(self, virt, false));
    EXPECT_EQ(zip, textOf(self));
    EXPECT_EQ(L"in", textOf(virt));
}

TEST_F(CStrFiles, TemporaryNames) {
    strAssignSpecialTempPath(folder_);
    CStr t;
    // A seed other than 0 is used as the number itself, without an existence test, and is not
    // changed.
    unsigned long seed = 7;
    EXPECT_EQ(0u, t.GetTempFile(&seed));
    EXPECT_EQ(folder_ + L"\\unp7.tmp", textOf(t));
    EXPECT_EQ(7u, seed);

    // Drawn names are unused; the seed receives the number in the name.
    std::vector<std::wstring> names;
    for (int i = 0; i < 20; ++i) {
        // Zero asks for a drawn number, which is then stored here.
        unsigned long drawn = 0;
        CStr n;
        ASSERT_EQ(0u, n.GetTempFile(&drawn));
        // The seed would stay 0 only if the first 99 candidates all existed, because a drawn
        // number is at least 1.
        ASSERT_NE(0u, drawn);
        // A draw keeps 28 bits and gets 1 added, so the largest is 0x0FFFFFFF + 1.
        EXPECT_LE(drawn, 0x10000000u);
        EXPECT_EQ(folder_ + L"\\unp" + std::to_wstring(drawn) + L".tmp", textOf(n));
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(textOf(n).c_str()));
        for (const std::wstring& earlier : names) EXPECT_NE(earlier, textOf(n));
        names.push_back(textOf(n));
        // Creating the file makes the name taken for the draws that follow. touch wants the name
        // without its folder, and the + 1 skips the backslash.
        touch(textOf(n).substr(folder_.size() + 1));
    }
    CStr plain;
    EXPECT_EQ(0u, plain.GetTempFile(nullptr));
    EXPECT_EQ(0u, textOf(plain).find(folder_ + L"\\unp"));

    // Without a special folder the system's TEMP is used, with a separator added.
    strAssignSpecialTempPath(L"");
    CStr env;
    env.GetEnvVar(L"TEMP");
    seed = 9;
    t.GetTempFile(&seed);
    // The expected text adds the backslash itself, so it holds for a TEMP without a trailing one.
    EXPECT_EQ(textOf(env) + L"\\unp9.tmp", textOf(t));
}

TEST_F(CStrFiles, Crc32OverTheWideOrTheNarrowText) {
    using RtlCrc = DWORD(WINAPI*)(DWORD, const BYTE*, INT);
    // The expected values come from ntdll's CRC routine, looked up at run time.
    auto systemCrc =
        reinterpret_cast<RtlCrc>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlComputeCrc32")));
    ASSERT_NE(nullptr, systemCrc);
    CStr s(L"MiXed \x00E9");
    unsigned long wide = s.crc32(true, false);
    EXPECT_EQ(L"mixed \x00E9", textOf(s));  // lower-cased in place, and stays so
    const wchar_t lowered[] = L"mixed \x00E9";
    // Seven characters of two bytes each make 14, so the terminator is not part of the sum.
    EXPECT_EQ(systemCrc(0, reinterpret_cast<const BYTE*>(lowered), 14), wide);
    // The narrow form has one byte per character; the expected \xE9 holds for an ANSI code page
    // such as 1252. The text is already lower-cased by the first call.
    EXPECT_EQ(systemCrc(0, reinterpret_cast<const BYTE*>("mixed \xE9"), 7), s.crc32(false, true));
    EXPECT_EQ(0xCBF43926ul, CStr(L"123456789").crc32(false, true));
    EXPECT_EQ(0ul, CStr().crc32(true, true));
}

}  // namespace
