// Our container digests against osslsigncode's (recorded by data/make_fixtures.sh): PE32 and PE32+
// images signed and unsigned, of sizes that are and are not multiples of 8; cabinets made by gcab;
// installer databases made by msibuild and compound files with nested storages; real signed images of
// Debian's boot packages. Each file is digested through every way a file can be reached.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "containers/tests/fixtures.h"
#include "containers/signed_container.h"
#include "testing/kdr_test.h"

namespace {

struct Expected {
    std::string name, algorithm, digest;
    bool recomputed = false;  // from the format's definition, where osslsigncode cannot judge
};

std::vector<Expected> expectedDigests() {
    std::vector<Expected> all;
    for (const std::string& line : ctest::fixtureLines("expected.txt")) {
        std::istringstream in(line);
        Expected e;
        in >> e.name >> e.algorithm >> e.digest;
        if (e.digest.rfind("python:", 0) == 0) {
            e.digest = e.digest.substr(7);
            e.recomputed = true;
        }
        all.push_back(e);
    }
    return all;
}

TEST(PeerDigests, EqualOsslsigncodeInEveryAccessMode) {
    std::vector<Expected> all = expectedDigests();
    ASSERT_GE(all.size(), 30u) << "the fixture script did not run";
    const ctest::Access modes[] = {ctest::Access::Mapped, ctest::Access::SmallWindows, ctest::Access::Simulated,
                                   ctest::Access::Sequential, ctest::Access::Memory};
    for (const Expected& e : all) {
        SCOPED_TRACE(e.name + " " + e.algorithm);
        for (ctest::Access mode : modes) {
            SCOPED_TRACE(ctest::accessName(mode));
            uint32_t kind = 99;
            std::string got = ctest::containerDigest(ctest::fixture(e.name), e.algorithm, mode, &kind);
            EXPECT_EQ(got, e.digest == "-" ? "" : e.digest);
            // The fixtures are named for their kind: pe*, real_* images, cab_* cabinets, the rest
            // compound files.
            const uint32_t want = e.name[0] == 'p' || e.name[0] == 'r' ? 0u : e.name.rfind("cab", 0) == 0 ? 1u : 2u;
            EXPECT_EQ(kind, want);
        }
    }
}

TEST(PeerDigests, RealSignedImagesArePresent) {
    if (!ctest::fixtureExists("real_fbx64.efi")) GTEST_SKIP() << "no Debian mirror answered at fixture time";
    int real = 0;
    for (const Expected& e : expectedDigests()) real += e.name.rfind("real_", 0) == 0;
    EXPECT_GE(real, 2);
}

// kdrtool authdigest prints what osslsigncode computes, with the kind.
TEST(PeerDigests, KdrtoolAuthdigestPrintsKindAndDigest) {
    const std::wstring tool = kdrtest::besideSelf(L"kdrtool.exe");
    std::map<std::string, Expected> byName;
    for (const Expected& e : expectedDigests()) byName[e.name + " " + e.algorithm] = e;
    struct Case {
        const char* file;
        const char* algorithm;
        const char* kind;
    } cases[] = {{"pe32_sha1.exe", "sha1", "pe"},       {"pe64_sha256.exe", "sha256", "pe"},
                 {"cab_zip_sha1.cab", "sha1", "cab"},   {"db_sha256.msi", "sha256", "msi"},
                 {"cfb_nested.cfb", "sha1", "msi"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string printed;
        std::wstring args = std::wstring(L"authdigest ") + (std::string(c.algorithm) == "sha256" ? L"--sha256 " : L"") +
                            ctest::fixture(c.file);
        ASSERT_EQ(0, kdrtest::runProgramOutput(tool, args, &printed));
        const std::string want = byName[std::string(c.file) + " " + c.algorithm].digest + "  " + c.kind + "  ";
        EXPECT_EQ(printed.substr(0, want.size()), want);
    }
    std::string printed;
    EXPECT_EQ(1, kdrtest::runProgramOutput(tool, L"authdigest " + ctest::fixture("pe32_trailing.exe"), &printed));
    EXPECT_EQ(printed, "");
}

}  // namespace
