// File scrambling: twice with one key restores the file byte for byte at sizes 0, 1, a window and
// more than the default mapping window; the file holds what the cipher makes of its whole length; a
// read-only or missing file gives its error and stays as it was; keys stay in their range.
#include "kdrCmnBS.h"

#include "system/tests/secure_test_files.h"
#include "testing/kdr_test.h"
#include "testing/product_prefix.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>

#include <set>
#include <string>
#include <vector>

namespace {

using securetest::cipher;
using kdrtest::readFileBytes;

void writeAll(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(kdrtest::writeFileBytes(path, bytes));
}

std::vector<uint8_t> content(size_t n) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = 0x12345678u ^ static_cast<uint32_t>(n);
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

class Scrambling : public kdrtest::AttachedLibrary {};

TEST_F(Scrambling, TwiceWithOneKeyRestoresTheFile) {
    const std::wstring path = kdrtest::scratchFolder(L"scramble") + L"\\f.bin";
    // 0 and 1 byte, around the 64 KiB allocation granularity, and past the default mapping window.
    for (size_t size : {size_t(0), size_t(1), size_t(7), size_t(65535), size_t(65537), size_t(4u << 20) + 3}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> original = content(size);
        writeAll(path, original);
        const uint32_t key = 4711;
        ASSERT_EQ(0u, cyphSimpleCodeFile(path.c_str(), key));
        const std::vector<uint8_t> once = readFileBytes(path);
        ASSERT_EQ(size, once.size());
        std::vector<uint8_t> expected = original;
        cipher(expected.data(), expected.size(), key);
        EXPECT_TRUE(expected == once) << "the whole file at its length";
        if (size >= 7) {
            EXPECT_FALSE(original == once);
        }
        ASSERT_EQ(0u, cyphSimpleCodeFile(path.c_str(), key));
        EXPECT_TRUE(original == readFileBytes(path));
    }
}

TEST_F(Scrambling, ErrorsLeaveTheFileAsItWas) {
    const std::wstring folder = kdrtest::scratchFolder(L"scramble-errors");
    const std::wstring path = folder + L"\\readonly.bin";
    const std::vector<uint8_t> original = content(1000);
    writeAll(path, original);
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    // Wine run as root opens a read-only file for writing all the same (the attribute is only the Unix
    // mode); Windows refuses it with 5, which is what this shows there.
    HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool enforced = probe == INVALID_HANDLE_VALUE;
    if (!enforced) CloseHandle(probe);
    if (enforced) {
        EXPECT_EQ(5u, cyphSimpleCodeFile(path.c_str(), 1));
    } else {
        EXPECT_TRUE(kdrtest::underWine()) << "only Wine as root ignores the read-only attribute";
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(original == readFileBytes(path));

    // In use without sharing: the open's error, the file unchanged.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(32u, cyphSimpleCodeFile(path.c_str(), 1));
    CloseHandle(held);
    EXPECT_TRUE(original == readFileBytes(path));

    EXPECT_EQ(2u, cyphSimpleCodeFile((folder + L"\\missing.bin").c_str(), 1));
    EXPECT_EQ(87u, cyphSimpleCodeFile(nullptr, 1));
    EXPECT_EQ(87u, cyphSimpleCodeFile(L"", 1));
    // A folder is no file to map.
    EXPECT_EQ(5u, cyphSimpleCodeFile(folder.c_str(), 1));
}

TEST_F(Scrambling, KeysInRange) {
    ASSERT_EQ(0, cmnbInit(0));
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t key = cyphSimpleGetKey();
        ASSERT_LT(key, 5119u);
        seen.insert(key);
    }
    EXPECT_GT(seen.size(), 1000u);
    cmnbFree(nullptr);
}

}  // namespace
