// kdrtool paths and drives print the conversions and the volumes' roots.
#include <gtest/gtest.h>

#include <string>

#include "testing/kdr_test.h"

namespace {

// The exit code; output without the console's carriage returns.
int tool(const std::wstring& arguments, std::string* output) {
    const int rc = kdrtest::runProgramOutput(kdrtest::besideSelf(L"kdrtool.exe"), arguments, output);
    std::erase(*output, '\r');
    return rc;
}

TEST(KdrtoolPaths, ConversionsAndDrives) {
    const struct {
        const wchar_t* arguments;
        int exitCode;
        const char* output;
    } cases[] = {
        {L"paths nt Z:\\tmp", 0, "\\Device\\HarddiskVolume2\\tmp\n"},
        {L"paths dos \\Device\\HarddiskVolume1\\windows", 0, "C:\\windows\n"},
        {L"paths volume C:\\windows", 0, "\\\\?\\Volume{00000000-0000-0000-0000-000000000043}\\windows\n"},
        {L"paths nt \\\\?\\Volume{00000000-0000-0000-0000-000000000043}\\x", 0, "\\Device\\HarddiskVolume1\\x\n"},
        {L"paths dos \\Device\\NoSuchVolume\\x", 1, ""},
        {L"paths nt", 2, ""},
        {L"drives", 0, "C:\\\nZ:\\\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.arguments, c.arguments + wcslen(c.arguments)));
        std::string output;
        EXPECT_EQ(tool(c.arguments, &output), c.exitCode);
        EXPECT_EQ(output, c.output);
    }
}

}  // namespace
