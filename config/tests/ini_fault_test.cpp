// Faults while the own reader walks mapped text: a block whose size claims more than is there, and a
// mapped file cut short behind the reader's back. The fault becomes 42003 with the default filled in.
#include "config/ini_extract.h"
#include "config/tests/ini_text.h"
#include "testing/guard_page.h"
#include "testing/kdr_test.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace initest;

namespace {

// One page of text followed by inaccessible pages up to 64 KiB.
class ShortRegion : public kdrtest::GuardedPages {
public:
    explicit ShortRegion(const std::string& text) : GuardedPages(1 << 16) {
        setAccess(4096, (1 << 16) - 4096, noAccess);
        memset(begin(), 'x', 4096);
        memcpy(begin(), text.data(), text.size());
    }
    const void* data() const { return begin(); }
};

TEST(IniFault, ReadingPastTheMappedBytesGives42003) {
    ShortRegion region("[Main]\r\nKey=x");
    const struct {
        const wchar_t* defaultValue;
        uint32_t capacity;
        unsigned long rc;
        uint32_t length;
        const wchar_t* value;
    } cases[] = {
        {L"fallback", 16, KDR_ERROR_INI_FAULT, 8, L"fallback"},
        {nullptr, 16, KDR_ERROR_INI_FAULT, 0, L""},
        {L"fallback", 4, KDR_ERROR_INI_FAULT, 8, L""},
    };
    for (const auto& c : cases) {
        wchar_t out[16] = L"junk";
        uint32_t length = c.capacity;
        // The value runs on past the committed page: the reader faults looking for its line end.
        EXPECT_EQ(c.rc, kdr::config::extractFromView(region.data(), 1 << 16, L"Main", L"Key", c.defaultValue, out,
                                                      &length, 0));
        EXPECT_EQ(c.length, length);
        EXPECT_STREQ(c.value, out);
    }
    // The same region read within its bytes is fine, and the thread goes on normally afterwards.
    wchar_t out[16];
    uint32_t length = 16;
    EXPECT_EQ(2u, kdr::config::extractFromView(region.data(), 4096, L"Main", L"Other", nullptr, out, &length, 0));
}

TEST(IniFault, MappedFileThatShrankGives42003) {
    if (!kdrtest::underWine()) GTEST_SKIP() << "cutting a mapped file short needs the host's truncate";
    const std::wstring path = kdrtest::scratchFolder(L"ini-shrink") + L"\\big.ini";
    std::string text = "[Main]\r\n";
    while (text.size() < (1u << 20)) text += "Key" + std::to_string(text.size()) + "=some value\r\n";
    kdrtest::writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(nullptr, view);
    const uint32_t size = static_cast<uint32_t>(text.size());
    wchar_t out[32];
    uint32_t length = 32;
    ASSERT_EQ(2u, kdr::config::extractFromView(view, size, L"Main", L"Absent", nullptr, out, &length, 0));

    ASSERT_TRUE(kdrtest::truncateOnHost(path, 100));
    length = 32;
    EXPECT_EQ(KDR_ERROR_INI_FAULT,
              kdr::config::extractFromView(view, size, L"Main", L"Absent", L"gone", out, &length, 0));
    EXPECT_STREQ(L"gone", out);
    EXPECT_EQ(4u, length);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(file);
}

}  // namespace
