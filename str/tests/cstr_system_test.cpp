// CStr system queries against the real system: registry, INI file, environment, kernel objects.
#include "str/tests/str_test_util.h"

#include "frame/settings.h"
#include "testing/kdr_test.h"

#include <windows.h>

#include <memory>
#include <vector>

namespace {

using kdrtest::ProductValue;
using kdrtest::uniqueName;

// Keeps the low byte of each character, which is UTF-8 only for ASCII. The INI text built here is
// all ASCII.
std::string utf8(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s.push_back(static_cast<char>(c));
    return s;
}

class CStrSystem : public AttachedLibrary {};

TEST_F(CStrSystem, GetSystemVariableLooksInFourPlacesInOrder) {
    // The data folder lives in the prefix, like a product installation.
    CStr temp;
    ASSERT_EQ(0u, temp.GetEnvVar(L"TEMP"));
    kdrtest::ScopedDataFolder data(textOf(temp) + L"\\" + uniqueName(L"kdrstrdata"));

    struct Case {
        const wchar_t *user, *machine, *ini, *env, *expected;
    } cases[] = {
        {L"u", L"m", L"i", L"e", L"u"},       {L"", L"m", L"i", L"e", L"m"},
        {nullptr, nullptr, L"i", L"e", L"i"}, {nullptr, L"", nullptr, L"e", L"e"},
        {nullptr, L"m", nullptr, nullptr, L"m"},
    };
    std::wstring iniText = L"[other]\n";
    std::vector<std::wstring> names;
    for (size_t i = 0; i < std::size(cases); ++i) names.push_back(uniqueName(L"KdrStrVar"));
    iniText += L"[parameters]\n";
    for (size_t i = 0; i < names.size(); ++i)
        if (cases[i].ini) iniText += names[i] + L"=" + cases[i].ini + L"\n";
    ASSERT_TRUE(data.write(L"kodra5.ini", utf8(iniText)));

    for (size_t i = 0; i < names.size(); ++i) {
        const Case& c = cases[i];
        const std::wstring& name = names[i];
        std::unique_ptr<ProductValue> user, machine;
        if (c.user) user = std::make_unique<ProductValue>(HKEY_CURRENT_USER, name, c.user);
        if (c.machine) machine = std::make_unique<ProductValue>(HKEY_LOCAL_MACHINE, name, c.machine);
        if (c.env) SetEnvironmentVariableW(name.c_str(), c.env);
        CStr s(L"stale");
        EXPECT_EQ(0u, s.GetSystemVariable(name.c_str())) << name;
        EXPECT_EQ(c.expected, textOf(s)) << name;
        SetEnvironmentVariableW(name.c_str(), nullptr);
    }

    CStr missing(L"stale");
    EXPECT_EQ(87u, missing.GetSystemVariable(uniqueName(L"KdrStrMissing").c_str()));
    EXPECT_EQ(L"", textOf(missing));
    EXPECT_EQ(87u, missing.GetSystemVariable(L""));
    EXPECT_EQ(87u, missing.GetSystemVariable(nullptr));
}

TEST_F(CStrSystem, GetSystemVariableTakesAValueOfAnyTypeAsText) {
    // The machine holds a text of the same name; the user's value wins whenever its first character
    // is not 0, whatever its type.
    const DWORD letter = 0x41, zero = 0;
    const unsigned char odd[] = {'B', 0, 'C'};
    struct Case {
        DWORD type;
        const void* data;
        DWORD size;
        const wchar_t* expected;
    } cases[] = {
        {REG_DWORD, &letter, sizeof letter, L"A"},
        {REG_BINARY, odd, sizeof odd, L"B"},  // the odd last byte is not read as half a character
        {REG_DWORD, &zero, sizeof zero, L"m"},
        {REG_BINARY, odd, 0, L"m"},
    };
    for (const Case& c : cases) {
        std::wstring name = uniqueName(L"KdrStrTyped");
        ProductValue user(HKEY_CURRENT_USER, name, c.type, c.data, c.size);
        ProductValue machine(HKEY_LOCAL_MACHINE, name, L"m");
        CStr s;
        EXPECT_EQ(0u, s.GetSystemVariable(name.c_str())) << c.type << L" " << c.size;
        EXPECT_EQ(c.expected, textOf(s)) << c.type << L" " << c.size;
    }
}

TEST_F(CStrSystem, KernelObjectNamesCreateRealEvents) {
    CStr name;
    EXPECT_EQ(87u, name.CreateKernelObjectName(CStr(L"A\\B"), true));
    EXPECT_EQ(87u, name.CreateKernelObjectName(CStr(L""), false));

    std::wstring base = uniqueName(L"KdrStrEvent");
    kdr::frame::settings()->oem = L"Vendor";
    ASSERT_EQ(0u, name.CreateKernelObjectName(CStr(base), true));
    // Every process under Wine is an elevated administrator, so the privilege is granted there; on
    // Windows an unprivileged process gets a local name.
    if (kdrtest::underWine())
        EXPECT_EQ(L"Global\\" + base + L"Vendor", textOf(name));
    else
        EXPECT_TRUE(textOf(name) == L"Global\\" + base + L"Vendor" || textOf(name) == L"Local\\" + base + L"Vendor");
    CStr local;
    ASSERT_EQ(0u, local.CreateKernelObjectName(CStr(base), false));
    EXPECT_EQ(L"Local\\" + base, textOf(local));  // the vendor goes only into global names

    for (const CStr* n : {&name, &local}) {
        HANDLE created = CreateEventW(nullptr, TRUE, FALSE, *n);
        ASSERT_NE(nullptr, created) << textOf(*n);
        EXPECT_NE(ERROR_ALREADY_EXISTS, GetLastError());
        HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, *n);
        EXPECT_NE(nullptr, opened);
        CloseHandle(opened);
        CloseHandle(created);
    }
    kdr::frame::settings()->oem.clear();
}

TEST_F(CStrSystem, TempPathPrefersTheSpecialFolder) {
    CStr env;
    ASSERT_EQ(0u, env.GetEnvVar(L"TEMP"));
    CStr t;
    // The given subfolder is added to TEMP but not to a special folder, as the next call shows.
    EXPECT_EQ(0u, t.GetTempPathW(L"_sub_"));
    EXPECT_EQ(textOf(env) + L"\\_sub_", textOf(t));

    strAssignSpecialTempPath(L"C:\\special");
    EXPECT_EQ(0u, t.GetTempPathW(L"_sub_"));
    EXPECT_EQ(L"C:\\special", textOf(t));
    // While a special folder is set, the fallbacks tested below would not be reached.
    strAssignSpecialTempPath(L"");

    // Without the special folder: TEMP, else TMP, else the current folder.
    CStr tmp, current;
    // The result is not checked, since TMP may be absent. Its text is then empty, and the
    // restoring step at the end deletes the variable again.
    tmp.GetEnvVar(L"TMP");
    ASSERT_EQ(0u, current.GetCurFol());
    struct Case {
        const wchar_t *temp, *tmp, *expected;
    } cases[] = {
        {L"C:\\t1", L"C:\\t2", L"C:\\t1"},
        {nullptr, L"C:\\t2", L"C:\\t2"},
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // A null value deletes the variable, which is how the later cases reach the next fallback.
        SetEnvironmentVariableW(L"TEMP", c.temp);
        SetEnvironmentVariableW(L"TMP", c.tmp);
        CStr folder(L"stale"), file;
        EXPECT_EQ(0u, folder.GetTempPathW(nullptr));
        std::wstring expected = c.expected ? c.expected : textOf(current);
        EXPECT_EQ(expected, textOf(folder));
        // A fixed seed makes the file name predictable: unp3.tmp.
        unsigned long seed = 3;
        EXPECT_EQ(0u, file.GetTempFile(&seed));
        if (expected.back() != L'\\') expected += L'\\';  // a root such as Z:\ has its separator
        EXPECT_EQ(expected + L"unp3.tmp", textOf(file));
    }
    SetEnvironmentVariableW(L"TEMP", textOf(env).c_str());
    SetEnvironmentVariableW(L"TMP", textOf(tmp).empty() ? nullptr : textOf(tmp).c_str());
}

TEST_F(CStrSystem, ProcessModuleEnvironmentAndMessages) {
    CStr s;
    EXPECT_EQ(0u, s.GetCurProcName());
    EXPECT_EQ(std::to_wstring(GetCurrentProcessId()), textOf(s));

    CStr full, name, folder;
    EXPECT_EQ(0u, full.GetModName(nullptr, true));
    EXPECT_EQ(0u, name.GetModName(nullptr, false));
    EXPECT_EQ(0u, folder.GetModPath(nullptr, true));
    EXPECT_EQ(L"str_tests.exe", textOf(name));
    EXPECT_EQ(textOf(folder) + L"\\" + textOf(name), textOf(full));
    // A handle that is no module leaves the name empty: the process identifier stands in.
    CStr bogus;
    EXPECT_EQ(0u, bogus.GetModName(reinterpret_cast<void*>(0x10), true));
    EXPECT_EQ(std::to_wstring(GetCurrentProcessId()), textOf(bogus));

    std::wstring var = uniqueName(L"KdrStrEnv");
    SetEnvironmentVariableW(var.c_str(), L"value");
    EXPECT_EQ(0u, s.GetEnvVarS(var));
    EXPECT_EQ(L"value", textOf(s));
    s = (L"<%" + var + L"%>").c_str();
    EXPECT_EQ(0u, s.ExpandEnvironment());
    EXPECT_EQ(L"<value>", textOf(s));
    SetEnvironmentVariableW(var.c_str(), nullptr);
    EXPECT_EQ(203u, s.GetEnvVar(var.c_str()));

    EXPECT_EQ(0u, s.ConvertErrorToString(2));
    EXPECT_FALSE(textOf(s).empty());
    EXPECT_NE(L'\n', textOf(s).back());
    EXPECT_EQ(0u, s.GetDate(false));
    EXPECT_FALSE(textOf(s).empty());
    EXPECT_EQ(0u, s.GetTime());
    EXPECT_FALSE(textOf(s).empty());
}

TEST_F(CStrSystem, UserNameOfASecurityIdentifier) {
    // S-1-5-18, the local system account.
    const unsigned char system[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    CStr s;
    ASSERT_EQ(0u, s.GetUserFullName(system, sizeof system));
    EXPECT_NE(std::wstring::npos, textOf(s).find(L"\\SYSTEM")) << textOf(s);
    // An identifier that claims more sub-authorities than the bytes hold is refused before it is read.
    for (unsigned long length : {0ul, 8ul, 11ul}) EXPECT_EQ(87u, s.GetUserFullName(system, length)) << length;
    // Claims 15 sub-authorities, which would take 8 + 4 * 15 = 68 bytes, while only 12 are passed.
    const unsigned char liar[] = {1, 15, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    EXPECT_EQ(87u, s.GetUserFullName(liar, sizeof liar));
}

TEST_F(CStrSystem, RegistryReadString) {
    std::wstring name = uniqueName(L"KdrStrReg");
    ProductValue v(HKEY_CURRENT_USER, name, std::wstring(40000, L'r'));
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kdrtest::productKey().c_str(), 0, KEY_READ, &key));
    CStr s;
    EXPECT_EQ(0u, s.RegistryReadString(key, name.c_str()));
    EXPECT_EQ(std::wstring(40000, L'r'), textOf(s));
    EXPECT_EQ(2u, s.RegistryReadString(key, (name + L"x").c_str()));
    RegCloseKey(key);
}

}  // namespace
