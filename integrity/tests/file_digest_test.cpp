// Whole-file digests (known answers from Python's hashlib) and the validity stamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kdrbs/integrity.h"
#include "kdros/file.h"
#include "testing/kdr_test.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Each byte depends only on its index, so content(n) is a prefix of content(m) for every n below
// m. The i >> 8 term shifts the pattern from one 256-byte block to the next: byte 0 is 0, while
// byte 256 is 1792 + 1 = 1793, cut to 1. The known answers below hold for exactly this formula, so
// changing it means computing all of them again.
Bytes content(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return b;
}

void writeFile(const std::wstring& path, const Bytes& b) {
    kdrtest::writeFileBytes(path, b.data(), b.size());
}

Bytes readFile(const std::wstring& path) { return kdrtest::readFileBytes(path); }

// Lower case, high nibble first, two characters per byte, which is the form hashlib's hexdigest
// prints; 0x5A becomes "5a".
std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    static const char d[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// The size is both the length of the content prefix that is digested and the number in the scratch
// file's name.
struct Known {
    size_t size;
    const char* md5;
    const char* sha256;
};

// Around the 16 MiB limit between the mapped view and the 1 MiB chunks, and a chunked file that
// ends in a partial chunk.
const Known kKnown[] = {
    {1, "93b885adfe0da089cdf634904fd59f71", "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
    {1000, "bd8c10439abeb42fb5c19745991e360e", "c85a431e0fe575b2609289d3a4042414715f400612575a125d2ce5573d608732"},
    {0xFFFFFF, "5a330f562d471c468ef500fa9d649241", "e6d2f743883ab418abd7ac12f5b0aad14e3c6769c91780fce2e3358072abd249"},
    {0x1000000, "2cd59156ef8dfb51f715caae14bec9d3", "c3100899242f45f2b4f13f1876b8a457337b82e8673657fd57fce19d75d3c5f1"},
    {0x1100003, "f727d5f9532ad805ab56d8a84dbafd51", "25f40a050923b4ec725f68640b3abaddd12bd700aa94bd35da65e8e541b3b86b"},
};

TEST(FileDigest, KnownAnswersByNameAndHandle) {
    std::wstring dir = kdrtest::scratchFolder(L"digest_known");
    // Built once at the largest size in the table, 17 MiB + 3 bytes; the loop cuts each smaller
    // file from its front.
    Bytes all = content(0x1100003);
    for (const Known& k : kKnown) {
        std::wstring path = dir + L"\\f" + std::to_wstring(k.size);
        writeFile(path, Bytes(all.begin(), all.begin() + static_cast<long>(k.size)));
        uint8_t md5[16], sha[32];
        ASSERT_EQ(mdaGenerateFromName(path.c_str(), md5), 0u) << k.size;
        ASSERT_EQ(sha256GenerateFromName(path.c_str(), sha), 0u) << k.size;
        EXPECT_EQ(hex(md5, 16), k.md5) << k.size;
        EXPECT_EQ(hex(sha, 32), k.sha256) << k.size;

        void* file = nullptr;
        ASSERT_EQ(dep_fsOpenFile(path.c_str(), KDR_OPEN_MODE_READ, &file, 0), 0u);
        dep_fsSetFilePointer(file, 5, 0, nullptr);  // the chunked path starts from offset 0 anyway
        // Both digests run on one open handle, so the second must cover the whole file although
        // the first has already worked on that handle.
        ASSERT_EQ(mdaGenerateFromHandle(file, md5), 0u);
        ASSERT_EQ(sha256GenerateFromHandle(file, sha), 0u);
        EXPECT_EQ(hex(md5, 16), k.md5) << k.size;
        EXPECT_EQ(hex(sha, 32), k.sha256) << k.size;
        dep_fsCloseFile(file);
    }
}

TEST(FileDigest, EmptyFileGivesTheDigestOfNothing) {
    std::wstring path = kdrtest::scratchFolder(L"digest_empty") + L"\\empty";
    writeFile(path, {});
    uint8_t md5[16], sha[32];
    uint32_t rc = mdaGenerateFromName(path.c_str(), md5);
    // Windows (and Wine) cannot map an empty file: the code is then the mapping's, 1006.
    EXPECT_TRUE(rc == 0 || rc == 1006) << rc;
    // Checked whichever code came back: the digest of no bytes must be in the buffer even when the
    // call reports 1006.
    EXPECT_EQ(hex(md5, 16), "d41d8cd98f00b204e9800998ecf8427e");
    rc = sha256GenerateFromName(path.c_str(), sha);
    EXPECT_TRUE(rc == 0 || rc == 1006) << rc;
    EXPECT_EQ(hex(sha, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileDigest, BadArgumentsAndMissingFiles) {
    uint8_t md5[16], sha[32];
    // Filled with a nonzero pattern so that the zeros expected below can only have been written by
    // the failing calls.
    memset(md5, 0xCC, sizeof md5);
    memset(sha, 0xCC, sizeof sha);
    EXPECT_EQ(mdaGenerateFromHandle(nullptr, md5), 0xA0u);
    EXPECT_EQ(sha256GenerateFromHandle(nullptr, sha), 0xA0u);
    EXPECT_EQ(hex(md5, 16), std::string(32, '0'));
    EXPECT_EQ(hex(sha, 32), std::string(64, '0'));
    std::wstring missing = kdrtest::scratchFolder(L"digest_missing") + L"\\nothing";
    // The null-handle call above left zeros here, so the pattern has to be restored before the
    // next failure is tested.
    memset(md5, 0xCC, sizeof md5);
    EXPECT_EQ(mdaGenerateFromName(missing.c_str(), md5), 2u);
    EXPECT_EQ(hex(md5, 16), std::string(32, '0'));
    EXPECT_EQ(mdaCheckDataFileValidity(missing.c_str()), 2u);
    EXPECT_EQ(mdaWriteDataFileValidity(missing.c_str()), 2u);
}

// The stamp takes the place of the first 16 bytes, and the MD5 counts those bytes as zeros, since
// a digest cannot cover itself. For this 1000-byte file, bytes 0 to 15 become the stamp and bytes
// 16 to 999 must stay as they were. The old first 16 bytes are lost and have no influence on the
// stamp.
TEST(ValidityStamp, WrittenStampIsTheMd5OverZeros) {
    std::wstring path = kdrtest::scratchFolder(L"stamp_write") + L"\\data";
    Bytes data = content(1000);
    writeFile(path, data);
    ASSERT_EQ(mdaWriteDataFileValidity(path.c_str()), 0u);
    Bytes stamped = readFile(path);
    ASSERT_EQ(stamped.size(), data.size());
    EXPECT_TRUE(std::equal(stamped.begin() + 16, stamped.end(), data.begin() + 16));
    // hashlib.md5(bytes(16) + content(1000)[16:])
    EXPECT_EQ(hex(stamped.data(), 16), "9b1e58178b97ec0456c992cc7f1ba10a");
    EXPECT_EQ(mdaCheckDataFileValidity(path.c_str()), 0u);
}

TEST(ValidityStamp, AnyChangeAfterStampingIsDetected) {
    std::wstring dir = kdrtest::scratchFolder(L"stamp_change");
    std::wstring path = dir + L"\\data";
    writeFile(path, content(300));
    ASSERT_EQ(mdaWriteDataFileValidity(path.c_str()), 0u);
    const Bytes stamped = readFile(path);
    struct Change {
        const char* what;
        Bytes bytes;
    };
    // Every variant starts again from the stamped bytes, so it differs from a valid file in one
    // way only.
    std::vector<Change> changes;
    Bytes b = stamped;
    // Index 16 is the first byte after the stamp, the lower edge of the data that enters the
    // digest with its real value.
    b[16] ^= 1;
    changes.push_back({"first data byte", b});
    b = stamped;
    b.back() ^= 0x80;
    changes.push_back({"last byte", b});
    b = stamped;
    // The digest counts the stamp's place as zeros, so the computed value stays the same here and
    // only the stored one differs.
    b[3] ^= 0x10;
    changes.push_back({"stamp byte", b});
    b = stamped;
    b.push_back(0);
    changes.push_back({"appended byte", b});
    b = stamped;
    b.pop_back();
    changes.push_back({"cut byte", b});
    for (const Change& c : changes) {
        writeFile(path, c.bytes);
        EXPECT_EQ(mdaCheckDataFileValidity(path.c_str()), 13u) << c.what;
        // The zeros that stand in for the stamp belong to the calculation; they must not end up in
        // the file.
        EXPECT_EQ(readFile(path), c.bytes) << "the check changed the file: " << c.what;
    }
}

TEST(ValidityStamp, ShortFiles) {
    std::wstring dir = kdrtest::scratchFolder(L"stamp_short");
    std::wstring path = dir + L"\\short";
    // Fewer than 16 bytes: the check does not examine it, the writer refuses it and leaves it alone.
    Bytes fifteen = content(15);
    writeFile(path, fifteen);
    // Code 0 therefore does not prove that a file carries a stamp; the same 15 bytes make the
    // writer return 13.
    EXPECT_EQ(mdaCheckDataFileValidity(path.c_str()), 0u);
    EXPECT_EQ(mdaWriteDataFileValidity(path.c_str()), 13u);
    EXPECT_EQ(readFile(path), fifteen);
    // Exactly 16 bytes: the stamp is the whole file.
    writeFile(path, content(16));
    // All 16 bytes count as zeros, so every file of this size gets the same stamp, whatever it
    // held.
    ASSERT_EQ(mdaWriteDataFileValidity(path.c_str()), 0u);
    EXPECT_EQ(hex(readFile(path).data(), 16), "4ae71336e44bf9bf79d2752e234818a5");  // md5(bytes(16))
    EXPECT_EQ(mdaCheckDataFileValidity(path.c_str()), 0u);
}

// kdrtool stamp: each step acts on the file the step before left.
TEST(ValidityStampTool, WriteAndCheck) {
    const std::wstring tool = kdrtest::besideSelf(L"kdrtool.exe");
    const std::wstring dir = kdrtest::scratchFolder(L"stamp_tool");
    const std::wstring data = dir + L"\\data", shortFile = dir + L"\\short";
    writeFile(data, content(300));
    writeFile(shortFile, content(15));
    // The order of the rows matters: data goes from unstamped to stamped, then gets one changed
    // byte. Exit code 1 goes with a failed check or a refused write, 2 with the unknown command.
    // The file member is a reference, so the two paths must outlive the table.
    const struct {
        const wchar_t* command;
        const std::wstring& file;
        int exitCode;
        const char* output;
        bool flipAfter;
    } steps[] = {
        {L"check", data, 1, "", false},  // not stamped yet
        {L"write", data, 0, "stamped\n", false},
        {L"check", data, 0, "valid\n", true},
        {L"check", data, 1, "", false},      // a data byte changed after stamping
        {L"write", shortFile, 1, "", false},  // no room for the stamp
        {L"verify", data, 2, "", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.command << " " << std::string(step.file.begin(), step.file.end()));
        std::string output;
        // The quotes keep a path with spaces together as one argument.
        EXPECT_EQ(step.exitCode, kdrtest::runProgramOutput(tool, std::wstring(L"stamp ") + step.command + L" \"" +
                                                                     step.file + L"\"",
                                                           &output));
        // Windows text output ends lines with \r\n, while the table expects a bare \n.
        output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
        EXPECT_EQ(step.output, output);
        if (step.flipAfter) {
            EXPECT_EQ(mdaCheckDataFileValidity(data.c_str()), 0u);  // the library agrees with the tool
            Bytes b = readFile(data);
            // Byte 200 lies in the data, past the 16 stamp bytes, so the next check has to fail.
            b[200] ^= 4;
            writeFile(data, b);
        }
    }
    // The refused write must leave the short file as it was.
    EXPECT_EQ(readFile(shortFile), content(15));
}

// Past 4 GiB the size does not fit the 32 bits the stamp functions work with; cut, the check would
// judge the file by its first bytes (a stamp over them) or pass it as too short to examine.
TEST(ValidityStamp, FilesOf4GiBOrMoreAreNeverValid) {
    std::wstring path = kdrtest::scratchFolder(L"stamp_huge") + L"\\huge";
    // The sizes are 0x100000014 and 0x10000000A, which cut to 32 bits give 20 and 10. The first
    // would match the 20 bytes stamped below, the second would fall under the 16-byte minimum;
    // either way a cut size would make the check return 0 instead of 8.
    for (uint64_t low : {uint64_t(20), uint64_t(10)}) {
        // Also shrinks the file of the round before to 20 bytes, so that it can be stamped again.
        writeFile(path, content(20));
        ASSERT_EQ(mdaWriteDataFileValidity(path.c_str()), 0u);
        void* file = nullptr;
        ASSERT_EQ(dep_fsOpenFile(path.c_str(), KDR_OPEN_MODE_READWRITE, &file, 0), 0u);
        ASSERT_EQ(dep_fsSetEndOfFile(file, 0x100000000ull + low), 0u);  // sparse: nothing is written
        dep_fsCloseFile(file);
        EXPECT_EQ(mdaCheckDataFileValidity(path.c_str()), 8u) << low;
        // Nor is such a file stamped, or called too short for a stamp.
        EXPECT_EQ(mdaWriteDataFileValidity(path.c_str()), 8u) << low;
    }
    fs::remove(fs::path(path));
}

}  // namespace
