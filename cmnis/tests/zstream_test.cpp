// The zlib entries through the DLL: the product's call shapes (no version text, window bits of +-16),
// round trips in every framing, a stream made by gzip, and inflatePatch.
#include "kdrCmnIS.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

// In a 32-bit build z_stream is 14 four-byte fields, 56 bytes. zlib's init calls compare this
// argument with their own size and return Z_VERSION_ERROR when the two differ.
constexpr int kStreamSize = 56;

// Words in a pseudo-random order: compressible, but not a repeat of one short pattern.
std::vector<uint8_t> sampleText(size_t n) {
    static const char* const words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog\n"};
    std::vector<uint8_t> v;
    uint32_t x = 12345;
    while (v.size() < n) {
        // The seed is fixed and the unsigned product wraps, so each run gets the same text.
        x = x * 1103515245u + 12345u;
        // The index comes from the upper half of x because the low three bits of such a generator
        // repeat every 8 steps, which would give the short pattern this text must avoid.
        const char* w = words[(x >> 16) % 8];
        v.insert(v.end(), w, w + strlen(w));
    }
    // The last word may run past n, so the text is cut to exactly n bytes.
    v.resize(n);
    return v;
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& in, int windowBits) {
    // The zeroed stream has null allocator pointers, which makes zlib use its own allocator.
    z_stream s{};
    EXPECT_EQ(Z_OK, kdr_z::deflateInit2_(&s, -1, 8, windowBits, 8, 0, nullptr, kStreamSize));
    // The extra 1024 bytes leave room for framing, so that one Z_FINISH call can reach
    // Z_STREAM_END. With too little room deflate would return Z_OK and expect another call.
    std::vector<uint8_t> out(in.size() + 1024);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, kdr_z::deflate(&s, Z_FINISH));
    out.resize(s.total_out);
    EXPECT_EQ(Z_OK, kdr_z::deflateEnd(&s));
    return out;
}

// Inflates through a small output buffer, so the engine is resumed many times.
int decompress(const std::vector<uint8_t>& in, int windowBits, std::vector<uint8_t>& out) {
    // The result is the code that stopped the loop: Z_STREAM_END for a complete stream, otherwise
    // an error. Bytes decoded before an error stay in out.
    z_stream s{};
    int rc = kdr_z::inflateInit2_(&s, windowBits, nullptr, kStreamSize);
    if (rc != Z_OK) return rc;
    out.clear();
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    uint8_t buf[777];
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        // A cut stream cannot loop forever: once the input is used up, a call that makes no
        // progress returns Z_BUF_ERROR, which is not Z_OK. For 200000 bytes of text, 777 at a
        // time, at least 258 calls are needed.
        rc = kdr_z::inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    } while (rc == Z_OK);
    kdr_z::inflateEnd(&s);
    return rc;
}

TEST(ZStream, RoundTripsWithNullVersionInEveryFraming) {
    const auto text = sampleText(200000);
    // Positive bits up to 15 mean zlib framing, negative bits raw deflate, 16 more gzip (31), and
    // 32 more lets the reader detect zlib or gzip by the header (47). The pair 16 -> 15 shows that
    // 16 is taken as 15 and not as gzip, and 9 -> 15 that a reader may have a larger window than
    // the writer.
    struct Case { int writeBits, readBits; };
    const Case cases[] = {{15, 15}, {-15, -15}, {16, 16}, {-16, -16}, {16, 15}, {-15, -16}, {31, 31},
                          {15, 47}, {31, 47}, {9, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.writeBits << " -> " << c.readBits);
        auto packed = compress(text, c.writeBits);
        EXPECT_LT(packed.size(), text.size() / 2);
        std::vector<uint8_t> back;
        EXPECT_EQ(Z_STREAM_END, decompress(packed, c.readBits, back));
        EXPECT_EQ(text, back);
    }
}

TEST(ZStream, RefusesWhatZlibRefuses) {
    z_stream s{};
    // 17 is not remapped by the wrapper, and zlib reads it as gzip with a window of 1 bit, below
    // its minimum of 8.
    EXPECT_EQ(Z_STREAM_ERROR, kdr_z::deflateInit2_(&s, -1, 8, 17, 8, 0, nullptr, kStreamSize));
    EXPECT_EQ(Z_STREAM_ERROR, kdr_z::deflateInit2_(&s, -1, 8, -7, 8, 0, nullptr, kStreamSize));
    EXPECT_EQ(Z_STREAM_ERROR, kdr_z::inflateInit2_(&s, -17, nullptr, kStreamSize));
    EXPECT_EQ(Z_VERSION_ERROR, kdr_z::inflateInit2_(&s, 15, nullptr, kStreamSize + 4));
    // A null version is replaced by the library's own, but a given text reaches zlib, which
    // compares its first character with that of its own version.
    EXPECT_EQ(Z_VERSION_ERROR, kdr_z::deflateInit2_(&s, -1, 8, 15, 8, 0, "0.9", kStreamSize));

    // Damaged streams never end well: a changed check value or header is a data error, a cut stream
    // stops without its end.
    const auto text = sampleText(1000);
    const auto zlibStream = compress(text, 15), rawStream = compress(text, -15), gzipStream = compress(text, 31);
    auto cut = [](std::vector<uint8_t> v, size_t n) { v.resize(v.size() - n); return v; };
    auto flip = [](std::vector<uint8_t> v, size_t at) { v[at] ^= 1; return v; };
    // A zlib stream ends in a 4-byte Adler-32. A gzip stream ends in 8 bytes, CRC-32 and then
    // length, so size - 8 hits the CRC and size - 1 the length. In the raw byte 0x07 the lowest
    // bit marks the last block and the next two bits, both set, give type 3, which deflate
    // reserves.
    struct Bad {
        const char* what;
        std::vector<uint8_t> stream;
        int windowBits, result;
    } bad[] = {
        {"zlib, Adler-32 changed", flip(zlibStream, zlibStream.size() - 1), 15, Z_DATA_ERROR},
        {"raw read as zlib", rawStream, 15, Z_DATA_ERROR},
        {"gzip, CRC-32 changed", flip(gzipStream, gzipStream.size() - 8), 31, Z_DATA_ERROR},
        {"gzip, length changed", flip(gzipStream, gzipStream.size() - 1), 31, Z_DATA_ERROR},
        {"zlib without its Adler-32", cut(zlibStream, 4), 15, Z_BUF_ERROR},
        {"raw cut short", cut(rawStream, rawStream.size() / 2), -15, Z_BUF_ERROR},
        {"raw with a reserved block type", {0x07, 0x00}, -15, Z_DATA_ERROR},
        {"empty", {}, 15, Z_BUF_ERROR},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        std::vector<uint8_t> back;
        EXPECT_EQ(b.result, decompress(b.stream, b.windowBits, back));
    }
}

TEST(ZStream, ReadsWhatGzipWrote) {
    // sample.txt.gz was written by gzip -9 from sample.txt (see make_fixtures.sh).
    const auto plain = istest::readFixture(L"cmnis/tests/data/sample.txt");
    const auto gz = istest::readFixture(L"cmnis/tests/data/sample.txt.gz");
    ASSERT_FALSE(plain.empty());
    ASSERT_GT(gz.size(), 18u);
    std::vector<uint8_t> back;
    EXPECT_EQ(Z_STREAM_END, decompress(gz, 31, back));
    EXPECT_EQ(plain, back);

    // The same deflate data raw, as the product's gzip layer reads it: header and trailer its own.
    std::vector<uint8_t> raw(gz.begin() + 10 + sizeof("sample.txt"), gz.end() - 8);
    // The slice starts at byte 21, after the 10 fixed header bytes and the stored file name with
    // its ending zero (11 bytes by sizeof), and stops before the 8-byte trailer.
    EXPECT_EQ(Z_STREAM_END, decompress(raw, -16, back));
    EXPECT_EQ(plain, back);
}

TEST(ZStream, ParamsAndResetKeepTheStreamUsable) {
    const auto text = sampleText(50000);
    z_stream s{};
    ASSERT_EQ(Z_OK, kdr_z::deflateInit2_(&s, -1, 8, -15, 8, 0, nullptr, kStreamSize));
    std::vector<uint8_t> out(text.size() + 1024);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    s.next_in = const_cast<Bytef*>(text.data());
    s.avail_in = 25000;
    ASSERT_EQ(Z_OK, kdr_z::deflate(&s, Z_NO_FLUSH));
    ASSERT_EQ(Z_OK, kdr_z::deflateParams(&s, 1, Z_FILTERED));
    // deflate has moved next_in forward through the first half, so raising avail_in is enough to
    // offer the second.
    s.avail_in += 25000;
    ASSERT_EQ(Z_STREAM_END, kdr_z::deflate(&s, Z_FINISH));
    out.resize(s.total_out);
    ASSERT_EQ(Z_OK, kdr_z::deflateEnd(&s));

    z_stream r{};
    ASSERT_EQ(Z_OK, kdr_z::inflateInit2_(&r, -15, nullptr, kStreamSize));
    std::vector<uint8_t> back(text.size());
    for (int pass = 0; pass < 2; ++pass) {
        if (pass) {
            // The reset returns the decoder to the start of a stream but keeps its window bits, so
            // the second pass needs no new init.
            ASSERT_EQ(Z_OK, kdr_z::inflateReset(&r));
        }
        r.next_in = out.data();
        r.avail_in = static_cast<uInt>(out.size());
        r.next_out = back.data();
        r.avail_out = static_cast<uInt>(back.size());
        ASSERT_EQ(Z_STREAM_END, kdr_z::inflate(&r, Z_NO_FLUSH));
        EXPECT_EQ(text, back);
    }
    EXPECT_EQ(Z_OK, kdr_z::inflateEnd(&r));
}

TEST(ZStream, InflatePatchAcceptsAnInflateStreamOnly) {
    z_stream s{};
    EXPECT_EQ(Z_STREAM_ERROR, inflatePatch(nullptr, 0));
    EXPECT_EQ(Z_STREAM_ERROR, inflatePatch(&s, 0));
    ASSERT_EQ(Z_OK, kdr_z::inflateInit2_(&s, -15, nullptr, kStreamSize));
    // inflatePatch does not use the value, so the result depends on the stream alone.
    for (int v : {0, 1, 0x42, 0xFF}) EXPECT_EQ(Z_OK, inflatePatch(&s, v));
    // Still inflates what it should after the call.
    const auto text = sampleText(3000);
    auto packed = compress(text, -15);
    std::vector<uint8_t> back(text.size());
    s.next_in = packed.data();
    s.avail_in = static_cast<uInt>(packed.size());
    s.next_out = back.data();
    s.avail_out = static_cast<uInt>(back.size());
    EXPECT_EQ(Z_STREAM_END, kdr_z::inflate(&s, Z_NO_FLUSH));
    EXPECT_EQ(text, back);
    kdr_z::inflateEnd(&s);
    // inflateEnd clears the state pointer, so the stream is refused just like the zeroed one
    // above.
    EXPECT_EQ(Z_STREAM_ERROR, inflatePatch(&s, 0)) << "after the end";

    z_stream d{};
    ASSERT_EQ(Z_OK, kdr_z::deflateInit2_(&d, -1, 8, 15, 8, 0, nullptr, kStreamSize));
    EXPECT_EQ(Z_STREAM_ERROR, inflatePatch(&d, 0));
    kdr_z::deflateEnd(&d);
}

}  // namespace
