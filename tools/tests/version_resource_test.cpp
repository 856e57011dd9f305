// The version resources of the three DLLs and kdrtool.exe, read back with the system's version
// functions, and kdrtool version: all carry the build's one version number.
#include "kdr_version.h"
#include "testing/kdr_test.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

struct Expected {
    const wchar_t* file;
    DWORD type;
    const wchar_t* description;
};

const Expected kFiles[] = {
    {L"kdrCmnBS.dll", VFT_DLL, L"Kodra base services library"},
    {L"kdrCmnOS.dll", VFT_DLL, L"Kodra operating-system layer"},
    {L"kdrCmnIS.dll", VFT_DLL, L"Kodra integrity services library"},
    {L"kdrtool.exe", VFT_APP, L"Kodra base services command-line tool"},
};

// A string of the resource's first translation; empty when absent.
std::wstring stringValue(const std::vector<uint8_t>& data, const std::wstring& name) {
    struct Translation {
        WORD language, codePage;
    }* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof *translation)
        return {};
    wchar_t key[64];
    swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(data.data(), (key + name).c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return {};
    return value;
}

TEST(VersionResource, EveryFileCarriesTheBuildVersion) {
    const DWORD ms = MAKELONG(KDR_VERSION_MINOR, KDR_VERSION_MAJOR), ls = MAKELONG(0, KDR_VERSION_PATCH);
    for (const Expected& e : kFiles) {
        SCOPED_TRACE(testing::Message() << "file " << std::string(e.file, e.file + wcslen(e.file)));
        const std::wstring path = kdrtest::besideSelf(e.file);
        DWORD ignored = 0, size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
        std::vector<uint8_t> data(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
        VS_FIXEDFILEINFO* info = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length));
        ASSERT_GE(length, sizeof *info);
        EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(info->dwFileVersionMS, ms);
        EXPECT_EQ(info->dwFileVersionLS, ls);
        EXPECT_EQ(info->dwProductVersionMS, ms);
        EXPECT_EQ(info->dwProductVersionLS, ls);
        EXPECT_EQ(info->dwFileType, e.type);
        EXPECT_TRUE(stringValue(data, L"FileVersion") == KDR_VERSION_WTEXT);
        EXPECT_TRUE(stringValue(data, L"ProductVersion") == KDR_VERSION_WTEXT);
        EXPECT_TRUE(stringValue(data, L"FileDescription") == e.description);
        EXPECT_TRUE(stringValue(data, L"OriginalFilename") == e.file);
    }
}

TEST(VersionResource, KdrtoolVersionPrintsItAndWhatEachDllCarries) {
    std::string output;
    ASSERT_EQ(kdrtest::runProgramOutput(kdrtest::besideSelf(L"kdrtool.exe"), L"version", &output), 0);
    std::erase(output, '\r');  // the console's text mode
    const std::string v = KDR_VERSION_TEXT;
    EXPECT_EQ(output, "kdrtool " + v + "\n  kdrCmnBS.dll " + v + "\n  kdrCmnOS.dll " + v + "\n  kdrCmnIS.dll " + v + "\n");
}

}  // namespace
