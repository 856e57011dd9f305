// kdrtool secret, exec and scramble, run from a product folder of their own: the library beside the
// tool reads its vendor from "OEM.INI" there, so the stores lie below a vendor key unique to the test
// (removed afterwards), and every secret call starts from an initialization count of 0.
#include "system/tests/secure_test_files.h"
#include "testing/kdr_test.h"
#include "testing/product_prefix.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace {

struct ToolRun {
    int code = -1;
    std::string out;
};

class ToolFolder : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        ASSERT_TRUE(folder_.writeOem(vendor_.name()));
    }
    // The tool run in the folder with the input as its standard input.
    ToolRun tool(const std::wstring& arguments, const std::string& input = "") const {
        ToolRun run;
        run.code = kdrtest::runProgramOutput(folder_ / L"kdrtool.exe", arguments, &run.out,
                                             {.folder = folder_.root(), .input = &input});
        return run;
    }
    // The tool's text lines, whatever line end its text-mode output gave them.
    std::string lines(const std::wstring& arguments) const {
        std::string out = tool(arguments).out, text;
        for (char c : out)
            if (c != '\r') text.push_back(c);
        return text;
    }
    std::wstring store() const { return vendor_.key(L"SS"); }

    const kdrtest::ProductFolder folder_{L"secure-tool", {L"kdrtool.exe"}};
    const kdrtest::ScopedVendor vendor_{L"KdrSecureTool"};
};

TEST_F(ToolFolder, SecretSetGetAndConvert) {
    EXPECT_EQ(0, tool(L"secret set Mail", "p\xC3\xA4ss word\r\n").code);
    EXPECT_EQ(0, tool(L"secret get Mail").code);
    EXPECT_EQ("p\xC3\xA4ss word\n", lines(L"secret get Mail"));
    EXPECT_EQ(0, tool(L"secret set Mail --protected", "other\n").code);
    EXPECT_EQ("other\n", lines(L"secret get Mail --protected"));
    EXPECT_EQ("p\xC3\xA4ss word\n", lines(L"secret get Mail")) << "the stores are apart";
    // The value lies below the vendor's key.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, store().c_str(), 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"Mail", nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);

    // An older value, protected with the older entropy, converted by the tool.
    HMODULE crypt = LoadLibraryW(L"crypt32.dll");
    ASSERT_NE(nullptr, crypt);
    using Protect = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, void*, void*, DWORD, DATA_BLOB*);
    auto protect = reinterpret_cast<Protect>(reinterpret_cast<void*>(GetProcAddress(crypt, "CryptProtectData")));
    const wchar_t secret[] = L"from before", entropyText[] = L"Tollen Quiv Marbeckxz";
    DATA_BLOB in{sizeof secret - 2, reinterpret_cast<BYTE*>(const_cast<wchar_t*>(secret))},
        entropy{21, reinterpret_cast<BYTE*>(const_cast<wchar_t*>(entropyText))}, out{};
    ASSERT_TRUE(protect(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, store().c_str(), 0, KEY_SET_VALUE, &key));
    RegSetValueExW(key, L"Old", 0, REG_BINARY, out.pbData, out.cbData);
    RegCloseKey(key);
    LocalFree(out.pbData);
    FreeLibrary(crypt);
    EXPECT_NE(0, tool(L"secret get Old").code) << "not readable before the conversion";
    EXPECT_EQ("from before\n", lines(L"secret convert Old"));
    EXPECT_EQ("from before\n", lines(L"secret get Old"));

    EXPECT_EQ(1, tool(L"secret get Missing").code);
    EXPECT_EQ(1, tool(L"secret").code);
    EXPECT_EQ(1, tool(L"secret put Mail").code);
}

TEST_F(ToolFolder, ExecPrintsTheCommandsOutput) {
    ToolRun got = tool(L"exec \"cmd /c echo from the command\"");
    EXPECT_EQ(0, got.code);
    EXPECT_EQ("from the command\r\n", got.out) << "the command's bytes as it printed them";
    EXPECT_EQ(1, tool(L"exec kdr_no_such_program.exe").code);
    EXPECT_EQ(1, tool(L"exec").code);
}

TEST_F(ToolFolder, ScrambleTwiceRestores) {
    const std::wstring file = folder_ / L"data.bin";
    std::vector<uint8_t> original(100000);
    for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(kdrtest::writeFileBytes(file, original));
    EXPECT_EQ(0, tool(L"scramble \"" + file + L"\" --key 0x1234").code);
    EXPECT_FALSE(original == kdrtest::readFileBytes(file));
    EXPECT_EQ(0, tool(L"scramble \"" + file + L"\" --key 4660").code);
    EXPECT_TRUE(original == kdrtest::readFileBytes(file));

    // A drawn key is printed, and undoes its own scrambling.
    ToolRun drawn = tool(L"scramble \"" + file + L"\"");
    ASSERT_EQ(0, drawn.code);
    ASSERT_EQ(0u, drawn.out.rfind("key ", 0));
    const std::string key = drawn.out.substr(4, drawn.out.find_first_of("\r\n") - 4);
    EXPECT_LT(std::stoul(key), 5119u);
    EXPECT_EQ(0, tool(L"scramble \"" + file + L"\" --key " + std::wstring(key.begin(), key.end())).code);
    EXPECT_TRUE(original == kdrtest::readFileBytes(file));

    EXPECT_EQ(1, tool(L"scramble \"" + (folder_ / L"missing.bin") + L"\"").code);
    EXPECT_EQ(1, tool(L"scramble \"" + file + L"\" --key -1").code);
    EXPECT_EQ(1, tool(L"scramble \"" + file + L"\" --key 0x100000000").code);
    EXPECT_TRUE(original == kdrtest::readFileBytes(file));
}

}  // namespace
