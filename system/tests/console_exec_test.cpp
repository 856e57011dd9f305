// Console execution: what cmd prints, output longer and shorter than the buffer, standard error, a
// command that does not exist, the temporary file gone afterwards, and no handle left over 100 runs.
#include "kdrCmnBS.h"

#include "system/tests/secure_test_files.h"
#include "testing/kdr_test.h"
#include "testing/product_prefix.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

using securetest::handleCount;

// The temp folder of the library is a scratch folder of the test, so leftovers are visible.
class ConsoleExec : public kdrtest::AttachedLibrary {
protected:
    ConsoleExec() : AttachedLibrary({.temp = kdrtest::scratchFolder(L"exec-temp")}), temp_(folders().temp) {}

    std::vector<std::wstring> tempFiles() const { return kdrtest::folderEntries(temp_, true); }
    // A file of the given bytes to be typed by cmd.
    std::wstring fileOf(const std::string& bytes) const {
        const std::wstring path = kdrtest::scratchFolder(L"exec-input") + L"\\in" + std::to_wstring(bytes.size()) + L".txt";
        kdrtest::writeFileBytes(path, bytes.data(), bytes.size());
        return path;
    }

    const std::wstring temp_;
};

std::string pattern(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('A' + i % 26));
    return text;
}

TEST_F(ConsoleExec, OutputAndItsTerminator) {
    std::vector<char> buffer(256, '#');
    ASSERT_EQ(0u, osExecAndRetrieveConsoleOutput(L"cmd /c echo hello", buffer.data(), 256));
    EXPECT_EQ(std::string("hello\r\n\0\0", 9), std::string(buffer.data(), 9));

    // Standard error goes to the same place.
    buffer.assign(256, '#');
    ASSERT_EQ(0u, osExecAndRetrieveConsoleOutput(L"cmd /c echo oops 1>&2", buffer.data(), 256));
    EXPECT_EQ(std::string("oops \r\n\0\0", 9), std::string(buffer.data(), 9));

    // Nothing printed: 0 and the first two bytes zero.
    buffer.assign(256, '#');
    ASSERT_EQ(0u, osExecAndRetrieveConsoleOutput(L"cmd /c rem", buffer.data(), 256));
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(0, buffer[1]);
    EXPECT_EQ('#', buffer[2]);
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ConsoleExec, OutputCutAtTheBuffer) {
    const struct {
        size_t printed;
        uint32_t size;
        bool terminated;
    } cases[] = {
        {40, 100, true},     // the bytes and two zero bytes
        {40, 42, true},      // just room for the terminator
        {40, 41, false},     // one byte left: no terminator
        {40, 40, false},     // exactly the output
        {5000, 1000, false}, // more than the buffer holds: cut at it
        {70000, 65536, false},
        {1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.printed << " bytes into " << c.size);
        const std::string text = pattern(c.printed);
        const std::wstring command = L"cmd /c type \"" + fileOf(text) + L"\"";
        std::vector<char> buffer(c.size + 8, '#');
        ASSERT_EQ(0u, osExecAndRetrieveConsoleOutput(command.c_str(), buffer.data(), c.size));
        const size_t kept = std::min<size_t>(c.printed, c.size);
        EXPECT_EQ(text.substr(0, kept), std::string(buffer.data(), kept));
        if (c.terminated) {
            EXPECT_EQ(0, buffer[kept]);
            EXPECT_EQ(0, buffer[kept + 1]);
        } else if (kept < c.size) {
            EXPECT_EQ('#', buffer[kept]);
        }
        for (size_t i = c.size; i < buffer.size(); ++i) ASSERT_EQ('#', buffer[i]) << "written past the size at " << i;
    }
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ConsoleExec, ErrorsAndBadArguments) {
    char buffer[16] = "junk";
    EXPECT_EQ(2u, osExecAndRetrieveConsoleOutput(L"kdr_no_such_program_here.exe", buffer, 16));
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(0, buffer[1]);
    EXPECT_TRUE(tempFiles().empty()) << "the temporary file goes on the error path too";

    EXPECT_EQ(87u, osExecAndRetrieveConsoleOutput(nullptr, buffer, 16));
    EXPECT_EQ(87u, osExecAndRetrieveConsoleOutput(L"", buffer, 16));
    EXPECT_EQ(87u, osExecAndRetrieveConsoleOutput(L"cmd /c echo x", nullptr, 16));
    buffer[0] = 'j';
    EXPECT_EQ(87u, osExecAndRetrieveConsoleOutput(L"cmd /c echo x", buffer, 0));
    EXPECT_EQ('j', buffer[0]);

    // A command line of 32,767 characters, one past what Windows gives a process with its NUL: an
    // error, not a crash, and no file left. Wine takes the length and reports the missing program (2);
    // its cmd would itself crash on a line this long, so the program named is none.
    const std::wstring huge = L"kdr_no_such_program.exe " + std::wstring(32767 - 24, L'x');
    ASSERT_EQ(32767u, huge.size());
    EXPECT_NE(0u, osExecAndRetrieveConsoleOutput(huge.c_str(), buffer, 16));
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ConsoleExec, NoHandleLeftAfterManyRuns) {
    std::vector<char> buffer(64);
    // One run first: whatever the system keeps once per process (cmd's image, the loader) is there.
    ASSERT_EQ(0u, osExecAndRetrieveConsoleOutput(L"cmd /c echo warm", buffer.data(), 64));
    const int before = handleCount();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(0u, osExecAndRetrieveConsoleOutput(i % 2 ? L"cmd /c echo x" : L"kdr_no_such_program.exe", buffer.data(), 64) &&
                          i % 2)
            << i;
    }
    EXPECT_EQ(before, handleCount());
    EXPECT_TRUE(tempFiles().empty());
}

}  // namespace
