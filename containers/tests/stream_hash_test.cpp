// The StreamHash exports: the same digest as the whole-file container digest for PE images and
// cabinets, the plain SHA-1 for other data, whatever the sizes of the pieces; the bound on what is
// buffered; two threads on two handles.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <thread>

#include "containers/stream_hash.h"
#include "containers/tests/fixtures.h"
#include "kdrbs/streamhash.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Feeds the bytes in pieces drawn by the seed (1 byte up to 1 MiB, spread over the scales), or in
// pieces of `fixed` bytes; "" when no digest comes out.
std::string streamDigest(const Bytes& bytes, uint32_t seed, uint32_t fixed = 0) {
    StreamHashState* h = StreamHashInit();
    EXPECT_TRUE(h);
    std::mt19937 random(seed);
    for (size_t at = 0; at < bytes.size();) {
        uint32_t n = fixed;
        if (!n) n = 1u + (random() & ((1u << (random() % 21)) - 1));  // 1 .. 1 MiB
        n = static_cast<uint32_t>(std::min<size_t>(n, bytes.size() - at));
        EXPECT_EQ(StreamHashAdd(h, bytes.data() + at, n), 1);
        at += n;
    }
    uint8_t* digest = nullptr;
    uint32_t length = 0;
    std::string result;
    if (StreamHashGet(h, &digest, &length)) {
        EXPECT_EQ(length, KDR_STREAMHASH_DIGEST_LENGTH);
        result = ctest::hex(digest, length);
    }
    StreamHashClose(h, digest);
    return result;
}

TEST(StreamHash, PiecesOfAnySizeGiveTheContainerDigest) {
    struct Case {
        const char* file;
        bool container;  // PE image or cabinet: the container digest; otherwise the plain SHA-1
    } cases[] = {
        {"pe32.exe", true},          {"pe32_odd.exe", true},          {"pe32_sha1.exe", true},
        {"pe64_odd7.exe", true},     {"pe64_sha256.exe", true},       {"cab_plain.cab", true},
        {"cab_zip_sha1.cab", true},  {"cab_plain_sha256.cab", true},  {"db_sha1.msi", false},
        {"cfb_nested.cfb", false},   {"expected.txt", false},         {"real_shimx64.efi", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!ctest::fixtureExists(c.file)) continue;  // the real image needs a Debian mirror
        const Bytes bytes = ctest::readFixture(c.file);
        const std::string want = c.container ? ctest::containerDigestOfBytes(bytes, "sha1")
                                             : ctest::sha1Hex(bytes.data(), bytes.size());
        ASSERT_EQ(want.size(), 40u);
        EXPECT_EQ(streamDigest(bytes, 0, static_cast<uint32_t>(bytes.size())), want) << "one piece";
        for (uint32_t seed = 1; seed <= 6; ++seed) EXPECT_EQ(streamDigest(bytes, seed), want) << "seed " << seed;
        if (bytes.size() < 200000) {
            EXPECT_EQ(streamDigest(bytes, 0, 1), want) << "byte by byte";
        }
        EXPECT_EQ(streamDigest(bytes, 0, 65536), want) << "64 KiB pieces";
    }
}

// The two forms of the cabinet digest agree on every reserve layout both accept, and data that the
// stream form refuses is plain data to it.
TEST(StreamHash, CabinetReserveLayoutsAgreeWithTheWholeFile) {
    const Bytes blob(64, 0x30);
    struct Case {
        bool reserve;
        uint16_t r, l, k;
    } cases[] = {{false, 0, 0, 0}, {true, 0, 0, 0},   {true, 3, 0, 0},  {true, 4, 0, 0},
                 {true, 20, 0, 16}, {true, 24, 4, 16}, {true, 20, 16, 0}, {true, 200, 100, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reserve << " r " << c.r << " l " << c.l);
        const Bytes cab = ctest::cabinet(c.reserve, c.r, c.l, c.k, blob);
        const std::string whole = ctest::containerDigestOfBytes(cab, "sha1");
        ASSERT_EQ(whole.size(), 40u);
        EXPECT_EQ(streamDigest(cab, 5), whole);
        EXPECT_EQ(streamDigest(cab, 0, 1), whole);
    }
    // Reserve data that runs past the reserve: the whole-file form reads it, the stream form takes
    // the data as plain bytes.
    const Bytes past = ctest::cabinet(true, 20, 18, 0, blob);
    EXPECT_EQ(ctest::containerDigestOfBytes(past, "sha1").size(), 40u);
    EXPECT_EQ(streamDigest(past, 5), ctest::sha1Hex(past.data(), past.size()));
}

TEST(StreamHash, ShortAndOddStreams) {
    const Bytes none;
    EXPECT_EQ(streamDigest(none, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    const Bytes seven = {'M', 'Z', 1, 2, 3, 4, 5};
    EXPECT_EQ(streamDigest(seven, 0, 1), ctest::sha1Hex(seven.data(), seven.size()));
    // A cabinet or an image whose stream ends before its header is complete has no digest.
    Bytes cab = ctest::readFixture("cab_plain.cab");
    EXPECT_EQ(streamDigest(Bytes(cab.begin(), cab.begin() + 30), 0, 7), "");
    Bytes pe = ctest::readFixture("pe32.exe");
    uint32_t e;
    memcpy(&e, &pe[0x3C], 4);
    EXPECT_EQ(streamDigest(Bytes(pe.begin(), pe.begin() + e + 260), 0, 100), "");
    // Data that looked like an image or a cabinet but is not one is hashed as plain data.
    Bytes badMagic = pe;
    badMagic[e + 24] = 0x0C;
    EXPECT_EQ(streamDigest(badMagic, 3), ctest::sha1Hex(badMagic.data(), badMagic.size()));
    Bytes oldLinker = pe;
    oldLinker[e + 26] = 2;
    oldLinker[e + 27] = 4;
    EXPECT_EQ(streamDigest(oldLinker, 3), ctest::sha1Hex(oldLinker.data(), oldLinker.size()));
    Bytes badCab = cab;
    memset(&badCab[8], 0, 4);  // a cabinet size below 36
    EXPECT_EQ(streamDigest(badCab, 3), ctest::sha1Hex(badCab.data(), badCab.size()));
    // An image whose table is followed by more bytes: the stream form hashes them (it cannot know
    // the end), where the whole-file digest refuses the image.
    EXPECT_EQ(streamDigest(ctest::readFixture("pe32_trailing.exe"), 2).size(), 40u);
}

// An "MZ" stream that never shows a PE header is hashed as plain data, and the handle keeps at most
// KDR_STREAMHASH_MAX_UNDECIDED bytes of it, whatever the pieces.
TEST(StreamHash, MzWithoutPeHeaderIsBoundedPlainData) {
    Bytes mz(1 << 20, 0x41);
    mz[0] = 'M';
    mz[1] = 'Z';
    const uint32_t farAway = 0x00F00000;
    memcpy(&mz[0x3C], &farAway, 4);
    const std::string plain = ctest::sha1Hex(mz.data(), mz.size());
    for (uint32_t piece : {1000u, 4096u, 200000u}) {
        SCOPED_TRACE(piece);
        StreamHashState* h = StreamHashInit();
        uint32_t most = 0;
        for (size_t at = 0; at < mz.size(); at += piece) {
            ASSERT_EQ(StreamHashAdd(h, mz.data() + at, static_cast<uint32_t>(std::min<size_t>(piece, mz.size() - at))), 1);
            most = std::max(most, h->used);
        }
        EXPECT_LE(most, KDR_STREAMHASH_MAX_UNDECIDED + 1024);
        EXPECT_LE(h->allocated, KDR_STREAMHASH_MAX_UNDECIDED + 1024);
        uint8_t* digest = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(StreamHashGet(h, &digest, &length), 1);
        EXPECT_EQ(ctest::hex(digest, length), plain);
        StreamHashClose(h, digest);
    }
}

TEST(StreamHash, ArgumentsAndTheFinishedState) {
    uint8_t byte = 1;
    EXPECT_EQ(StreamHashAdd(nullptr, &byte, 1), 0);
    StreamHashState* h = StreamHashInit();
    ASSERT_TRUE(h);
    EXPECT_EQ(StreamHashAdd(h, nullptr, 1), 0);
    EXPECT_EQ(StreamHashAdd(h, &byte, 0), 1);
    uint8_t* digest = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(StreamHashGet(nullptr, &digest, &length), 0);
    const Bytes text(5000, 'q');
    ASSERT_EQ(StreamHashAdd(h, text.data(), 5000), 1);
    ASSERT_EQ(StreamHashGet(h, &digest, &length), 1);
    const std::string first = ctest::hex(digest, length);
    EXPECT_EQ(first, ctest::sha1Hex(text.data(), text.size()));
    // After the digest, more data changes nothing.
    EXPECT_EQ(StreamHashAdd(h, text.data(), 100), 1);
    uint8_t* again = nullptr;
    ASSERT_EQ(StreamHashGet(h, &again, &length), 1);
    EXPECT_EQ(ctest::hex(again, length), first);
    free(again);  // the copies come from the C heap; StreamHashClose frees the one it is given
    StreamHashClose(h, digest);
    StreamHashClose(nullptr, nullptr);
}

TEST(StreamHash, TwoThreadsOnTwoHandles) {
    const Bytes pe = ctest::readFixture("pe64_sha256.exe");
    const Bytes cab = ctest::readFixture("cab_zip_sha1.cab");
    const std::string wantPe = ctest::containerDigestOfBytes(pe, "sha1"), wantCab = ctest::containerDigestOfBytes(cab, "sha1");
    std::string gotPe[40], gotCab[40];
    std::thread a([&] {
        for (int k = 0; k < 40; ++k) gotPe[k] = streamDigest(pe, 100 + k);
    });
    std::thread b([&] {
        for (int k = 0; k < 40; ++k) gotCab[k] = streamDigest(cab, 200 + k);
    });
    a.join();
    b.join();
    for (int k = 0; k < 40; ++k) {
        EXPECT_EQ(gotPe[k], wantPe) << k;
        EXPECT_EQ(gotCab[k], wantCab) << k;
    }
}

// One handle fed from two threads in turn (each call under the handle's lock) keeps the order of
// the calls.
TEST(StreamHash, OneHandleFedFromTwoThreadsInTurn) {
    const Bytes pe = ctest::readFixture("pe32_sha1.exe");
    StreamHashState* h = StreamHashInit();
    const size_t half = pe.size() / 2;
    std::thread first([&] { StreamHashAdd(h, pe.data(), static_cast<uint32_t>(half)); });
    first.join();
    std::thread second([&] { StreamHashAdd(h, pe.data() + half, static_cast<uint32_t>(pe.size() - half)); });
    second.join();
    uint8_t* digest = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(StreamHashGet(h, &digest, &length), 1);
    EXPECT_EQ(ctest::hex(digest, length), ctest::containerDigestOfBytes(pe, "sha1"));
    StreamHashClose(h, digest);
}

}  // namespace
