// Signed files and blocks: fixtures signed with the built-in keys by sign_fixtures.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kdrbs/dsa.h"
#include "kdrbs/file.h"
#include "kdros/file.h"
#include "testing/guard_page.h"
#include "testing/kdr_test.h"
#include "frame/win.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::wstring fixture(const char* name) {
    std::string n(name);
    return kdrtest::sourcePath(L"integrity/tests/data/" + std::wstring(n.begin(), n.end()));
}

Bytes readFixture(const char* name) { return kdrtest::readFileBytes(fixture(name)); }

bool verifyBlock(const Bytes& b, uint32_t flags, uint32_t* key = nullptr, const char* prefix = nullptr) {
    return DSA_BlockVerify(b.data(), static_cast<uint32_t>(b.size()), flags, key, prefix);
}

const size_t kTextLength = 109;  // the signed text of the text fixtures, before the first block

struct Case {
    const char* file;
    uint32_t flags;
    const char* prefix;
    bool valid;
    uint32_t key;  // last key tried
};

const Case kCases[] = {
    // Text blocks: MD5 of the printable bytes, keys 2, 3, 1.
    {"signed_text_key2.txt", 0x01, nullptr, true, 2},
    {"signed_text_key1.txt", 0x01, nullptr, true, 1},
    {"signed_text_key2.txt", 0x02, nullptr, true, 2},
    {"signed_text_key2.txt", 0x03, nullptr, false, 0},
    {"signed_text_key2.txt", 0x11, nullptr, true, 2},  // no tracker: verified the long way
    {"signed_text_key2.txt", 0x31, nullptr, false, 4},  // the MD5 signature is no SHA-256 one
    {"signed_text_key2.txt", 0x51, nullptr, true, 2},   // unknown modes act as 0x00
    {"signed_text_key2.txt", 0x09, nullptr, true, 2},   // selectors 4 to 15 act as 1
    // Binary blocks: MD5 of every byte, keys 2, 1, 3; never in the text-only modes.
    {"signed_binary_key3.bin", 0x01, nullptr, true, 3},
    {"signed_binary_key3.bin", 0x02, nullptr, true, 3},
    {"signed_binary_key3.bin", 0x31, nullptr, false, 0},
    {"signed_binary_key3.bin", 0x21, nullptr, false, 0},
    // In a PE image the binary block ends up to 6 zero bytes before the certificate table.
    {"signed_pe_pad0.exe", 0x01, nullptr, true, 2},
    {"signed_pe_pad6.exe", 0x01, nullptr, true, 2},
    {"signed_pe64_pad3.exe", 0x01, nullptr, true, 2},
    {"signed_pe_pad7.exe", 0x01, nullptr, false, 0},
    // SHA-256 text blocks.
    {"signed_sha_key4.txt", 0x31, nullptr, true, 4},
    {"signed_sha_key3.txt", 0x31, nullptr, false, 4},  // mode 0x30 tries key 4 only
    {"signed_sha_key4.txt", 0x41, nullptr, true, 4},
    {"signed_sha_key3.txt", 0x41, nullptr, true, 3},  // a single block: keys 4, 2, 3
    {"signed_sha_key3.txt", 0x21, nullptr, false, 0},  // mode 0x20 wants two stacked blocks
    {"signed_sha_key3.txt", 0x01, nullptr, false, 1},  // MD5 mode: keys 2, 3, 1 all fail
    // Two stacked blocks: 0x20 and 0x40 check the earlier one (keys 2, 3); 0x00 the later one.
    {"signed_stacked.txt", 0x21, nullptr, true, 2},
    {"signed_stacked.txt", 0x41, nullptr, true, 2},
    {"signed_stacked.txt", 0x01, nullptr, false, 1},
    // MD5 stamps compare digests and try no key.
    {"stamp_plain.txt", 0x01, nullptr, true, 0},
    {"stamp_plain.txt", 0x03, nullptr, true, 0},
    {"stamp_plain.txt", 0x02, nullptr, false, 0},
    {"stamp_plain.txt", 0x31, nullptr, true, 0},  // selector 1 falls back to the stamp in any mode
    {"stamp_comment.txt", 0x03, "//", true, 0},
    {"stamp_comment.txt", 0x03, nullptr, false, 0},
    {"stamp_comment.txt", 0x03, "#", false, 0},
};

TEST(SignedFile, FixturesByPathAndAsMemoryBlocks) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.file) + " flags " + std::to_string(c.flags));
        uint32_t key = 99;
        EXPECT_EQ(DSA_FileVerify(fixture(c.file).c_str(), nullptr, c.flags, &key, c.prefix), c.valid);
        EXPECT_EQ(key, c.key);
        key = 99;
        EXPECT_EQ(verifyBlock(readFixture(c.file), c.flags, &key, c.prefix), c.valid);
        EXPECT_EQ(key, c.key);
    }
}

TEST(SignedFile, HandleAndFileObjectForms) {
    std::wstring path = fixture("signed_text_key1.txt");
    void* handle = nullptr;
    ASSERT_EQ(dep_fsOpenFile(path.c_str(), KDR_OPEN_MODE_READ, &handle, 0), 0u);
    uint32_t key = 0;
    EXPECT_TRUE(DSA_FileVerify(nullptr, handle, 0x01, &key, nullptr));
    EXPECT_EQ(key, 1u);
    // The caller's handle keeps working: the check used a duplicate.
    uint8_t first[4];
    EXPECT_EQ(dep_fsSeekReadFile(handle, 0, first, 4, nullptr), 0u);
    dep_fsCloseFile(handle);

    CGenericFile file;
    ASSERT_EQ(file.InitFile(path), 0u);
    ASSERT_EQ(file.InitFile(-1, 0, true, 0, 0), 0u);
    EXPECT_TRUE(DSA_FileVerify(nullptr, &file, 0x01 | KDR_DSA_FILE_OBJECT, &key, nullptr));
    EXPECT_TRUE(file.IsOpen());
}

TEST(SignedFile, ExpectedSignatureMustMatch) {
    std::wstring path = fixture("signed_binary_key3.bin");
    uint8_t sig[40];
    ASSERT_TRUE(DSA_FileGetSig(path.c_str(), sig, nullptr, 0x01, nullptr, nullptr));
    EXPECT_TRUE(DSA_FileVerifyWithSigCompare(path.c_str(), sig, nullptr, 0x01, nullptr, nullptr));
    sig[39] ^= 1;
    EXPECT_FALSE(DSA_FileVerifyWithSigCompare(path.c_str(), sig, nullptr, 0x01, nullptr, nullptr));
    uint8_t digest[16];
    std::wstring stamp = fixture("stamp_plain.txt");
    ASSERT_TRUE(DSA_FileGetSig(stamp.c_str(), digest, nullptr, 0x03, nullptr, nullptr));
    EXPECT_TRUE(DSA_FileVerifyWithSigCompare(stamp.c_str(), digest, nullptr, 0x03, nullptr, nullptr));
    digest[0] ^= 1;
    EXPECT_FALSE(DSA_FileVerifyWithSigCompare(stamp.c_str(), digest, nullptr, 0x03, nullptr, nullptr));
}

// A stamp that covers nothing is the MD5 of no bytes; no prefix may turn a whole file into comments.
TEST(SignedFile, EmptyCommentPrefixIsNoPrefix) {
    auto stamped = [](const char* md5) {
        std::string all = std::string("x// comment\r\nvalue = 1\r\nKDR_MD5a") + md5 + "KDR_MD5a\n";
        return Bytes(all.begin(), all.end());
    };
    const Bytes ofNothing = stamped("d41d8cd98f00b204e9800998ecf8427e");
    const Bytes ofPrintable = stamped("4a88fb4001d43ea07ba5a1349314cc1b");  // md5(b"x// commentvalue = 1")
    const Bytes uncommented = stamped("aefd0642bcecd153721d52e16be4e92f");  // md5(b"alue = 1")
    EXPECT_FALSE(verifyBlock(ofNothing, 0x03, nullptr, ""));
    EXPECT_TRUE(verifyBlock(ofPrintable, 0x03, nullptr, ""));
    EXPECT_TRUE(verifyBlock(ofPrintable, 0x03, nullptr, nullptr));
    EXPECT_TRUE(verifyBlock(uncommented, 0x03, nullptr, "//"));
}

TEST(SignedFile, SelectorZeroChecksNothing) {
    std::wstring missing = kdrtest::scratchFolder(L"dsa_missing") + L"\\none.txt";
    uint32_t key = 7;
    EXPECT_TRUE(DSA_FileVerify(missing.c_str(), nullptr, 0x00, &key, nullptr));
    EXPECT_EQ(key, 0u);
    EXPECT_FALSE(DSA_FileVerify(missing.c_str(), nullptr, 0x01, &key, nullptr));
    EXPECT_FALSE(DSA_FileVerify(nullptr, nullptr, 0x01, &key, nullptr));
    uint8_t junk[200] = {};
    EXPECT_TRUE(DSA_BlockVerify(junk, sizeof junk, 0x10, nullptr, nullptr));
    EXPECT_FALSE(DSA_BlockVerify(junk, sizeof junk, 0x01, nullptr, nullptr));
    EXPECT_FALSE(DSA_BlockVerify(nullptr, sizeof junk, 0x01, nullptr, nullptr));
}

TEST(SignedFile, GetSigReportsKindOffsetAndBytes) {
    struct Want {
        const char* file;
        uint32_t flags;
        bool found;
        uint32_t kind;
        uint64_t offset;
    } wants[] = {
        {"signed_text_key2.txt", 0x01, true, 0, kTextLength},
        {"signed_binary_key3.bin", 0x00, true, 1, 3000},  // selector 0 searches as 1
        {"signed_pe_pad6.exe", 0x01, true, 1, 0x200},
        {"stamp_plain.txt", 0x01, true, 2, kTextLength},
        {"signed_stacked.txt", 0x01, true, 0, kTextLength + 96 + 2},
        {"signed_stacked.txt", 0x21, true, 0, kTextLength},
        {"signed_stacked.txt", 0x41, true, 0, kTextLength},
        {"signed_sha_key4.txt", 0x41, false, 0, 0},  // without the several-blocks flag a single block is not found
        {"signed_pe_pad7.exe", 0x01, false, 0, 0},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(std::string(w.file) + " flags " + std::to_string(w.flags));
        uint8_t sig[40] = {};
        uint32_t kind = 9;
        uint64_t offset = 1;
        ASSERT_EQ(DSA_FileGetSig(fixture(w.file).c_str(), sig, nullptr, w.flags, &kind, &offset), w.found);
        if (!w.found) continue;
        EXPECT_EQ(kind, w.kind);
        EXPECT_EQ(offset, w.offset);
        Bytes b = readFixture(w.file);
        if (w.kind == 1) {
            EXPECT_TRUE(std::equal(sig, sig + 40, b.begin() + static_cast<long>(offset)));
        }
        if (w.kind == 0) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02X", sig[0]);
            EXPECT_EQ(std::string(hex), std::string(b.begin() + static_cast<long>(offset) + 8,
                                                    b.begin() + static_cast<long>(offset) + 10));
        }
    }
}

// kdrtool dsa: verify defaults to DSA blocks only (a stamp anyone can compute is no signature), getsig
// prints what DSA_FileGetSig finds.
TEST(SignedFileTool, VerifyAndGetSig) {
    const std::wstring tool = kdrtest::besideSelf(L"kdrtool.exe");
    Bytes tampered = readFixture("signed_text_key1.txt");
    tampered[3] ^= 1;
    const std::wstring tamperedPath = kdrtest::scratchFolder(L"dsa_tool") + L"\\tampered.txt";
    ASSERT_TRUE(kdrtest::writeFileBytes(tamperedPath, tampered));
    Bytes binary = readFixture("signed_binary_key3.bin");
    std::string signature;
    for (size_t i = 3000; i < 3040; ++i) {
        char two[3];
        snprintf(two, sizeof two, "%02x", binary[i]);
        signature += two;
    }
    auto quoted = [](const std::wstring& path) { return L"\"" + path + L"\""; };
    const struct {
        std::wstring arguments;
        int exitCode;
        std::string output;
    } cases[] = {
        {L"dsa verify " + quoted(fixture("signed_text_key1.txt")), 0, "valid (last key tried: 1)\n"},
        {L"dsa verify " + quoted(tamperedPath), 1, "invalid (last key tried: 1)\n"},
        {L"dsa verify " + quoted(fixture("stamp_plain.txt")), 1, "invalid (last key tried: 0)\n"},
        {L"dsa verify " + quoted(fixture("stamp_plain.txt")) + L" --flags 0x03", 0, "valid (last key tried: 0)\n"},
        {L"dsa verify " + quoted(fixture("signed_sha_key4.txt")) + L" --flags 49", 0, "valid (last key tried: 4)\n"},
        {L"dsa getsig " + quoted(fixture("signed_binary_key3.bin")), 0,
         "kind binary\noffset 3000\nsignature " + signature + "\n"},
        {L"dsa getsig " + quoted(fixture("signed_pe_pad7.exe")), 1, "no block\n"},
        {L"dsa verify " + quoted(fixture("signed_text_key1.txt")) + L" --flags 1x", 2, ""},
        {L"dsa check " + quoted(fixture("signed_text_key1.txt")), 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.arguments.begin(), c.arguments.end()));
        std::string output;
        EXPECT_EQ(c.exitCode, kdrtest::runProgramOutput(tool, c.arguments, &output));
        output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
        EXPECT_EQ(c.output, output);
    }
}

// Header values of a PE image as a hostile file may set them: the binary block is found only through
// a certificate-table entry that lies in the file, at the place the machine type gives.
TEST(SignedFile, PeHeaderValuesFromTheFile) {
    struct Mutation {
        const char* file;
        size_t at;
        uint32_t value;
        size_t width;
        bool found;
    } mutations[] = {
        {"signed_pe_pad0.exe", 0, 0, 0, true},         // as signed: the entry at e + 152
        {"signed_pe_pad0.exe", 0x84, 0x8664, 2, false},  // these machines put the entry at e + 168
        {"signed_pe_pad0.exe", 0x84, 0x200, 2, false},
        {"signed_pe_pad0.exe", 0x84, 0x284, 2, false},
        {"signed_pe64_pad3.exe", 0x84, 0x14C, 2, false},
        {"signed_pe_pad0.exe", 0x3C, 0xFFFFFFFF, 4, false},  // e beyond the file
        {"signed_pe_pad0.exe", 0x3C, 0xFFFFFF78, 4, false},  // e + 168 wraps to 0x20 in 32 bits
        {"signed_pe_pad0.exe", 0x80, 0x01004550, 4, false},  // "PE\0\1"
        {"signed_pe_pad0.exe", 0x118, 0xFFFFFFFF, 4, false},  // t beyond the file
        {"signed_pe_pad0.exe", 0x118, 600, 4, false},        // t at the end: the table is no block
        {"signed_pe_pad0.exe", 0x118, 0x231, 4, false},      // one byte into the table
        {"signed_pe_pad0.exe", 0x118, 47, 4, false},         // no room for a block before t
    };
    for (const Mutation& m : mutations) {
        SCOPED_TRACE(std::string(m.file) + " at " + std::to_string(m.at) + " = " + std::to_string(m.value));
        Bytes b = readFixture(m.file);
        for (size_t i = 0; i < m.width; ++i) b[m.at + i] = static_cast<uint8_t>(m.value >> (8 * i));
        CGenericFile memory;
        ASSERT_EQ(memory.InitFile(static_cast<const void*>(b.data()), static_cast<unsigned>(b.size()), false), 0u);
        uint32_t kind = 9;
        EXPECT_EQ(DSA_FileGetSig(nullptr, nullptr, &memory, 0x02 | KDR_DSA_FILE_OBJECT, &kind, nullptr), m.found);
        if (m.found) {
            EXPECT_EQ(kind, 1u);
        }
    }
}

Bytes withTrailer(const Bytes& b, size_t blockEnd, const Bytes& trailer) {
    Bytes out(b.begin(), b.begin() + static_cast<long>(blockEnd));
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

TEST(SignedFile, TextSignatureIgnoresLineBreaksAndHighBytesOnly) {
    const Bytes signedText = readFixture("signed_text_key2.txt");
    ASSERT_TRUE(verifyBlock(signedText, 0x02));
    Bytes b = signedText;
    for (size_t i = 0; i < kTextLength; ++i) {
        if (b[i] == '\r') {
            b[i] = '\n';
        } else if (b[i] == '\t') {
            b[i] = 0x0B;
        } else if (b[i] >= 0x80) {
            b[i] = 0xFF;
        }
    }
    b.insert(b.begin() + 10, {'\r', '\n', 0x01, 0x90});
    EXPECT_TRUE(verifyBlock(b, 0x02)) << "non-printable bytes changed";
    for (size_t i : {size_t(0), size_t(40), kTextLength - 1}) {
        b = signedText;
        if (b[i] < 0x20 || b[i] >= 0x80) continue;
        b[i] = b[i] == 'Z' ? 'Y' : 'Z';
        EXPECT_FALSE(verifyBlock(b, 0x02)) << "printable byte " << i;
    }
    // A space is printable too.
    b = signedText;
    b.insert(b.begin() + 5, ' ');
    EXPECT_FALSE(verifyBlock(b, 0x02));
}

TEST(SignedFile, EveryByteOfABlockCounts) {
    struct Fixture {
        const char* file;
        size_t start, length;
        uint32_t flags;
    } fixtures[] = {{"signed_text_key2.txt", kTextLength, 96, 0x02},
                    {"signed_binary_key3.bin", 3000, 48, 0x02},
                    {"signed_pe_pad0.exe", 0x200, 48, 0x02},
                    {"stamp_plain.txt", kTextLength, 48, 0x03},
                    {"signed_sha_key4.txt", kTextLength, 96, 0x31},
                    {"signed_sha_key3.txt", kTextLength, 96, 0x41},
                    {"signed_stacked.txt", kTextLength, 96, 0x21}};  // the earlier block
    for (const Fixture& f : fixtures) {
        const Bytes original = readFixture(f.file);
        ASSERT_TRUE(verifyBlock(original, f.flags)) << f.file;
        for (size_t i = f.start; i < f.start + f.length; ++i) {
            Bytes b = original;
            b[i] ^= 0x01;
            EXPECT_FALSE(verifyBlock(b, f.flags)) << f.file << " byte " << i;
        }
        // A printable byte of the signed range counts in every form.
        for (size_t i : {size_t(0), f.start / 2, f.start - 1}) {
            Bytes b = original;
            if (b[i] < 0x20 || b[i] >= 0x7F) continue;
            b[i] = b[i] == 'Z' ? 'Y' : 'Z';
            EXPECT_FALSE(verifyBlock(b, f.flags)) << f.file << " printable signed byte " << i;
        }
        // And the signed range of the binary forms, where every byte is digested.
        if (f.flags == 0x02 && f.length == 48) {
            for (size_t i : {size_t(0), f.start / 2, f.start - 1}) {
                Bytes b = original;
                b[i] ^= 0x80;
                EXPECT_FALSE(verifyBlock(b, f.flags)) << f.file << " signed byte " << i;
            }
        }
    }
}

TEST(SignedFile, TrailingRegionLimits) {
    const Bytes text = readFixture("signed_text_key2.txt");
    const size_t textEnd = kTextLength + 96;
    EXPECT_TRUE(verifyBlock(withTrailer(text, textEnd, {}), 0x02));
    EXPECT_TRUE(verifyBlock(withTrailer(text, textEnd, Bytes(63, ' ')), 0x02));
    EXPECT_FALSE(verifyBlock(withTrailer(text, textEnd, Bytes(64, ' ')), 0x02));
    EXPECT_TRUE(verifyBlock(withTrailer(text, textEnd, Bytes(63, 0x00)), 0x02));
    EXPECT_FALSE(verifyBlock(withTrailer(text, textEnd, {'\n', 'x', '\n'}), 0x02));
    EXPECT_FALSE(verifyBlock(withTrailer(text, textEnd, {0x21}), 0x02));

    const Bytes binary = readFixture("signed_binary_key3.bin");
    EXPECT_FALSE(verifyBlock(withTrailer(binary, binary.size(), {0}), 0x02));

    const Bytes stamp = readFixture("stamp_plain.txt");
    const size_t stampEnd = kTextLength + 48;
    EXPECT_TRUE(verifyBlock(withTrailer(stamp, stampEnd, Bytes(99, 'x')), 0x03));
    EXPECT_FALSE(verifyBlock(withTrailer(stamp, stampEnd, Bytes(100, 'x')), 0x03));
}

TEST(SignedFile, ShortFilesHaveNoBlock) {
    const Bytes binary = readFixture("signed_binary_key3.bin");
    Bytes tail47(binary.end() - 47, binary.end());
    Bytes tail48(binary.end() - 48, binary.end());
    uint32_t kind = 9;
    EXPECT_FALSE(verifyBlock(tail47, 0x02));
    // 48 bytes: the block is found, over an empty signed range that it does not sign.
    CGenericFile memory;
    ASSERT_EQ(memory.InitFile(static_cast<const void*>(tail48.data()), 48, false), 0u);
    EXPECT_TRUE(DSA_FileGetSig(nullptr, nullptr, &memory, 0x02 | KDR_DSA_FILE_OBJECT, &kind, nullptr));
    EXPECT_EQ(kind, 1u);
    EXPECT_FALSE(verifyBlock(tail48, 0x02));

    const Bytes text = readFixture("signed_text_key2.txt");
    Bytes block95(text.begin() + kTextLength + 1, text.begin() + kTextLength + 96);
    Bytes block96(text.begin() + kTextLength, text.begin() + kTextLength + 96);
    CGenericFile m95, m96;
    ASSERT_EQ(m95.InitFile(static_cast<const void*>(block95.data()), 95, false), 0u);
    ASSERT_EQ(m96.InitFile(static_cast<const void*>(block96.data()), 96, false), 0u);
    EXPECT_FALSE(DSA_FileGetSig(nullptr, nullptr, &m95, 0x02 | KDR_DSA_FILE_OBJECT, nullptr, nullptr));
    EXPECT_TRUE(DSA_FileGetSig(nullptr, nullptr, &m96, 0x02 | KDR_DSA_FILE_OBJECT, nullptr, nullptr));
}

// Every cut of a signed file is handled without reading outside it; only cuts that keep the block
// where a search finds it can still verify.
TEST(SignedFile, TruncationSweep) {
    const size_t none = ~size_t(0);
    struct Sweep {
        const char* file;
        uint32_t flags;
        size_t validFrom;  // cuts from here on still verify
        size_t alsoValid;  // and this one
    } sweeps[] = {{"signed_text_key2.txt", 0x01, kTextLength + 96, none},
                  // Cut right after the block, it ends the file; from the table's offset on, the
                  // certificate-table entry finds it again.
                  {"signed_pe_pad6.exe", 0x01, 0x200 + 48 + 6, 0x200 + 48},
                  {"stamp_plain.txt", 0x03, kTextLength + 48, none},
                  {"signed_stacked.txt", 0x21, kTextLength + 96 + 2 + 96, none}};
    for (const Sweep& w : sweeps) {
        const Bytes full = readFixture(w.file);
        for (size_t n = 0; n < full.size(); ++n) {
            Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
            EXPECT_EQ(verifyBlock(cut, w.flags), n >= w.validFrom || n == w.alsoValid) << w.file << " cut to " << n;
        }
    }
}

// Memory whose signed range holds an inaccessible page, with a block of each kind at its end: the
// verification meets the fault while it digests the range. It is a failed check with the file object's
// error at 30, not a fault of the process.
TEST(SignedFile, FaultWhileDigestingTheRangeIsAFailedCheck) {
    const uint32_t page = 4096, size = 4 * page;
    const kdrtest::GuardedPages memoryPages(size);
    uint8_t* const base = memoryPages.begin();
    ASSERT_NE(base, nullptr);
    const std::string hex80(80, 'A'), hex32(32, 'B');
    const struct {
        const char* what;
        std::string block;
        uint32_t flags;
        const char* prefix;
    } cases[] = {
        {"binary block", std::string(40, '\x11') + "KDRSignd", 0x01, nullptr},
        {"text block", "KDRSignA" + hex80 + "KDRSignA", 0x02, nullptr},
        {"text block, SHA-256", "KDRSignA" + hex80 + "KDRSignA", 0x31, nullptr},
        {"MD5 stamp", "KDR_MD5a" + hex32 + "KDR_MD5a", 0x03, nullptr},
        {"MD5 stamp with a comment prefix", "KDR_MD5a" + hex32 + "KDR_MD5a", 0x03, "//"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(memoryPages.setAccess(page, page, kdrtest::GuardedPages::readWrite));
        memset(base, 'x', size);
        memcpy(base + size - c.block.size(), c.block.data(), c.block.size());
        ASSERT_TRUE(memoryPages.setAccess(page, page, kdrtest::GuardedPages::noAccess));
        CGenericFile memory;
        ASSERT_EQ(memory.InitFile(static_cast<const void*>(base), size, false), 0u);
        uint32_t key = 99;
        EXPECT_FALSE(DSA_FileVerify(nullptr, &memory, c.flags | KDR_DSA_FILE_OBJECT, &key, c.prefix));
        EXPECT_EQ(key, 0u);  // no key was tried
        EXPECT_EQ(memory.error(), 30u);
        EXPECT_FALSE(DSA_BlockVerify(base, size, c.flags, nullptr, c.prefix));
    }
}

uint64_t sizeOnDisk(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return ~0ull;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A large signed file cut short by another process while it is being verified through its mapped
// view: every verification fails (the cut may come before the block search or during the digest),
// and none takes the process down.
TEST(SignedFile, FileCutShortWhileVerified) {
    if (!kdrtest::underWine()) GTEST_SKIP() << "cutting a mapped file short needs the host's truncate";
    const std::wstring path = kdrtest::scratchFolder(L"dsa-shrink") + L"\\big.bin";
    const uint64_t size = 64ull << 20;
    {
        std::ofstream out(fs::path(path), std::ios::binary);
        std::string chunk(1 << 20, 'z');
        for (uint64_t k = 0; k < size / chunk.size(); ++k) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        out.seekp(static_cast<std::streamoff>(size - 48));
        out.write(std::string(40, '\x22').data(), 40);
        out.write("KDRSignd", 8);
    }
    ASSERT_EQ(sizeOnDisk(path), size);
    CGenericFile file;
    ASSERT_EQ(file.InitFile(path), 0u);
    ASSERT_EQ(file.InitFile(-1, 0, true, 0, 0), 0u);
    ASSERT_TRUE(kdrtest::startTruncateOnHost(path, 4096));
    int checks = 0;
    for (; checks < 200 && sizeOnDisk(path) != 4096; ++checks)
        EXPECT_FALSE(DSA_FileVerify(nullptr, &file, 0x01 | KDR_DSA_FILE_OBJECT, nullptr, nullptr));
    ASSERT_EQ(sizeOnDisk(path), 4096u);
    // After the cut the object still describes the old size: its block search and digest fault.
    EXPECT_FALSE(DSA_FileVerify(nullptr, &file, 0x01 | KDR_DSA_FILE_OBJECT, nullptr, nullptr));
    EXPECT_EQ(file.error(), 30u);
}

// Checks share nothing but the process-wide constants and the tracker handle.
TEST(SignedFile, ChecksRunOnSeveralThreadsAtOnce) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            const Case& c = kCases[t % 2 == 0 ? 0 : 8];
            for (int i = 0; i < 15; ++i)
                if (DSA_FileVerify(fixture(c.file).c_str(), nullptr, c.flags | 0x10, nullptr, nullptr) != c.valid)
                    ++failures;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(DsaVerify, KeyIndexAndSignatureLength) {
    const uint8_t digest[16] = {1, 2, 3};
    uint8_t sig[41] = {1};
    sig[20] = 1;
    for (uint32_t key : {0u, 5u, 0xFFFFFFFFu}) EXPECT_FALSE(DSA_Verify(digest, 16, sig, 40, key)) << key;
    for (uint32_t length : {0u, 39u, 41u}) EXPECT_FALSE(DSA_Verify(digest, 16, sig, length, 2)) << length;
}

}  // namespace
