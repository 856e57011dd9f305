// hashRange, the primitive of every container digest: its bounds, the buffered path without a
// window, and a file that shrinks while it is hashed.
#include <gtest/gtest.h>

#include "containers/container_classes.h"
#include "containers/tests/fixtures.h"
#include "frame/win.h"
#include "testing/kdr_test.h"

using namespace kdr::containers;

namespace {

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> b(size);
    for (size_t k = 0; k < size; ++k) b[k] = static_cast<uint8_t>(k * 31 + (k >> 12));
    return b;
}

struct Flat {
    explicit Flat(CGenericFile& file) {
        c.file = &file;
        c.fileSize = static_cast<uint32_t>(file.size());
        c.state = ContextReady;
        c.digestObject = ctest::digestFor("sha1");
    }
    std::string digest() {
        const uint8_t* out;
        uint32_t n;
        if (!c.digestObject->finish() || !c.digestObject->result(&out, &n)) return "";
        return ctest::hex(out, n);
    }
    FlatContainer c;
};

TEST(HashRange, BoundsAndPaths) {
    const std::vector<uint8_t> bytes = pattern(300000);
    const std::wstring path = ctest::writeScratch(kdrtest::scratchFolder(L"hashrange"), L"p.bin", bytes);
    const std::string whole = ctest::sha1Hex(bytes.data(), bytes.size());
    // Through the window, and without one through the buffer (more than one 128 KiB piece).
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct);
        CGenericFile file(path, 0, 0, true);
        ASSERT_EQ(file.error(), 0u);
        if (direct) {
            ASSERT_TRUE(file.begindirectaccess(-1));
        }
        Flat f(file);
        EXPECT_EQ(f.c.hashRange(0, 0), 1);
        EXPECT_EQ(f.c.hashRange(300000, 0), 1);
        EXPECT_EQ(f.c.hashRange(299999, 2), 0);
        EXPECT_EQ(f.c.hashRange(~0ull, 2), 0);
        EXPECT_EQ(f.c.hashRange(1, ~0ull), 0);
        EXPECT_EQ(f.c.hashRange(0, 100000), 1);
        EXPECT_EQ(f.c.hashRange(100000, 200000), 1);
        EXPECT_EQ(f.digest(), whole);
    }
    // Not set up, or without a digest object: nothing.
    CGenericFile file(path, 0, 0, true);
    Flat f(file);
    f.c.state = ContextNotSetUp;
    EXPECT_EQ(f.c.hashContent(), 0);
    f.c.state = ContextReady;
    f.c.digestObject.reset();
    EXPECT_EQ(f.c.hashContent(), 0);
}

// The pages behind the view fault when the host cuts the file: the digest fails with the file's 30.
TEST(HashRange, AFileThatShrinksFails) {
    if (!kdrtest::underWine()) GTEST_SKIP() << "needs the host's truncate, which only Wine can start";
    const std::wstring folder = kdrtest::scratchFolder(L"hashrange-shrink");
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct);
        const std::wstring path = ctest::writeScratch(folder, direct ? L"m.bin" : L"s.bin", pattern(4 << 20));
        CGenericFile file(path, 0, 0, true);
        ASSERT_EQ(file.error(), 0u);
        if (direct) {
            ASSERT_TRUE(file.begindirectaccess(0));
        }
        Flat f(file);
        ASSERT_EQ(f.c.hashRange(0, 4096), 1);
        ASSERT_TRUE(kdrtest::truncateOnHost(path, 8192));
        EXPECT_EQ(f.c.hashContent(), 0);
        EXPECT_EQ(file.error(), 30u);
    }
}

}  // namespace
