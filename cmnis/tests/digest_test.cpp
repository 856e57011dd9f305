// The digests: known answers of the standards (FIPS 180-4 examples for the SHAs, RFC 1321 and RFC 1319 suites)
// through the entries and through both block codes of the SHAs, fed whole and in pieces, and a sweep
// over every length around the padding boundaries.
#include "kdrCmnIS.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bignum/cpu.h"
#include "cmnis/core/digests.h"

namespace {

// The values index the expected table in the padding sweep, so a new or moved family needs its row
// there in the same place.
enum Family { kMd5, kSha1, kSha256, kMd2, kSha384, kSha512 };

// Two digits per byte, high half first and in lower case, because the results are compared as text
// with the lower-case digests in kKats.
std::string hex(const uint8_t* d, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Feeds data in pieces of chunk bytes (0: all at once) to update(data, length).
template <typename Update>
void feed(const uint8_t* data, size_t n, size_t chunk, Update update) {
    // Makes the chunk at least 1, even for an empty message, so the loop always has a valid piece
    // size.
    if (!chunk) chunk = n ? n : 1;
    size_t off = 0;
    // The body runs once even when n is 0, so an empty message still makes one update of length 0.
    // With n = 130 and chunk = 64 the pieces are 64, 64 and 2.
    do {
        size_t take = n - off < chunk ? n - off : chunk;
        update(data + off, take);
        off += take;
    } while (off < n);
}

// Each way of computing a digest: the entries (one-shot when chunk is 0 and the family has one), or
// the core with a chosen block code.
using Run = std::string (*)(const uint8_t* data, size_t n, size_t chunk);

// Chunk 0 takes the one-shot entry, any other value the init, update and final entries, so running
// both checks that the two ways agree with the same known answer.
std::string md5Entries(const uint8_t* data, size_t n, size_t chunk) {
    uint8_t d[17];
    // A guard byte just past the 16-byte digest; the check at the end fails if an entry writes one
    // byte too many.
    d[16] = 0xA5;
    if (!chunk) {
        EXPECT_EQ(0u, mdaGenerate(data, static_cast<uint32_t>(n), d));
    } else {
        KdrMd5Context ctx;
        EXPECT_EQ(0u, MD5Init(&ctx));
        // The update's return value is not checked here; a refused piece would show up as a wrong
        // digest.
        feed(data, n, chunk, [&](const uint8_t* p, size_t k) { MD5Update(&ctx, p, static_cast<uint32_t>(k)); });
        EXPECT_EQ(0u, MD5Final(d, &ctx));
    }
    EXPECT_EQ(0xA5, d[16]);
    return hex(d, 16);
}

// There is no one-shot path in this runner: chunk 0 means a single update with the whole message.
std::string sha1Entries(const uint8_t* data, size_t n, size_t chunk) {
    uint8_t d[21];
    d[20] = 0xA5;
    KdrSha1Context ctx;
    EXPECT_EQ(0u, sha1Init(&ctx));
    feed(data, n, chunk, [&](const uint8_t* p, size_t k) { sha1Update(&ctx, p, static_cast<uint32_t>(k)); });
    EXPECT_EQ(0u, sha1Final(&ctx, d));
    EXPECT_EQ(0xA5, d[20]);
    return hex(d, 20);
}

// Follows md5Entries, with chunk 0 going to the one-shot entry and the guard byte after 32 bytes.
std::string sha256Entries(const uint8_t* data, size_t n, size_t chunk) {
    uint8_t d[33];
    d[32] = 0xA5;
    if (!chunk) {
        EXPECT_EQ(0u, sha256GenerateHash(data, static_cast<uint32_t>(n), d));
    } else {
        KdrSha256Context ctx;
        EXPECT_EQ(0u, sha256Init(&ctx));
        feed(data, n, chunk, [&](const uint8_t* p, size_t k) { sha256Update(&ctx, p, static_cast<uint32_t>(k)); });
        EXPECT_EQ(0u, sha256Final(&ctx, d));
    }
    EXPECT_EQ(0xA5, d[32]);
    return hex(d, 32);
}

std::string md2Entries(const uint8_t* data, size_t n, size_t chunk) {
    uint8_t d[17];
    d[16] = 0xA5;
    KdrMd2Context ctx;
    EXPECT_EQ(0u, md2_init(&ctx));
    feed(data, n, chunk, [&](const uint8_t* p, size_t k) { md2_process(&ctx, p, static_cast<uint32_t>(k)); });
    EXPECT_EQ(0u, md2_done(&ctx, d));
    EXPECT_EQ(0xA5, d[16]);
    return hex(d, 16);
}

// SHA-384 and SHA-512 share one context type; which Init ran decides the digest.
template <uint32_t (*Init)(KdrSha512Context*), uint32_t (*Update)(KdrSha512Context*, const void*, uint32_t),
          uint32_t (*Final)(KdrSha512Context*, uint8_t*), size_t Length>
std::string sha512FamilyEntries(const uint8_t* data, size_t n, size_t chunk) {
    // Sized from the Length parameter, so the guard sits right after 48 bytes for SHA-384 and
    // after 64 for SHA-512.
    uint8_t d[Length + 1];
    d[Length] = 0xA5;
    KdrSha512Context ctx;
    EXPECT_EQ(0u, Init(&ctx));
    feed(data, n, chunk, [&](const uint8_t* p, size_t k) { Update(&ctx, p, static_cast<uint32_t>(k)); });
    EXPECT_EQ(0u, Final(&ctx, d));
    EXPECT_EQ(0xA5, d[Length]);
    return hex(d, Length);
}

// The block code is a template argument rather than a parameter, so each instantiation is a plain
// function that fits the Run pointer in kImpls.
template <kdris::BlockFunction Blocks>
std::string sha1Core(const uint8_t* data, size_t n, size_t chunk) {
    kdris::Sha1State s;
    kdris::sha1Start(s);
    feed(data, n, chunk, [&](const uint8_t* p, size_t k) { kdris::blockHashFeed(s, p, k, Blocks); });
    uint8_t d[20];
    // Finishing gets the same block code as feeding; otherwise the padded last block would be
    // hashed by other code than the one under test.
    kdris::sha1Finish(s, d, Blocks);
    return hex(d, 20);
}

template <kdris::BlockFunction Blocks>
std::string sha256Core(const uint8_t* data, size_t n, size_t chunk) {
    kdris::Sha256State s;
    kdris::sha256Start(s);
    feed(data, n, chunk, [&](const uint8_t* p, size_t k) { kdris::blockHashFeed(s, p, k, Blocks); });
    uint8_t d[32];
    kdris::sha256Finish(s, d, Blocks);
    return hex(d, 32);
}

// One way to compute a digest. The family selects the known answers it must give, and run does the
// work.
struct Impl {
    const char* name;
    Family family;
    // Must be true for code that runs SHA instructions directly, since calling it on a processor
    // without them would crash the test. The entries leave it false because they choose their
    // block code themselves.
    bool needsShaExtensions;
    Run run;
};

// Both the known-answer test and the padding sweep walk this table, so a new row is covered by
// both without further code.
const Impl kImpls[] = {
    {"MD5 entries", kMd5, false, md5Entries},
    {"SHA-1 entries", kSha1, false, sha1Entries},
    {"SHA-1 portable", kSha1, false, sha1Core<kdris::sha1BlocksPortable>},
    {"SHA-1 extensions", kSha1, true, sha1Core<kdris::sha1BlocksShaExt>},
    {"SHA-256 entries", kSha256, false, sha256Entries},
    {"SHA-256 portable", kSha256, false, sha256Core<kdris::sha256BlocksPortable>},
    {"SHA-256 extensions", kSha256, true, sha256Core<kdris::sha256BlocksShaExt>},
    {"MD2 entries", kMd2, false, md2Entries},
    {"SHA-384 entries", kSha384, false, sha512FamilyEntries<sha384Init, sha384Update, sha384Final, 48>},
    {"SHA-512 entries", kSha512, false, sha512FamilyEntries<sha512Init, sha512Update, sha512Final, 64>},
};

bool usable(const Impl& impl) {
    return !impl.needsShaExtensions || kdr::bignum::cpuHasShaExtensions();
}

// Must stay above kKats, whose rows copy it: objects in one file are initialized in order of
// definition. A million bytes is exactly 15625 blocks of 64, so the padding there needs a block of
// its own, while for 128-byte blocks 64 bytes are left over.
const std::string kMillionA(1000000, 'a');
// 56 bytes: with the 0x80 added, the 8-byte length no longer fits in a 64-byte block, so padding
// spills into a second one.
const char kFips448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 112 bytes, the matching case for 128-byte blocks: the 0x80 takes byte 112, where the 16-byte
// length would begin, and a second block is needed.
const char kFips896[] =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
const char kDigits[] = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// A message and its digest as lower-case hex. The message is a std::string so that its length is
// known and the empty one needs no special case.
struct Kat {
    Family family;
    std::string message;
    const char* digest;
};

// Each row is checked against every usable implementation of its family, so the portable and
// extension codes must give the same answer as the entries.
const Kat kKats[] = {
    // FIPS 180-4 examples.
    {kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {kSha1, kFips448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {kSha1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {kSha256, kFips448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {kSha256, kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {kSha384, "abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {kSha384, kFips896, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {kSha384, kMillionA, "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {kSha384, "", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {kSha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {kSha512, kFips896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {kSha512, kMillionA,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    {kSha512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    // RFC 1321 test suite.
    {kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {kMd5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {kMd5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {kMd5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {kMd5, kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {kMd5, kDigits, "57edf4a22be3c955ac49da2e2107b67a"},
    {kMd5, kMillionA, "7707d6ae4e027c70eea2a935c2296f21"},
    // RFC 1319 test suite.
    {kMd2, "", "8350e5a3e24c153df2275c9f80692773"},
    {kMd2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {kMd2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {kMd2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {kMd2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
    {kMd2, kAlnum, "da33def2a42df13975352846c30338cd"},
    {kMd2, kDigits, "d5976f79d83d3a0dc9806c3c66f3efd8"},
};

TEST(Digest, KnownAnswersWholeAndInPieces) {
    // 0 feeds the message whole. 64 and 128 are the block sizes of the SHA families, 65 and 129
    // leave one byte over each time, 55 and 111 stop short of a block, and 1000 spans several
    // blocks with a remainder.
    const size_t chunks[] = {0, 1, 3, 55, 64, 65, 111, 128, 129, 1000};
    for (const Impl& impl : kImpls) {
        if (!usable(impl)) continue;
        for (const Kat& kat : kKats) {
            if (kat.family != impl.family) continue;
            for (size_t chunk : chunks) {
                // Leaves out a million one-byte MD2 updates; the other piece sizes still run on
                // that message.
                if (chunk == 1 && kat.message.size() > 100000 && impl.family == kMd2) continue;
                // Adds the implementation, message length and piece size to a failure, which the
                // hex strings alone would not reveal.
                SCOPED_TRACE(testing::Message() << impl.name << ", " << kat.message.size()
                                                << " bytes, pieces of " << chunk);
                // One side is a std::string, so the text is compared and not the pointers.
                EXPECT_EQ(kat.digest, impl.run(reinterpret_cast<const uint8_t*>(kat.message.data()),
                                               kat.message.size(), chunk));
            }
        }
    }
}

TEST(Digest, EveryLengthAroundThePaddingBoundaries) {
    // The digest of the concatenated digests of the first n bytes of a pattern, n = 0..299 (from
    // Python's hashlib and the RFC 1319 reference code).
    const char* const expected[] = {"a85c837262c99ae3a79a7d236543ba9f",
                                    "4bb37593e201a54e61d92d779ec0ad9f68185b82",
                                    "9cd337883924caeaa48d05fbfe7491a714417cfe00cdd25f93d8f25b9a02638a",
                                    "7020b07be567e6ab4565873b547667ad",
                                    "6beff077744c1ba0927a3d5cba9fc227dc2484a117247d52db627395d3305f5285179e0a0a2420bc699a90b23c553c21",
                                    "8ca98fb78e3128cf2e746a45e4eaf3f655e7cffb1c79a9c44fe7dbbc5d6863e91f48d9b9fb62790de171fcd25c411f56"
                                    "dfcef827d1dd4f857cf8854750077f7f"};
    uint8_t pattern[300];
    // The values repeat only every 251 bytes, which is not a multiple of a block size, so
    // neighbouring blocks differ. Byte 0 is 3 and byte 36 is 255 % 251 = 4.
    for (int i = 0; i < 300; ++i) pattern[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
    for (const Impl& impl : kImpls) {
        if (!usable(impl)) continue;
        SCOPED_TRACE(impl.name);
        std::vector<uint8_t> all;
        // The lengths pass every padding edge of both block sizes, such as 55 to 56 and 63 to 64,
        // or 111 to 112 and 127 to 128.
        for (size_t n = 0; n < 300; ++n) {
            // One length in seven goes in pieces of 17 instead of whole: 3, 10 and 17 still fit
            // one piece, and 24 becomes 17 and 7.
            std::string h = impl.run(pattern, n, n % 7 == 3 ? 17 : 0);
            // Turns the hex back into raw bytes, because the expected value is a digest over
            // bytes. For MD5 this collects 300 x 16 = 4800 of them.
            for (size_t i = 0; i < h.size(); i += 2) all.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
        }
        // One digest stands for all 300 lengths: a single wrong one changes it, though it does not
        // tell which length failed.
        EXPECT_EQ(expected[impl.family], impl.run(all.data(), all.size(), 0));
    }
}

TEST(Digest, TheEntriesUseTheExtensionsWhereThereAreAny) {
    if (!kdr::bignum::cpuHasShaExtensions()) {
        GTEST_SKIP() << "this processor has no SHA extensions; only the portable code runs";
    }
    // Compares function addresses. The known answers cannot show this, since the portable code
    // gives the same digests and a wrong choice would only be slower.
    EXPECT_EQ(kdris::sha1BlocksShaExt, kdris::sha1Blocks());
    EXPECT_EQ(kdris::sha256BlocksShaExt, kdris::sha256Blocks());
}

// Calls a block function with the stack 4 bytes off 16-byte alignment, which the 32-bit Windows
// convention allows (it promises 4) and callers built by other compilers do.
struct BlockCall {
    // The assembly below reads these fields at offsets 0, 4, 8 and 12, so their order and 4-byte
    // size must not change.
    kdris::BlockFunction fn;
    uint32_t* state;
    const uint8_t* blocks;
    size_t count;
};

// Saves the stack pointer in esi, builds the misaligned stack and pushes count, blocks and state,
// last argument first. The callee must preserve esi, as the convention requires; restoring esp
// from it drops both the arguments and the padding.
void callOffAlignment(const BlockCall* c) {
    // The fields are reached through edi, not the stack pointer, so they stay readable while esp
    // moves. The memory clobber tells the compiler that the callee changes the state behind its
    // back.
    asm volatile(
        "mov %%esp, %%esi\n\t"
        "and $-16, %%esp\n\t"
        "sub $8, %%esp\n\t"  // three arguments later the call leaves from 12 mod 16, not 0
        "pushl 12(%0)\n\t"
        "pushl 8(%0)\n\t"
        "pushl 4(%0)\n\t"
        "call *(%0)\n\t"
        "mov %%esi, %%esp\n\t"
        :
        : "D"(c)
        // No vector registers: this file is built for plain i686, so the compiler keeps nothing there.
        : "esi", "eax", "ecx", "edx", "memory", "cc");
}

// Code that keeps vector values on the stack with aligned loads or stores would fault here unless
// it realigns the stack itself. The portable result serves as the reference.
TEST(Digest, ExtensionCodeRunsOnAStackAlignedToFourBytes) {
    if (!kdr::bignum::cpuHasShaExtensions()) {
        GTEST_SKIP() << "this processor has no SHA extensions";
    }
    struct Code {
        const char* name;
        kdris::BlockFunction extension, portable;
        // The last number is how many state words the algorithm has, 5 for SHA-1 and 8 for
        // SHA-256, and limits the comparison.
        size_t words;
    } codes[] = {
        {"SHA-1", kdris::sha1BlocksShaExt, kdris::sha1BlocksPortable, 5},
        {"SHA-256", kdris::sha256BlocksShaExt, kdris::sha256BlocksPortable, 8},
    };
    // Three blocks, so that the step from one block to the next inside a single call is exercised
    // too.
    uint8_t blocks[3 * 64];
    for (size_t i = 0; i < sizeof blocks; ++i) blocks[i] = static_cast<uint8_t>(i * 13 + 5);
    for (const Code& c : codes) {
        SCOPED_TRACE(c.name);
        uint32_t viaExtension[8], viaPortable[8];
        // Both runs start from the same eight distinct words. These are not the standard initial
        // values, and need not be, since only agreement is tested.
        for (size_t i = 0; i < 8; ++i) viaExtension[i] = viaPortable[i] = 0x01234567u * (i + 1);
        const BlockCall call{c.extension, viaExtension, blocks, 3};
        callOffAlignment(&call);
        c.portable(viaPortable, blocks, 3);
        // Compares 20 bytes for SHA-1 and 32 for SHA-256; words beyond the algorithm's state are
        // not part of the result.
        EXPECT_EQ(0, memcmp(viaExtension, viaPortable, c.words * 4));
    }
}

// The byte count crosses 4 GiB when a file that large is digested piece by piece: the carry must reach
// the high half, and the final block must carry the whole 64-bit bit count.
uint8_t g_lastBlock[64];
// Counts the blocks passed to recordBlocks since the test last set it to 0.
size_t g_blocks;
// Takes the place of a real block function: it hashes nothing and keeps the last block it was
// given, so the test can read the padding. It needs a count of at least 1.
void recordBlocks(uint32_t*, const uint8_t* blocks, size_t count) {
    memcpy(g_lastBlock, blocks + 64 * (count - 1), 64);
    g_blocks += count;
}

TEST(Digest, ByteCountCarriesPastFourGiB) {
    kdris::Sha256State s;
    kdris::sha256Start(s);
    // Setting the counter by hand stands in for feeding 4 GiB. The buffer's contents are never
    // checked, only how many bytes are taken to be waiting.
    s.countLow = 0xFFFFFFF0u;  // 4 GiB - 16 bytes fed so far, 48 of them waiting in the buffer
    g_blocks = 0;
    const uint8_t piece[40] = {};
    kdris::blockHashFeed(s, piece, sizeof piece, recordBlocks);
    EXPECT_EQ(1u, g_blocks) << "the waiting 48 bytes and 16 new ones make a block";
    // 0xFFFFFFF0 + 40 is 0x100000018, so the low half wraps to 0x18 and 1 carries into the high
    // half.
    EXPECT_EQ(0x18u, s.countLow);
    EXPECT_EQ(1u, s.countHigh);
    // The flag selects the byte order of the length field, true here for big-endian and false for
    // MD5 below. The 24 bytes still waiting leave room for the length, so one block is enough.
    kdris::blockHashPad(s, true, recordBlocks);
    const uint8_t bits[8] = {0, 0, 0, 0x08, 0, 0, 0, 0xC0};  // (2^32 + 24) x 8, big-endian
    EXPECT_EQ(0, memcmp(g_lastBlock + 56, bits, 8));

    kdris::Md5State m;
    kdris::md5Start(m);
    // One byte short of a carry, with 63 bytes waiting. The single byte fed next both fills the
    // block and wraps the low half to 0, taking the high half from 7 to 8.
    m.countLow = 0xFFFFFFFFu;
    m.countHigh = 7;
    kdris::blockHashFeed(m, piece, 1, recordBlocks);
    EXPECT_EQ(0u, m.countLow);
    EXPECT_EQ(8u, m.countHigh);
    kdris::blockHashPad(m, false, recordBlocks);
    const uint8_t mdBits[8] = {0, 0, 0, 0, 0x40, 0, 0, 0};  // 2^35 bytes x 8 = 2^38, little-endian
    // In a 64-byte block the length is the last 8 bytes, from offset 56.
    EXPECT_EQ(0, memcmp(g_lastBlock + 56, mdBits, 8));
}

// Checks each pointer argument, then shows that a refused call does no harm to a context that is
// already in use.
TEST(Digest, RefusesNullArguments) {
    uint8_t d[32];
    KdrMd5Context m;
    KdrSha1Context s1;
    KdrSha256Context s2;
    KdrMd2Context m2;
    const uint32_t invalid = 87;
    EXPECT_EQ(invalid, mdaGenerate(nullptr, 1, d));
    EXPECT_EQ(invalid, mdaGenerate("a", 1, nullptr));
    EXPECT_EQ(invalid, sha256GenerateHash(nullptr, 1, d));
    EXPECT_EQ(invalid, MD5Init(nullptr));
    EXPECT_EQ(invalid, sha1Init(nullptr));
    EXPECT_EQ(invalid, sha256Init(nullptr));
    EXPECT_EQ(invalid, md2_init(nullptr));
    // ASSERT rather than EXPECT, because the updates below mean nothing on contexts that were
    // never started.
    ASSERT_EQ(0u, MD5Init(&m));
    ASSERT_EQ(0u, sha1Init(&s1));
    ASSERT_EQ(0u, sha256Init(&s2));
    ASSERT_EQ(0u, md2_init(&m2));
    EXPECT_EQ(invalid, MD5Update(&m, nullptr, 5));
    EXPECT_EQ(invalid, sha1Update(&s1, nullptr, 5));
    EXPECT_EQ(invalid, sha256Update(&s2, nullptr, 5));
    EXPECT_EQ(invalid, md2_process(&m2, nullptr, 5));
    // No data and no length is an empty piece, not an error.
    EXPECT_EQ(0u, MD5Update(&m, nullptr, 0));
    EXPECT_EQ(0u, sha1Update(&s1, nullptr, 0));
    EXPECT_EQ(0u, sha256Update(&s2, nullptr, 0));
    EXPECT_EQ(0u, md2_process(&m2, nullptr, 0));
    // The digest is missing but the context is good, so this call must be refused without
    // finishing it; m is finished properly a few lines below.
    EXPECT_EQ(invalid, MD5Final(nullptr, &m));
    EXPECT_EQ(invalid, sha1Final(&s1, nullptr));
    EXPECT_EQ(invalid, sha256Final(nullptr, d));
    EXPECT_EQ(invalid, md2_done(&m2, nullptr));
    EXPECT_EQ(0u, MD5Final(d, &m));
    // The digest of the empty message: the refused update, the empty piece and the refused final
    // above left no trace in the context.
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(d, 16));

    // The same refusals for the SHA-384 and SHA-512 entries, which share this context type. The
    // null context is tried with valid data and with a valid digest buffer, so only the context
    // can be the reason.
    KdrSha512Context s5;
    uint8_t d5[64];
    EXPECT_EQ(invalid, sha384Init(nullptr));
    EXPECT_EQ(invalid, sha512Init(nullptr));
    ASSERT_EQ(0u, sha384Init(&s5));
    EXPECT_EQ(invalid, sha384Update(&s5, nullptr, 5));
    EXPECT_EQ(invalid, sha512Update(nullptr, "a", 1));
    EXPECT_EQ(0u, sha384Update(&s5, nullptr, 0));
    EXPECT_EQ(invalid, sha384Final(&s5, nullptr));
    EXPECT_EQ(invalid, sha512Final(nullptr, d5));
}

}  // namespace
