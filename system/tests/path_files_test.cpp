// The volumes' root paths, the critical-file check and the two small readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/settings.h"
#include "frame/win.h"
#include "kdrCmnOS.h"
#include "kdrbs/frame.h"
#include "kdrbs/paths.h"
#include "system/drive_strings.h"
#include "testing/kdr_test.h"
#include "testing/product_prefix.h"

namespace {

using Paths = std::vector<std::wstring>;

TEST(DriveStrings, PrefixVolumes) {
    Paths list{L"left over"};
    ASSERT_EQ(fsGetDriveStrings(list, KDR_DRIVE_TYPE_ALL, 0), 0u);
    EXPECT_EQ(list, (Paths{L"C:\\", L"Z:\\"}));
    ASSERT_EQ(fsGetDriveStrings(list, DRIVE_FIXED, 0), 0u);
    EXPECT_EQ(list, (Paths{L"C:\\", L"Z:\\"}));
    ASSERT_EQ(fsGetDriveStrings(list, DRIVE_CDROM, 0), 0u);
    EXPECT_TRUE(list.empty());
}

// A machine with two lettered volumes and one mounted only as a folder, one volume also mounted
// below a drive: each volume once, by its shortest path, those beginning with '\' last.
TEST(DriveStrings, OnePathPerVolume) {
    const std::wstring pairs[] = {
        L"\\\\?\\Volume{b}\\", L"D:\\",          L"\\\\?\\Volume{a}\\", L"C:\\mnt\\data\\",
        L"\\\\?\\Volume{a}\\", L"E:\\",          L"\\\\?\\Volume{c}\\", L"\\\\?\\GLOBALROOT\\c\\",
        L"\\\\?\\Volume{b}\\", L"C:\\b\\",       L"\\\\?\\Volume{d}\\", L"F:\\",
        L"\\\\?\\Volume{d}\\", L"B:\\",          L"\\\\?\\Volume{e}",   L"C:\\e\\",
    };
    std::wstring buffer;
    for (const std::wstring& s : pairs) buffer.append(s).push_back(0);
    buffer.push_back(0);
    Paths list;
    kdr::sys::pickDriveStrings(buffer.data(), buffer.size(), KDR_DRIVE_TYPE_ALL, list);
    EXPECT_EQ(list, (Paths{L"B:\\", L"C:\\e\\", L"D:\\", L"E:\\", L"\\\\?\\GLOBALROOT\\c\\"}));

    // A list cut inside a pair is read up to its end and no further.
    list.clear();
    kdr::sys::pickDriveStrings(buffer.data(), 5, KDR_DRIVE_TYPE_ALL, list);
    EXPECT_TRUE(list.empty());
}

class CriticalFiles : public kdrtest::AttachedLibrary {};

TEST_F(CriticalFiles, LocationsPrefixesAndVersions) {
    wchar_t windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const std::wstring w = std::wstring(windows) + L"\\";
    const bool win64 = dep_osIsWow64() != 0;
    const struct {
        std::wstring path;
        bool critical;
    } cases[] = {
        {w + L"notepad.exe", true},                  // listed directly in the Windows folder
        {w + L"NOTEPAD.EXE", true},
        {w + L"system32\\notepad.exe", false},       // not where the list puts it
        {w + L"system32\\ntdll.dll", true},
        {w + L"SYSTEM32\\Ntdll.Dll", true},
        {w + L"ntdll.dll", false},
        {w + L"system32\\drivers\\ntdll.dll", false},  // a subfolder of system32
        {w + L"abcdefgh\\ntdll.dll", false},           // nine characters, but not system32
        {w + L"SysWOW64\\ntdll.dll", win64},
        {w + L"system32\\kernelbase.dll", dep_osIsVistaOrBetter() != 0},
        {w + L"system32\\unlisted.dll", false},
        {w, false},
        {w + L"system32\\", false},
        {L"\\\\?\\" + w + L"system32\\ntdll.dll", true},
        {L"\\\\.\\" + w + L"notepad.exe", true},
        {L"*RAW:" + w + L"notepad.exe", true},
        {L"\\\\?\\*RAW:" + w + L"notepad.exe", true},
        {L"*raw:" + w + L"notepad.exe", false},
        {L"Q" + w.substr(1) + L"notepad.exe", false},
        {w + std::wstring(300, L'A'), false},
        {w + L"system32\\" + std::wstring(32000, L'N'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 80));
        EXPECT_EQ(fsIsCriticalSystemFile(c.path.c_str()), c.critical);
    }
    EXPECT_FALSE(fsIsCriticalSystemFile(nullptr));
    EXPECT_FALSE(fsIsCriticalSystemFile(L""));
}

TEST_F(CriticalFiles, NothingIsCriticalWithoutTheSystemFolder) {
    kdr::frame::ProductSettings* settings = kdr::frame::settings();
    ASSERT_NE(settings, nullptr);
    const std::wstring windows = settings->systemFolder;
    settings->systemFolder.clear();
    EXPECT_FALSE(fsIsCriticalSystemFile((windows + L"notepad.exe").c_str()));
    settings->systemFolder = windows;
    EXPECT_TRUE(fsIsCriticalSystemFile((windows + L"notepad.exe").c_str()));
}

std::wstring writeFile(const std::wstring& path, const void* bytes, size_t count) {
    kdrtest::writeFileBytes(path, bytes, count);
    return path;
}

struct OsFile {
    void* file = nullptr;
    explicit OsFile(const std::wstring& path) { dep_fsOpenFile(path.c_str(), KDR_OPEN_MODE_READ, &file, 0); }
    ~OsFile() { dep_fsCloseFile(file); }
};

TEST(ReadFileLine, LinesEmptyLinesAndTheEnd) {
    const std::wstring folder = kdrtest::scratchFolder(L"readline");
    const wchar_t text[] = L"ab\r\n\r\ncd";
    OsFile f(writeFile(folder + L"\\lines.txt", text, 8 * sizeof(wchar_t)));
    ASSERT_NE(f.file, nullptr);
    wchar_t line[16];
    ASSERT_EQ(fsReadFileLine(f.file, line, 16), 0u);
    EXPECT_STREQ(line, L"ab");
    EXPECT_EQ(dep_fsGetFilePointer(f.file), 12u);  // at the c
    ASSERT_EQ(fsReadFileLine(f.file, line, 16), 0u);
    EXPECT_STREQ(line, L"cd");
    EXPECT_EQ(fsReadFileLine(f.file, line, 16), 38u);
}

TEST(ReadFileLine, LongLinesComeInPiecesWithinTheBuffer) {
    const std::wstring folder = kdrtest::scratchFolder(L"readline-long");
    const wchar_t text[] = L"abcdef\nxy\n";
    OsFile f(writeFile(folder + L"\\long.txt", text, 10 * sizeof(wchar_t)));
    wchar_t line[4 + 4];
    for (wchar_t& c : line) c = 0xFDFD;
    // A piece that fills the buffer ends before its line end, which the next call then meets first:
    // an empty line.
    const std::wstring pieces[] = {L"abc", L"def", L"", L"xy"};
    for (const std::wstring& piece : pieces) {
        ASSERT_EQ(fsReadFileLine(f.file, line, 4), 0u);
        EXPECT_EQ(std::wstring(line), piece);
        for (int i = 4; i < 8; ++i) EXPECT_EQ(line[i], 0xFDFD);
    }
    EXPECT_EQ(fsReadFileLine(f.file, line, 4), 38u);
    EXPECT_EQ(fsReadFileLine(f.file, line, 1), 122u);
    EXPECT_EQ(fsReadFileLine(f.file, nullptr, 4), 160u);
    EXPECT_EQ(fsReadFileLine(nullptr, line, 4), 160u);
}

TEST(ReadFileFromName, OffsetsShortReadsAndMissingFiles) {
    const std::wstring folder = kdrtest::scratchFolder(L"readname");
    const std::wstring path = writeFile(folder + L"\\data.bin", "0123456789", 10);
    char buffer[8] = {};
    uint32_t got = 99;
    ASSERT_EQ(fsReadFileFromName(path.c_str(), 3, buffer, 4, &got), 0u);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(fsReadFileFromName(path.c_str(), 8, buffer, 4, &got), 30u);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    got = 99;
    EXPECT_EQ(fsReadFileFromName((folder + L"\\missing.bin").c_str(), 0, buffer, 4, &got), 2u);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(fsReadFileFromName(nullptr, 0, buffer, 4, &got), 160u);
}

}  // namespace
