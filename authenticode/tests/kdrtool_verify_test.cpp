// kdrtool verify and kdrtool store make, run as the user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "authenticode/tests/details_fixture.h"

namespace {

struct ToolRun {
    // Exit code of the tool as the tests expect it: 0 when each file is valid or only details are
    // read, 1 when a file is invalid or not signed, 2 for usage errors and unreadable files.
    int code;
    std::string out;
};

// Runs the kdrtool.exe that lies beside the test program. The arguments form one command line, so
// a path has to be quoted before it gets here; file and sample do that.
ToolRun kdrtool(const std::wstring& arguments) {
    ToolRun r;
    r.code = kdrtest::runProgramOutput(kdrtest::besideSelf(L"kdrtool.exe"), arguments, &r.out);
    // Expectations below span several lines joined by a bare "\n", which a carriage return left in
    // the output would break.
    r.out.erase(std::remove(r.out.begin(), r.out.end(), '\r'), r.out.end());  // a console's line ends
    return r;
}

// Keeps a path with spaces one argument. Nothing is escaped, as a Windows path cannot contain a
// quote.
std::wstring inQuotes(const std::wstring& path) { return L"\"" + path + L"\""; }
std::wstring file(const char* name) { return inQuotes(authtest::signedFilePath(name)); }
std::wstring sample(const wchar_t* name) { return inQuotes(kdrtest::sourcePath(std::wstring(L"tools\\sample\\") + name)); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class KdrtoolVerify : public ::testing::Test {
protected:
    // The catalogs are put in place once for the suite, before any test starts the tool; the tool
    // is a separate process and finds them on disk.
    static void SetUpTestSuite() { authtest::placeCatalogs(); }
    void SetUp() override { REQUIRE_CONTAINERS(); }
    // Begins with a space so that it can follow a quoted path directly.
    const std::wstring roots = L" --roots " + file("ca_root.pem");
};

}  // namespace

// The sample has a root of its own, so the same file is valid under one root and invalid under the
// other: the verdict depends on the roots given.
TEST_F(KdrtoolVerify, BundledSampleIsValidAndNamesItsSigner) {
    ToolRun r = kdrtool(L"verify " + sample(L"signed_sample.exe") + L" --roots " + sample(L"sample_root.pem"));
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.out, "signed_sample.exe: valid (embedded)")) << r.out;
    EXPECT_TRUE(has(r.out, "signer: Kodra Sample Publisher")) << r.out;
    EXPECT_TRUE(has(r.out, "program: Kodra Signed Sample")) << r.out;
    // The same sample against the other root is refused.
    ToolRun other = kdrtool(L"verify " + sample(L"signed_sample.exe") + roots);
    EXPECT_EQ(other.code, 1);
    EXPECT_TRUE(has(other.out, "signed_sample.exe: invalid")) << other.out;
}

// One valid, one invalid and one unsigned file in a single run: each gets its own verdict, and the
// valid one does not hide the exit code 1 of the others.
TEST_F(KdrtoolVerify, OneLinePerFileAndTheWorstExitCode) {
    ToolRun r = kdrtool(L"verify " + file("sha1_ts.exe") + L" " + file("rogue.exe") + L" " + file("flat_none.txt") + roots);
    EXPECT_EQ(r.code, 1);
    // Matching across the line ends ties the signer and issuer to this file and not to another one
    // in the output.
    EXPECT_TRUE(has(r.out, "sha1_ts.exe: valid (embedded)\n  signer: Kodra Test Signer\n  issuer: Kodra Files Intermediate"))
        << r.out;
    EXPECT_TRUE(has(r.out, "signed at: 2025-06-01T12:00:00Z")) << r.out;
    EXPECT_TRUE(has(r.out, "rogue.exe: invalid (embedded)\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Kodra Rogue Signer")) << r.out;  // a refused signer is not named
    EXPECT_TRUE(has(r.out, "flat_none.txt: not signed\n")) << r.out;
    // An unreadable file is a 2, the others are still checked.
    ToolRun missing = kdrtool(L"verify " + file("no_such_file.exe") + L" " + file("sha1.exe") + roots);
    // The missing file comes first on the command line, so the valid line below shows that the run
    // went on after it. The later success does not lower the code 2.
    EXPECT_EQ(missing.code, 2);
    EXPECT_TRUE(has(missing.out, "sha1.exe: valid")) << missing.out;
}

// The modern rules by default, with the reason of every file that is not valid; --classic gives the
// library's default rules, which refuse SHA-256 and give no reason.
TEST_F(KdrtoolVerify, ModernRulesByDefaultWithReasonsAndClassicOnRequest) {
    // Four files with four different outcomes under the modern rules; the same list is run again
    // with --classic below.
    const std::wstring files = file("sha256.exe") + L" " + file("rogue.exe") + L" " + file("expired.exe") + L" " +
                               file("flat_none.txt");
    ToolRun r = kdrtool(L"verify " + files + roots);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "sha256.exe: valid (embedded)\n  signer: Kodra Test Signer")) << r.out;
    // The reason has to stand directly under the verdict, with no signer line between them.
    EXPECT_TRUE(has(r.out, "rogue.exe: invalid (embedded)\n  reason: chain does not reach a trusted root\n")) << r.out;
    EXPECT_TRUE(has(r.out, "expired.exe: invalid (embedded)\n  reason: expired without a valid time stamp\n")) << r.out;
    EXPECT_TRUE(has(r.out, "flat_none.txt: not signed\n  reason: no signature and no catalog entry\n")) << r.out;
    ToolRun json = kdrtool(L"verify " + file("rogue.exe") + roots + L" --json");
    EXPECT_TRUE(has(json.out, "\"verdict\":\"invalid\",\"signed\":\"embedded\"")) << json.out;
    // The closing brace in the expected text makes the reason the last field of the object.
    EXPECT_TRUE(has(json.out, "\"reason\":\"chain does not reach a trusted root\"}")) << json.out;
    // flat_broken.txt is found in a catalog whose signature is bad, so it is invalid;
    // flat_none.txt is in no catalog, so it is not signed.
    ToolRun catalog = kdrtool(L"verify " + file("flat_broken.txt") + L" " + file("flat_none.txt") + roots + L" --catalog");
    EXPECT_TRUE(has(catalog.out, "flat_broken.txt: invalid (catalog)\n  reason: catalog signature invalid\n"))
        << catalog.out;
    EXPECT_TRUE(has(catalog.out, "flat_none.txt: not signed\n  reason: no signature and no catalog entry\n"))
        << catalog.out;

    ToolRun classic = kdrtool(L"verify " + files + roots + L" --classic");
    EXPECT_EQ(classic.code, 1);
    EXPECT_TRUE(has(classic.out, "sha256.exe: invalid (embedded)\n")) << classic.out;
    EXPECT_TRUE(has(classic.out, "rogue.exe: invalid (embedded)\n")) << classic.out;
    EXPECT_FALSE(has(classic.out, "reason:")) << classic.out;
    // A SHA-1 file passes with --classic, so the option by itself does not cause the refusals
    // above.
    EXPECT_EQ(kdrtool(L"verify " + file("sha1.exe") + roots + L" --classic").code, 0);
}

TEST_F(KdrtoolVerify, JsonCatalogAndDetailsOnly) {
    ToolRun r = kdrtool(L"verify " + file("expired_ts.msi") + L" " + file("flat_one.txt") + roots + L" --catalog --json");
    EXPECT_EQ(r.code, 0);
    // Compares the object from the verdict to the closing brace, so the order of the fields is
    // fixed too. The signer has expired; the time stamp of 2011 keeps the file valid.
    EXPECT_TRUE(has(r.out, "\"verdict\":\"valid\",\"signed\":\"embedded\",\"catalog\":null,\"subject\":\"Kodra Expired "
                           "Signer\",\"issuer\":\"Kodra Files Intermediate\",\"program\":\"Kodra Sample\",\"link\":"
                           "\"https://example.test/kodra\",\"signingTime\":\"2011-06-01T12:00:00Z\",\"reason\":null}\n"))
        << r.out;
    // Four backslashes in the source are two in the output, which is one backslash of the path
    // escaped for JSON.
    EXPECT_TRUE(has(r.out, "\"signed\":\"catalog\",\"catalog\":\"C:\\\\windows\\\\System32\\\\CatRoot\\\\{")) << r.out;
    EXPECT_TRUE(has(r.out, "one.cat\",\"subject\":\"Kodra Test Signer\"")) << r.out;
    // Details only: no store needed, nothing verified.
    ToolRun details = kdrtool(L"verify " + file("rogue.exe") + L" --details-only");
    // No roots are given, and the rogue signer that verification leaves unnamed is shown here:
    // without a verdict the details are only read, and the code is 0.
    EXPECT_EQ(details.code, 0);
    EXPECT_TRUE(has(details.out, "signer: Kodra Rogue Signer")) << details.out;
}

TEST_F(KdrtoolVerify, StoreMadeFromBundlesAndDisallowedCertificates) {
    std::wstring folder = kdrtest::scratchFolder(L"kdrtool_store");
    // A bundle as published root lists are: hundreds of certificates in one PEM file.
    std::string bundle, one;
    for (const char* name : {"rogue_root.pem", "stamper.pem", "signer_md5.pem"}) {
        authtest::Bytes b = authtest::readSignedFile(name);
        one += std::string(b.begin(), b.end());
    }
    // Three certificates 100 times and the root once give the 301 reported below, so repeated
    // certificates are counted each time. The "# entry" lines between the PEM blocks have to be
    // skipped.
    for (int k = 0; k < 100; ++k) bundle += "# entry " + std::to_string(k) + "\n" + one;
    authtest::Bytes root = authtest::readSignedFile("ca_root.pem");
    // The one root that md5.cab needs comes last, so a reader that stopped early would make the
    // verification below fail.
    bundle += std::string(root.begin(), root.end());
    ASSERT_TRUE(kdrtest::writeFileBytes(folder + L"\\bundle.pem", bundle.data(), bundle.size()));
    ToolRun made = kdrtool(L"store make " + inQuotes(folder + L"\\store.bin") + L" --roots " + inQuotes(folder + L"\\bundle.pem"));
    EXPECT_EQ(made.code, 0);
    EXPECT_TRUE(has(made.out, "301 roots, 0 intermediates, 0 disallowed")) << made.out;
    ToolRun valid = kdrtool(L"verify " + file("md5.cab") + L" --store " + inQuotes(folder + L"\\store.bin"));
    EXPECT_EQ(valid.code, 0) << valid.out;
    // The intermediate disallowed, given as DER.
    ToolRun barred = kdrtool(L"store make " + inQuotes(folder + L"\\barred.bin") + roots + L" --disallowed " +
                         file("ca_inter.der"));
    EXPECT_EQ(barred.code, 0);
    EXPECT_TRUE(has(barred.out, "1 roots, 0 intermediates, 1 disallowed")) << barred.out;
    // The same cabinet was valid with the first store. The root is trusted in this one too, so the
    // disallowed intermediate has to outweigh a chain that reaches a trusted root.
    EXPECT_EQ(kdrtool(L"verify " + file("md5.cab") + L" --store " + inQuotes(folder + L"\\barred.bin")).code, 1);
}

// Each misuse ends with 2 and not 1, so a caller can tell a wrong command from a file that failed.
TEST_F(KdrtoolVerify, UsageErrorsAndFolders) {
    EXPECT_EQ(kdrtool(L"verify").code, 2);
    EXPECT_EQ(kdrtool(L"verify " + file("sha1.exe")).code, 2);  // no roots
    EXPECT_EQ(kdrtool(L"verify " + file("sha1.exe") + L" --roots").code, 2);
    // This file exists and can be read, but a root list without a single certificate is an error,
    // not an empty set of roots.
    EXPECT_EQ(kdrtool(L"verify " + file("sha1.exe") + L" --roots " + file("flat_one.txt")).code, 2);  // no certificate
    EXPECT_EQ(kdrtool(L"verify " + file("sha1.exe") + roots + L" --bogus").code, 2);
    EXPECT_EQ(kdrtool(L"store make").code, 2);
    // An output path without any roots is not enough to make a store.
    EXPECT_EQ(kdrtool(L"store make " + inQuotes(kdrtest::scratchFolder(L"kdrtool_nostore") + L"\\x.bin")).code, 2);
    // A folder is walked recursively: one line per file.
    std::wstring folder = kdrtest::scratchFolder(L"kdrtool_walk");
    // The folder must not hold a c.txt from an earlier run: it would turn the first exit code from
    // 0 into 1.
    CreateDirectoryW((folder + L"\\inner").c_str(), nullptr);
    CopyFileW(authtest::signedFilePath("sha1.exe").c_str(), (folder + L"\\a.exe").c_str(), FALSE);
    CopyFileW(authtest::signedFilePath("md5.msi").c_str(), (folder + L"\\inner\\b.msi").c_str(), FALSE);
    ToolRun walked = kdrtool(L"verify " + inQuotes(folder) + roots);
    EXPECT_EQ(walked.code, 0);
    EXPECT_TRUE(has(walked.out, "a.exe: valid")) << walked.out;
    EXPECT_TRUE(has(walked.out, "inner\\b.msi: valid")) << walked.out;
    CopyFileW(authtest::signedFilePath("flat_none.txt").c_str(), (folder + L"\\inner\\c.txt").c_str(), FALSE);
    // One unsigned file a level down is enough to change the result of the whole folder from 0 to
    // 1.
    EXPECT_EQ(kdrtool(L"verify " + inQuotes(folder) + roots).code, 1);
}
