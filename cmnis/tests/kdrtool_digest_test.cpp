// kdrtool digest prints what the coreutils tools print for the same files (data/*.sums were made by
// md5sum, sha1sum and sha256sum), byte for byte.
#include <gtest/gtest.h>
#include <wchar.h>

#include <string>

#include "fixture.h"

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string out;
};

// Runs kdrtool (beside this test program) in folder with the arguments; collects standard output.
ToolRun kdrtool(const std::wstring& arguments, const std::wstring& folder) {
    ToolRun r;
    kdrtest::ProgramStart start;
    start.folder = folder;
    r.exitCode = kdrtest::runProgramOutput(kdrtest::besideSelf(L"kdrtool.exe"), arguments, &r.out, start);
    return r;
}

TEST(KdrtoolDigest, PrintsWhatCoreutilsPrints) {
    const std::wstring folder = kdrtest::sourcePath(L"cmnis/tests/data");
    for (const wchar_t* algo : {L"md5", L"sha1", L"sha256"}) {
        SCOPED_TRACE(std::string(algo, algo + wcslen(algo)));
        auto expected = istest::readFixture(L"cmnis/tests/data/" + std::wstring(algo) + L".sums");
        ASSERT_FALSE(expected.empty());
        ToolRun r = kdrtool(L"digest " + std::wstring(algo) + L" sample.txt sample.txt.gz", folder);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ(std::string(expected.begin(), expected.end()), r.out);
    }
}

TEST(KdrtoolDigest, EscapesBackslashesAndGoesOnPastMissingFiles) {
    const std::wstring folder = kdrtest::sourcePath(L"cmnis/tests");
    auto sums = istest::readFixture(L"cmnis/tests/data/sha256.sums");
    const std::string first(sums.begin(), sums.begin() + 64);  // the digest of sample.txt
    ToolRun r = kdrtool(L"digest sha256 no-such-file data\\sample.txt", folder);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("\\" + first + "  data\\\\sample.txt\n", r.out);
}

TEST(KdrtoolDigest, RefusesAnUnknownDigest) {
    ToolRun r = kdrtool(L"digest sha512 sample.txt", kdrtest::sourcePath(L"cmnis/tests/data"));
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ("", r.out);
}

}  // namespace
