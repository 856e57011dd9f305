// kdrtool digest prints what the coreutils tools print for the same files (data/*.sums were made by
// md5sum, sha1sum and sha256sum), byte for byte.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fixture.h"

namespace {

// Starts the kdrtool program as a child process and compares its exit code and standard output
// with sums kept in the source tree. Each test picks the arguments and the working folder, and the
// helper returns both results in a ToolRun. The tests fix three exit codes: 0 when the files were
// digested, 1 when one was missing and 2 for an unknown digest name.
struct ToolRun {
    // Stays at this value when the pipe or the process cannot be created, so it matches none of
    // the codes 0, 1 and 2 that the tests expect.
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
};

// Runs kdrtool (beside this test program) in folder with the arguments; collects standard output.
ToolRun kdrtool(const std::wstring& arguments, const std::wstring& folder) {
    ToolRun r;
    std::wstring exe = kdrtest::selfPath();
    exe = exe.substr(0, exe.find_last_of(L'\\') + 1) + L"kdrtool.exe";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return r;
    // The security attributes made both ends inheritable; the child needs only the write end, so
    // the read end is taken back here.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // CreateProcessW may write into the command line, so it gets a mutable string; the quotes keep
    // a path with spaces together as one argument.
    std::wstring cmd = L"\"" + exe + L"\" " + arguments;
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &si, &pi);
    // The parent's copy must go before the reading starts: while a write handle stays open,
    // ReadFile does not report the end of the pipe.
    CloseHandle(writeEnd);
    if (started) {
        char buf[4096];
        DWORD got;
        while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got) r.out.append(buf, got);
        // The output is drained before this wait, because a child facing a full pipe would block
        // and not exit.
        WaitForSingleObject(pi.hProcess, 60000);
        GetExitCodeProcess(pi.hProcess, &r.exitCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(readEnd);
    return r;
}

TEST(KdrtoolDigest, PrintsWhatCoreutilsPrints) {
    const std::wstring folder = kdrtest::sourcePath(L"cmnis/tests/data");
    for (const wchar_t* algo : {L"md5", L"sha1", L"sha256"}) {
        SCOPED_TRACE(std::string(algo, algo + wcslen(algo)));
        auto expected = istest::readFixture(L"cmnis/tests/data/" + std::wstring(algo) + L".sums");
        ASSERT_FALSE(expected.empty());
        ToolRun r = kdrtool(L"digest " + std::wstring(algo) + L" sample.txt sample.txt.gz", folder);
        EXPECT_EQ(0u, r.exitCode);
        EXPECT_EQ(std::string(expected.begin(), expected.end()), r.out);
    }
}

TEST(KdrtoolDigest, EscapesBackslashesAndGoesOnPastMissingFiles) {
    const std::wstring folder = kdrtest::sourcePath(L"cmnis/tests");
    auto sums = istest::readFixture(L"cmnis/tests/data/sha256.sums");
    const std::string first(sums.begin(), sums.begin() + 64);  // the digest of sample.txt
    // The missing file comes first, so a line for the second one shows that the run went on.
    ToolRun r = kdrtool(L"digest sha256 no-such-file data\\sample.txt", folder);
    EXPECT_EQ(1u, r.exitCode);
    // The backslash in front of the digest marks an escaped name, and the one inside the name is
    // doubled. The missing file adds nothing to standard output.
    EXPECT_EQ("\\" + first + "  data\\\\sample.txt\n", r.out);
}

TEST(KdrtoolDigest, RefusesAnUnknownDigest) {
    ToolRun r = kdrtool(L"digest sha512 sample.txt", kdrtest::sourcePath(L"cmnis/tests/data"));
    EXPECT_EQ(2u, r.exitCode);
    EXPECT_EQ("", r.out);
}

}  // namespace
