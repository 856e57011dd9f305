// Compressed streams over CGenericFile: the bytes written, reading gzip's own files, errors, seeking.
#include "codec/tests/test_util.h"
#include "kdrCmnBS.h"
#include "testing/product_prefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using codectest::fixture;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Lowercase digits, high nibble first, so the result compares directly with the expected strings
// in WritesExactBytes.
std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Text and noise, so that the data spans many buffers and compresses unevenly.
Bytes mixedData(size_t n) {
    Bytes b(n);
    uint32_t x = 12345;
    // The generator starts from a fixed seed, so equal lengths give equal data and a shorter
    // result is a prefix of a longer one. Bytes 0 to 4999 are noise, 5000 to 14999 repeat the
    // 11-character text, and noise starts again at 15000.
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245 + 12345;
        b[i] = (i / 5000) % 3 == 0 ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>("ggz stream "[i % 11]);
    }
    return b;
}

class GgzTest : public kdrtest::AttachedLibrary {
protected:
    std::wstring path(const wchar_t* name) const { return folder_ + L"\\" + name; }

    // Writes data through a writer stream into a new file and returns the file's bytes.
    Bytes write(const wchar_t* name, uint32_t flags, const char* header, const Bytes& data, size_t chunk = 50000) {
        {
            // The file lives only in this inner block, so it is gone before the bytes are read
            // back below. The arguments 1, 1, false are used here for files to be written, and 0,
            // 0, true for files that are only read.
            CGenericFile file(path(name), 1, 1, false);
            EXPECT_EQ(0u, file.error());
            // A value ggzopen would not store, so the check for 0 also shows that the result was
            // written.
            int32_t rc = 99;
            // The header argument picks the direction: a string, even an empty one, opens a
            // writer, while a null pointer opens a reader.
            GgzStream* s = ggzopen(&file, header, flags, &rc);
            EXPECT_EQ(0, rc);
            if (!s) return {};
            // The last chunk may be short: 300000 bytes in chunks of 7777 make 38 full writes and
            // one of 4474. Empty data makes no write at all.
            for (size_t at = 0; at < data.size(); at += chunk) {
                uint32_t n = static_cast<uint32_t>(std::min(chunk, data.size() - at));
                uint32_t used = 0;
                EXPECT_EQ(int32_t(n), ggzwrite(s, data.data() + at, n, &used));
                EXPECT_EQ(n, used);
            }
            // The stream has to be closed while the file still exists, and before the bytes are
            // compared: only the close tells the writer that no more data follows and the trailer
            // is due.
            EXPECT_EQ(0, ggzclose(s));
        }
        return kdrtest::readFileBytes(path(name));
    }

    const std::wstring folder_ = kdrtest::scratchFolder(L"ggz");
};

// The fields are read together. A complete compressed stream ends with last 0 and error
// GGZ_STREAM_END, passed-through data with last 0 and GGZ_OK, and damage with last -1 and the
// reason in error.
struct ReadResult {
    Bytes bytes;
    int32_t last = 0;  // the result that ended the reading
    int32_t error = 0;
    int32_t eof = 0;
};

ReadResult readAll(CGenericFile& file, uint32_t flags, uint32_t chunk = 65536) {
    ReadResult r;
    int32_t rc = 99;
    GgzStream* s = ggzopen(&file, nullptr, flags, &rc);
    EXPECT_EQ(0, rc);
    if (!s) return r;
    Bytes buffer(chunk);
    // The bound turns a reader that makes no progress towards an end into a test failure instead
    // of a hang: last then stays positive, which the callers' checks for 0 or -1 reject.
    for (int guard = 0; guard < 1000000; ++guard) {
        uint32_t got = 12345;
        r.last = ggzread(s, buffer.data(), chunk, &got);
        if (r.last <= 0) break;
        EXPECT_EQ(uint32_t(r.last), got);
        // A read may give less than a full chunk, so only the reported number of bytes is taken
        // from the buffer.
        r.bytes.insert(r.bytes.end(), buffer.begin(), buffer.begin() + r.last);
    }
    // Both values are fetched before ggzclose, after which the stream can no longer be asked. The
    // result of the close is left unchecked because damaged streams come through here too.
    r.error = ggzerr(s);
    r.eof = ggzeof(s);
    ggzclose(s);
    return r;
}

ReadResult readFileAll(const std::wstring& path, uint32_t flags, uint32_t chunk = 65536) {
    CGenericFile file(path, 0, 0, true);
    EXPECT_EQ(0u, file.error());
    return readAll(file, flags, chunk);
}

// Reads from a memory block instead of a disk file, which lets tests alter or cut single bytes
// without writing a file first. The vector outlives the file object built on it.
ReadResult readMemory(const Bytes& bytes, uint32_t flags, uint32_t chunk = 65536) {
    CGenericFile file(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return readAll(file, flags, chunk);
}

TEST_F(GgzTest, WritesExactBytes) {
    // Both fields are stored low byte first: the CRC 0x352441C2 appears as c2 41 24 35 and the
    // length 3 as 03 00 00 00.
    const std::string crcAndLength = "c241243503000000";  // CRC-32 of "abc", then 3
    // The zlib row carries two checksums: 024d0127 is zlib's own Adler-32, high byte first, and
    // the CRC and length trailer follows it. In the gzip rows the FLG byte is 08 with a name and
    // 00 when the name is empty.
    const struct {
        uint32_t flags;
        const char* name;
        std::string expected;
    } cases[] = {
        // magic, method, FLG, time 0, extra flags 0, system 11; the name and its 0; deflate data; trailer
        {GGZ_FORMAT_GZIP, "a.txt", "1f8b0808" "00000000" "00" "0b" "612e74787400" "4b4c4a0600" + crcAndLength},
        {GGZ_FORMAT_GZIP, "", "1f8b0800" "00000000" "00" "0b" "4b4c4a0600" + crcAndLength},
        {GGZ_FORMAT_ZLIB, "", "789c4b4c4a0600024d0127" + crcAndLength},
        {GGZ_FORMAT_RAW, "x", "4b4c4a0600" + crcAndLength},
        {GGZ_FORMAT_RAW_NOTAIL, "x", "4b4c4a0600" + crcAndLength},  // a writer always adds the trailer
        {GGZ_FORMAT_PASS, "x", "4b4c4a0600" + crcAndLength},        // and treats other formats as raw
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, hex(write(L"abc.gz", c.flags, c.name, bytesOf("abc")))) << c.flags << c.name;
    }
}

TEST_F(GgzTest, ReadsFilesMadeByGzip) {
    Bytes text = fixture(L"sample.txt");
    // Makes sure the sample is long enough that reading it in chunks of 16384 takes several calls.
    ASSERT_GT(text.size(), 60000u);
    const struct {
        const wchar_t* name;
        Bytes expected;
    } cases[] = {
        {L"sample-1.gz", text},       // gzip -1, no name
        {L"sample-9-name.gz", text},  // gzip -9 with name and time
        {L"multi.gz", text},          // three members, the middle one empty
        {L"fields.gz", fixture(L"fields.txt")},  // extra field, comment and header CRC
    };
    for (const auto& c : cases) {
        for (uint32_t chunk : {1u, 7u, 16384u, 200000u}) {
            if (chunk == 1 && c.expected.size() > 1000) continue;  // byte by byte only on the small one
            ReadResult r = readFileAll(kdrtest::sourcePath(std::wstring(L"codec\\tests\\data\\") + c.name), 0, chunk);
            EXPECT_EQ(c.expected, r.bytes) << c.name << " in chunks of " << chunk;
            EXPECT_EQ(0, r.last);
            EXPECT_EQ(GGZ_STREAM_END, r.error) << c.name;
            EXPECT_EQ(1, r.eof);
        }
    }
}

TEST_F(GgzTest, AlteredTrailerIsADataError) {
    ReadResult r = readFileAll(kdrtest::sourcePath(L"codec\\tests\\data\\badcrc.gz"), 0);
    // The checksum can only be compared once the data has been decoded, so the bytes come out
    // first and the failure shows as -1 on a following read.
    EXPECT_EQ(-1, r.last);
    EXPECT_EQ(GGZ_DATA_ERROR, r.error);
    // Everything before the trailer was delivered.
    EXPECT_EQ(fixture(L"sample.txt"), r.bytes);
}

// The trailer's length field counts the member's bytes modulo 2^32; a wrong one is damage like a wrong
// CRC, in the first member and in a later one.
TEST_F(GgzTest, AlteredLengthIsADataError) {
    const Bytes one = write(L"len1.gz", 0, "", bytesOf("first member")),
                two = write(L"len2.gz", 0, "", mixedData(70000));
    Bytes both = one;
    both.insert(both.end(), two.begin(), two.end());
    // The untouched pair must read cleanly first, otherwise the failures below could have a cause
    // other than the changed byte.
    ASSERT_EQ(GGZ_STREAM_END, readMemory(both, 0).error);
    // The length is the last four bytes of a member, low byte first. The first member holds 12
    // bytes, so its flips give 13 and 12 + 2^31. The second holds 70000, or 0x11170; clearing the
    // 01 in its third byte leaves 0x1170, which is 4464.
    struct Case {
        const char* what;
        size_t at;  // offset of the changed length byte
        uint8_t flip;
    } cases[] = {{"first member, low byte", one.size() - 4, 0x01},
                 {"first member, high byte", one.size() - 1, 0x80},
                 {"second member", both.size() - 2, 0x01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps the changes from adding up or cancelling out.
        Bytes bad = both;
        bad[c.at] ^= c.flip;
        ReadResult r = readMemory(bad, 0);
        EXPECT_EQ(-1, r.last);
        EXPECT_EQ(GGZ_DATA_ERROR, r.error);
    }
}

TEST_F(GgzTest, ErrorsStickUntilRewind) {
    Bytes bad = fixture(L"badcrc.gz");
    CGenericFile file(bad.data(), static_cast<unsigned int>(bad.size()));
    GgzStream* s = ggzopen(&file, nullptr, 0, nullptr);
    ASSERT_TRUE(s);
    Bytes buffer(200000);
    // The buffer is larger than the sample, so this one call runs into the bad trailer. It still
    // returns the full count of good bytes; the error is visible through ggzerr at once, and as -1
    // only from the next read.
    EXPECT_EQ(int32_t(fixture(L"sample.txt").size()), ggzread(s, buffer.data(), 200000, nullptr));
    EXPECT_EQ(GGZ_DATA_ERROR, ggzerr(s));
    EXPECT_EQ(-1, ggzread(s, buffer.data(), 10, nullptr));
    EXPECT_EQ(-1, ggzseek(s, 0, 0));
    EXPECT_EQ(-1, ggztell(s));
    EXPECT_EQ(10, ggzrewind(s));  // the deflate data starts after the 10-byte header
    EXPECT_EQ(GGZ_OK, ggzerr(s));
    // Reading the first bytes again shows that the rewind restored the decoder as well as clearing
    // the error.
    EXPECT_EQ(5, ggzread(s, buffer.data(), 5, nullptr));
    EXPECT_EQ(0, memcmp(buffer.data(), fixture(L"sample.txt").data(), 5));
    // The close succeeds because the rewind cleared the error and five bytes do not reach the bad
    // trailer again.
    EXPECT_EQ(0, ggzclose(s));
}

TEST_F(GgzTest, OtherFilesPassThrough) {
    // The third case has the first gzip magic byte but 8c where 8b belongs, so one matching byte
    // must not be enough. The last is a real zlib stream, which a reader opened with flags 0 does
    // not recognise and hands over unchanged.
    const Bytes cases[] = {fixture(L"sample.txt"), bytesOf("x"), bytesOf(std::string("\x1f\x8c rest", 7)),
                           write(L"zlib.z", GGZ_FORMAT_ZLIB, "", bytesOf("zlib data is not gzip"))};
    for (const Bytes& data : cases) {
        // The same name is used for all cases, and the one-byte case follows the long sample, so
        // opening for writing has to drop the earlier content.
        CGenericFile file(path(L"plain.bin"), 1, 1, false);
        unsigned int n = static_cast<unsigned int>(data.size());
        ASSERT_TRUE(file.writein(data.data(), n));
        file.CloseFile();
        ReadResult r = readFileAll(path(L"plain.bin"), 0, 4000);
        EXPECT_EQ(data, r.bytes);
        EXPECT_EQ(0, r.last);
        // Passed-through data has no trailer to reach, so its end leaves GGZ_OK and not
        // GGZ_STREAM_END.
        EXPECT_EQ(GGZ_OK, r.error);
        EXPECT_EQ(1, r.eof);
    }
}

// A file that fails under the stream (here: closed behind its back) is a file error, and it sticks.
TEST_F(GgzTest, FailingFileIsAFileError) {
    // A third of this data is noise that hardly compresses, so the packed file stays around 100000
    // bytes. The reader must still need the file after the first 1000 bytes, or closing it would
    // go unnoticed.
    Bytes data = mixedData(300000);
    write(L"fail.gz", 0, "", data);
    CGenericFile file(path(L"fail.gz"), 0, 0, true);
    GgzStream* s = ggzopen(&file, nullptr, 0, nullptr);
    ASSERT_TRUE(s);
    Bytes buffer(1000);
    EXPECT_EQ(1000, ggzread(s, buffer.data(), 1000, nullptr));
    file.CloseFile();
    int32_t n = 0;
    // Reads may go on succeeding for a while from input the stream already holds. A thousand reads
    // of 1000 bytes exceed the 300000 available, so the loop ends even if the failure does not
    // come, and the check for -1 then catches it.
    for (int guard = 0; guard < 1000 && (n = ggzread(s, buffer.data(), 1000, nullptr)) > 0; ++guard) {
    }
    EXPECT_EQ(-1, n);
    EXPECT_EQ(GGZ_ERRNO, ggzerr(s));
    EXPECT_EQ(-1, ggzread(s, buffer.data(), 1000, nullptr));
    EXPECT_EQ(GGZ_ERRNO, ggzclose(s));

    // A writer whose file takes no bytes accepts no data and says so at the end.
    CGenericFile readOnly(path(L"fail.gz"), 0, 0, true);
    // The name makes this a writer although the file was opened for reading. The header goes out
    // during ggzopen, so the error is set before any data is written, yet a stream is still
    // returned and must be closed.
    GgzStream* w = ggzopen(&readOnly, "name", 0, nullptr);
    ASSERT_TRUE(w);
    EXPECT_EQ(GGZ_ERRNO, ggzerr(w));
    EXPECT_EQ(0, ggzwrite(w, data.data(), 1000, nullptr));
    EXPECT_EQ(GGZ_ERRNO, ggzclose(w));
}

TEST_F(GgzTest, EmptyFileIsAnEmptyStream) {
    ASSERT_TRUE(kdrtest::writeFileBytes(path(L"empty.gz"), "", 0));
    ReadResult r = readFileAll(path(L"empty.gz"), 0);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(0, r.last);
    EXPECT_EQ(1, r.eof);
}

TEST_F(GgzTest, RoundTripsEveryFormat) {
    Bytes data = mixedData(300000);
    const uint32_t formats[] = {GGZ_FORMAT_GZIP, GGZ_FORMAT_ZLIB, GGZ_FORMAT_RAW, GGZ_FORMAT_RAW_NOTAIL,
                                GGZ_FORMAT_GZIP | GGZ_WINDOW16, GGZ_FORMAT_ZLIB | GGZ_WINDOW16,
                                GGZ_FORMAT_RAW | GGZ_WINDOW16};
    for (uint32_t flags : formats) {
        // Written in chunks of 7777 and read in chunks of 10000, so the borders of the two sides
        // do not line up. The reader gets the writer's flags, since with flags 0 zlib data would
        // merely pass through.
        Bytes packed = write(L"round.gz", flags, "round", data, 7777);
        ASSERT_FALSE(packed.empty());
        ReadResult r = readFileAll(path(L"round.gz"), flags, 10000);
        EXPECT_EQ(data, r.bytes) << std::hex << flags;
        EXPECT_EQ(0, r.last) << std::hex << flags;
        EXPECT_EQ(GGZ_STREAM_END, r.error) << std::hex << flags;
    }
    // The CRC after the zlib and raw data is checked as well.
    Bytes packed = write(L"raw.bin", GGZ_FORMAT_RAW, "", data);
    // The trailer is the last 8 bytes, CRC first, so size - 6 is the third byte of the CRC.
    packed[packed.size() - 6] ^= 0x40;
    ReadResult r = readMemory(packed, GGZ_FORMAT_RAW);
    EXPECT_EQ(GGZ_DATA_ERROR, r.error);
    // Without the trailer check the altered trailer is never read.
    r = readMemory(packed, GGZ_FORMAT_RAW_NOTAIL);
    EXPECT_EQ(data, r.bytes);
    EXPECT_EQ(GGZ_STREAM_END, r.error);
}

// Every cut of a small gzip file: the reader never ends cleanly on a cut file, never reads past the end
// and never delivers more than the data.
TEST_F(GgzTest, EveryTruncationIsNoticed) {
    Bytes whole = fixture(L"fields.gz");
    Bytes data = fixture(L"fields.txt");
    // Starting at 2 keeps both magic bytes in the cut, so the input is taken as gzip and not
    // passed through as plain data.
    for (size_t n = 2; n < whole.size(); ++n) {
        Bytes cut(whole.begin(), whole.begin() + n);
        ReadResult r = readMemory(cut, 0, 100);
        EXPECT_NE(GGZ_STREAM_END, r.error) << n;
        // Equality is allowed because a cut inside the 8-byte trailer comes after all the data has
        // been decoded.
        EXPECT_LE(r.bytes.size(), data.size()) << n;
        EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), data.begin())) << n;
        EXPECT_EQ(1, r.eof) << n;
    }
}

TEST_F(GgzTest, TrailingGarbageAfterAMemberIsAnError) {
    Bytes whole = fixture(L"fields.gz");
    // After a trailer the reader looks for a further member, as multi.gz needs. A zero byte cannot
    // begin one, so it is reported, but only after the good data has been delivered.
    whole.push_back(0);
    ReadResult r = readMemory(whole, 0);
    EXPECT_EQ(fixture(L"fields.txt"), r.bytes);
    EXPECT_EQ(-1, r.last);
    EXPECT_EQ(GGZ_DATA_ERROR, r.error);
}

// A header that names another method or sets a reserved flag is a data error from the open on.
TEST_F(GgzTest, HeadersOfOtherMethodsAreDataErrors) {
    // The cases are method 7, the reserved flags 0x20 and 0x80, and a header cut after the magic.
    // The first three carry the valid deflate data of "abc", so it is the header that gets them
    // refused.
    const Bytes cases[] = {
        {0x1f, 0x8b, 0x07, 0x00, 0, 0, 0, 0, 0, 0x0b, 0x4b, 0x4c, 0x4a, 0x06, 0x00},
        {0x1f, 0x8b, 0x08, 0x20, 0, 0, 0, 0, 0, 0x0b, 0x4b, 0x4c, 0x4a, 0x06, 0x00},
        {0x1f, 0x8b, 0x08, 0x80, 0, 0, 0, 0, 0, 0x0b, 0x4b, 0x4c, 0x4a, 0x06, 0x00},
        {0x1f, 0x8b},
    };
    for (const Bytes& bytes : cases) {
        // readAll also expects ggzopen to report 0 here: the open itself succeeds, and the bad
        // header shows only in ggzerr and in the first read.
        ReadResult r = readMemory(bytes, 0);
        EXPECT_EQ(-1, r.last) << hex(bytes);
        EXPECT_EQ(GGZ_DATA_ERROR, r.error) << hex(bytes);
        EXPECT_TRUE(r.bytes.empty()) << hex(bytes);
    }
}

// A stream that starts inside a file (after 4 other bytes): positions count from the stream's start,
// for a seek as for a rewind, whether the data is compressed or passed through.
TEST_F(GgzTest, ReaderOpenedInsideAFile) {
    Bytes data = bytesOf("0123456789abcdefghij");
    Bytes packed = write(L"inside.gz", 0, "", data);
    for (bool compressed : {true, false}) {
        Bytes file = bytesOf("skip");
        const Bytes& body = compressed ? packed : data;
        file.insert(file.end(), body.begin(), body.end());
        CGenericFile in(file.data(), static_cast<unsigned int>(file.size()));
        // The stream takes the file's current position as its start, so this seek must come before
        // ggzopen.
        ASSERT_TRUE(in.seek(4));
        GgzStream* s = ggzopen(&in, nullptr, 0, nullptr);
        ASSERT_TRUE(s);
        // Reads below fill two characters; the third stays 0 and ends the string for the
        // comparisons.
        char b[3] = {};
        EXPECT_EQ(2, ggzread(s, b, 2, nullptr));
        EXPECT_STREQ("01", b) << compressed;
        EXPECT_EQ(12, ggzseek(s, 12, 0)) << compressed;
        EXPECT_EQ(2, ggzread(s, b, 2, nullptr));
        EXPECT_STREQ("cd", b) << compressed;
        // In the passed-through case stream position 3 is file offset 7. Counting from the start
        // of the file instead would read "p0".
        EXPECT_EQ(3, ggzseek(s, 3, 0)) << compressed;
        EXPECT_EQ(2, ggzread(s, b, 2, nullptr));
        EXPECT_STREQ("34", b) << compressed;
        // A rewind returns the file offset where the data begins, not stream position 0: 4 skipped
        // bytes, plus the 10-byte header when compressed.
        EXPECT_EQ(compressed ? 14 : 4, ggzrewind(s));
        EXPECT_EQ(2, ggzread(s, b, 2, nullptr));
        EXPECT_STREQ("01", b) << compressed;
        EXPECT_EQ(0, ggzclose(s));
    }
}

TEST_F(GgzTest, ReaderSeeksBothWays) {
    Bytes data = mixedData(100000);
    Bytes packed = write(L"seek.gz", 0, "seek", data);
    for (bool compressed : {true, false}) {
        const Bytes& source = compressed ? packed : data;
        CGenericFile file(source.data(), static_cast<unsigned int>(source.size()));
        GgzStream* s = ggzopen(&file, nullptr, 0, nullptr);
        ASSERT_TRUE(s);
        uint8_t b[16];
        const struct {
            int32_t offset, origin, position;
        } steps[] = {{70000, 0, 70000}, {-50000, 1, 20016}, {99990, 0, 99990}, {5, 0, 5}, {0, 1, 21}};
        // Each read moves the position for the next relative seek: 70000 + 16 - 50000 = 20016, and
        // after the seek to 5 the read ends at 21. At 99990 only 10 bytes are left, so the read is
        // short.
        for (const auto& step : steps) {
            EXPECT_EQ(step.position, ggzseek(s, step.offset, step.origin)) << step.offset << " " << compressed;
            int32_t want = std::min(16, 100000 - step.position);
            ASSERT_EQ(want, ggzread(s, b, 16, nullptr));
            EXPECT_EQ(0, memcmp(b, data.data() + step.position, want));
        }
        EXPECT_EQ(-1, ggzseek(s, 0, 2));
        // The last read ended at 37, so this would land at -63, before the start.
        EXPECT_EQ(-1, ggzseek(s, -100, 1));
        if (compressed) {
            EXPECT_EQ(-1, ggzseek(s, 100001, 0));  // beyond the end
        }
        EXPECT_EQ(0, ggzclose(s));
    }
}

TEST_F(GgzTest, WriterSeeksOnlyForward) {
    Bytes packed;
    {
        CGenericFile file(path(L"gap.gz"), 1, 1, false);
        GgzStream* s = ggzopen(&file, "gap", 0, nullptr);
        ASSERT_TRUE(s);
        EXPECT_EQ(3, ggzwrite(s, "abc", 3, nullptr));
        // Relative to the 3 bytes already written. A writer's forward seek fills the gap with zero
        // bytes, which the comparison at the end relies on.
        EXPECT_EQ(40003, ggzseek(s, 40000, 1));
        EXPECT_EQ(50000, ggzseek(s, 50000, 0));
        EXPECT_EQ(-1, ggzseek(s, 10, 0));
        EXPECT_EQ(-1, ggzseek(s, -1, 1));
        EXPECT_EQ(-1, ggzseek(s, 0, 2));
        // The three refused seeks neither moved the position nor put the stream into an error
        // state: the next write still succeeds.
        EXPECT_EQ(50000, ggztell(s));
        EXPECT_EQ(1, ggzwrite(s, "z", 1, nullptr));
        EXPECT_EQ(0, ggzclose(s));
    }
    Bytes expected = bytesOf("abc");
    // The result is "abc", 49997 zeros and the 'z' at offset 50000, 50001 bytes in all.
    expected.resize(50000, 0);
    expected.push_back('z');
    EXPECT_EQ(expected, readFileAll(path(L"gap.gz"), 0).bytes);
}

TEST_F(GgzTest, WrongModeAndMissingArguments) {
    CGenericFile file(path(L"mode.gz"), 1, 1, false);
    GgzStream* w = ggzopen(&file, "", 0, nullptr);
    ASSERT_TRUE(w);
    char b[4];
    EXPECT_EQ(GGZ_STREAM_ERROR, ggzread(w, b, 4, nullptr));
    EXPECT_EQ(-1, ggzrewind(w));
    EXPECT_EQ(0, ggzeof(w));
    // Calls meant for the other direction are refused without harming the stream, so it still
    // closes with 0.
    EXPECT_EQ(0, ggzclose(w));

    Bytes packed = fixture(L"fields.gz");
    CGenericFile in(packed.data(), static_cast<unsigned int>(packed.size()));
    GgzStream* r = ggzopen(&in, nullptr, 0, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(GGZ_STREAM_ERROR, ggzwrite(r, "x", 1, nullptr));
    EXPECT_EQ(GGZ_STREAM_ERROR, ggzsetparams(r, 1, 0));
    EXPECT_EQ(GGZ_STREAM_ERROR, ggzflush(r, Z_SYNC_FLUSH));
    EXPECT_EQ(0, ggzclose(r));

    int32_t rc = 0;
    EXPECT_EQ(nullptr, ggzopen(nullptr, nullptr, 0, &rc));
    EXPECT_EQ(GGZ_NO_FILE, rc);
    EXPECT_EQ(GGZ_STREAM_ERROR, ggzclose(nullptr));
    EXPECT_EQ(GGZ_STREAM_ERROR, ggzerr(nullptr));
    EXPECT_EQ(GGZ_STREAM_ERROR, ggzappend(nullptr, &in));
}

// Flushing and a change of level mid-stream still give one valid stream of the same data.
TEST_F(GgzTest, FlushAndParamsKeepTheStreamValid) {
    Bytes data = mixedData(120000);
    {
        CGenericFile file(path(L"params.gz"), 1, 1, false);
        GgzStream* s = ggzopen(&file, "params", 0, nullptr);
        ASSERT_TRUE(s);
        EXPECT_EQ(40000, ggzwrite(s, data.data(), 40000, nullptr));
        EXPECT_EQ(0, ggzflush(s, Z_SYNC_FLUSH));
        EXPECT_EQ(0, ggzsetparams(s, 1, Z_DEFAULT_STRATEGY));
        EXPECT_EQ(40000, ggzwrite(s, data.data() + 40000, 40000, nullptr));
        // Unlike the first change of level, this one has no flush before it, so ggzsetparams
        // itself has to cope with data written but not yet flushed.
        EXPECT_EQ(0, ggzsetparams(s, 9, Z_FILTERED));
        EXPECT_EQ(40000, ggzwrite(s, data.data() + 80000, 40000, nullptr));
        EXPECT_EQ(0, ggzclose(s));
    }
    ReadResult r = readFileAll(path(L"params.gz"), 0);
    EXPECT_EQ(data, r.bytes);
    EXPECT_EQ(GGZ_STREAM_END, r.error);
}

// A stream split over two files (volumes): the writer continues in the second, the reader follows.
TEST_F(GgzTest, AppendContinuesOnTheNextVolume) {
    Bytes data = mixedData(200000);
    {
        // Both files are declared before the stream is opened and outlive its close, since the
        // stream goes on using them through their pointers.
        CGenericFile first(path(L"vol1"), 1, 1, false), second(path(L"vol2"), 1, 1, false);
        GgzStream* s = ggzopen(&first, "volumes", 0, nullptr);
        ASSERT_TRUE(s);
        EXPECT_EQ(100000, ggzwrite(s, data.data(), 100000, nullptr));
        // The compressed stream is not finished here: the first volume simply stops in the middle,
        // and the rest, with the trailer, goes to the second.
        EXPECT_EQ(0, ggzappend(s, &second));
        EXPECT_EQ(100000, ggzwrite(s, data.data() + 100000, 100000, nullptr));
        EXPECT_EQ(0, ggzclose(s));
    }
    CGenericFile first(path(L"vol1"), 0, 0, true), second(path(L"vol2"), 0, 0, true);
    GgzStream* s = ggzopen(&first, nullptr, 0, nullptr);
    ASSERT_TRUE(s);
    Bytes got, buffer(30000);
    bool switched = false;
    for (int guard = 0; guard < 1000; ++guard) {
        int32_t n = ggzread(s, buffer.data(), 30000, nullptr);
        if (n > 0) got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        // End of file on the first volume is not the end of the stream, so the second is attached
        // and reading goes on. The flag allows this once; the next read of 0 bytes is the real
        // end.
        if (n == 0 && ggzeof(s) && !switched) {
            EXPECT_EQ(0, ggzappend(s, &second));
            switched = true;
            continue;
        }
        if (n <= 0) break;
    }
    EXPECT_TRUE(switched);
    EXPECT_EQ(data, got);
    EXPECT_EQ(GGZ_STREAM_END, ggzerr(s));
    EXPECT_EQ(0, ggzclose(s));
}

TEST_F(GgzTest, CountersAndCrc) {
    Bytes packed = write(L"count.gz", 0, "", bytesOf("abc"));
    CGenericFile file(packed.data(), static_cast<unsigned int>(packed.size()));
    GgzStream* s = ggzopen(&file, nullptr, 0, nullptr);
    ASSERT_TRUE(s);
    // The header is consumed by ggzopen, so the input count is already past it before the first
    // read.
    EXPECT_EQ(10, ggztellin(s));  // after the header
    char buffer[8];
    // Asking for more than the 3 bytes present makes this call reach the end and take in the
    // trailer, so the input count below covers the whole file: 10 header, 5 deflate and 8 trailer
    // bytes.
    EXPECT_EQ(3, ggzread(s, buffer, 8, nullptr));
    EXPECT_EQ(3, ggztell(s));
    EXPECT_EQ(int32_t(packed.size()), ggztellin(s));
    EXPECT_EQ(0x352441C2u, ggzcrc(s));
    EXPECT_EQ(0, ggzclose(s));
}

}  // namespace
