// kdrtool verify --system: the library's verdict (under the roots given) beside the system's (under
// the machine's roots), and the disagreement said on the line and in the JSON object.
#include <gtest/gtest.h>

#include <string>

#include "testing/kdr_test.h"

namespace {

std::wstring fixture(const wchar_t* name) {
    return kdrtest::sourcePath(std::wstring(L"authenticode\\tests\\data\\") + name);
}

struct ToolRun {
    int code;
    std::string output;
};

ToolRun verify(const std::wstring& arguments) {
    ToolRun r;
    r.code = kdrtest::runProgramOutput(kdrtest::besideSelf(L"kdrtool.exe"), L"verify " + arguments, &r.output);
    return r;
}

// The line (or JSON object) that names the file.
std::string lineOf(const std::string& output, const std::string& file) {
    size_t at = output.find(file);
    if (at == std::string::npos) return {};
    size_t start = output.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = output.find('\n', at);
    return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

TEST(KdrtoolVerifySystem, BothVerdictsPerFileAndTheDisagreementSaid) {
    const std::wstring roots = L" --roots " + fixture(L"root.der");
    ToolRun r = verify(fixture(L"tiny_signed.exe") + L" " + fixture(L"tiny_unsigned.exe") + roots + L" --system");
    EXPECT_EQ(1, r.code) << r.output;
    // The library trusts the root it was given; the system does not know it.
    std::string signedLine = lineOf(r.output, "tiny_signed.exe");
    EXPECT_NE(signedLine.find(": valid (embedded); system: invalid 0x800B0109"), std::string::npos) << signedLine;
    EXPECT_NE(signedLine.find("; the verdicts disagree"), std::string::npos) << signedLine;
    std::string unsignedLine = lineOf(r.output, "tiny_unsigned.exe");
    EXPECT_NE(unsignedLine.find(": not signed; system: not signed 0x800B0100"), std::string::npos) << unsignedLine;
    EXPECT_EQ(unsignedLine.find("disagree"), std::string::npos) << unsignedLine;

    ToolRun j = verify(fixture(L"tiny_signed.exe") + L" " + fixture(L"tiny_unsigned.exe") + roots + L" --system --json");
    EXPECT_EQ(1, j.code);
    std::string signedJson = lineOf(j.output, "tiny_signed.exe");
    EXPECT_NE(signedJson.find("\"verdict\":\"valid\""), std::string::npos) << signedJson;
    EXPECT_NE(signedJson.find("\"system\":{\"verdict\":\"invalid\",\"code\":2148204809"), std::string::npos)
        << signedJson;
    EXPECT_NE(signedJson.find("\"agree\":false"), std::string::npos) << signedJson;
    EXPECT_NE(lineOf(j.output, "tiny_unsigned.exe").find("\"agree\":true"), std::string::npos);

    // Without --system nothing of the system appears, and the library's verdict alone decides.
    ToolRun plain = verify(fixture(L"tiny_signed.exe") + roots);
    EXPECT_EQ(0, plain.code) << plain.output;
    EXPECT_EQ(plain.output.find("system"), std::string::npos) << plain.output;
}

TEST(KdrtoolVerifySystem, AgreementWhereTheSystemFindsTheChainAcceptable) {
    // Signed without its root: the library completes the chain with the root it was given. Wine accepts
    // a chain that reaches no root, so both say valid; Windows refuses it (CERT_E_CHAINING).
    ToolRun r = verify(fixture(L"tiny_signed_noroot.exe") + L" --roots " + fixture(L"root.der") + L" --system");
    std::string line = lineOf(r.output, "tiny_signed_noroot.exe");
    if (kdrtest::underWine()) {
        EXPECT_EQ(0, r.code) << r.output;
        EXPECT_NE(line.find(": valid (embedded); system: valid (embedded)"), std::string::npos) << line;
        EXPECT_EQ(line.find("disagree"), std::string::npos) << line;
    } else {
        EXPECT_EQ(1, r.code) << r.output;
        EXPECT_NE(line.find("system: invalid 0x800B010A"), std::string::npos) << line;
    }
}

TEST(KdrtoolVerifySystem, DetailsOnlyHasNothingToCompare) {
    EXPECT_EQ(2, verify(fixture(L"tiny_signed.exe") + L" --details-only --system").code);
}
