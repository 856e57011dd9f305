// Volume names and drive types of the OS layer.
#include "kdrCmnOS.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

Pairs readPairs(const wchar_t* p, size_t chars) {
    Pairs pairs;
    const wchar_t* const end = p + chars;
    while (p < end && *p) {
        std::wstring key = p;
        p += key.size() + 1;
        std::wstring path = p < end ? p : L"";
        p += path.size() + 1;
        pairs.emplace_back(key, path);
    }
    return pairs;
}

bool listsPath(const Pairs& pairs, const wchar_t* path) {
    for (const auto& [key, p] : pairs)
        if (_wcsicmp(p.c_str(), path) == 0) return !key.empty();
    return false;
}

// Wine's prefix has C: and Z: as volumes of their own; a buffer too small for them learns the size
// that holds them, and that size holds exactly the same list.
TEST(OsVolumes, NamesListEveryDriveAndReportTheSizeNeeded) {
    std::vector<wchar_t> buffer(4096, L'#');
    uint32_t size = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(0u, dep_fsGetVolumeNames(0, buffer.data(), &size, KDROS_VOLUME_ALL_PATHS));
    const Pairs all = readPairs(buffer.data(), buffer.size());
    EXPECT_TRUE(listsPath(all, L"C:\\"));
    EXPECT_TRUE(listsPath(all, L"Z:\\"));
    size_t used = 1;
    for (const auto& [key, path] : all) used += key.size() + path.size() + 2;
    EXPECT_EQ(0, buffer[used - 1]);

    std::vector<wchar_t> small(used - 1, L'#');
    uint32_t smallSize = static_cast<uint32_t>(small.size());
    EXPECT_EQ(234u, dep_fsGetVolumeNames(0, small.data(), &smallSize, KDROS_VOLUME_ALL_PATHS));
    EXPECT_EQ(used, smallSize);
    EXPECT_EQ(L'#', small[0]) << "nothing written when it does not fit";
    std::vector<wchar_t> exact(smallSize);
    ASSERT_EQ(0u, dep_fsGetVolumeNames(0, exact.data(), &smallSize, KDROS_VOLUME_ALL_PATHS));
    EXPECT_EQ(all, readPairs(exact.data(), exact.size()));

    // Without the flag each volume comes once.
    size = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(0u, dep_fsGetVolumeNames(0, buffer.data(), &size, 0));
    const Pairs first = readPairs(buffer.data(), buffer.size());
    for (size_t i = 0; i < first.size(); ++i)
        for (size_t j = i + 1; j < first.size(); ++j) EXPECT_NE(first[i].first, first[j].first);

    EXPECT_EQ(87u, dep_fsGetVolumeNames(0, nullptr, &size, 0));
    EXPECT_EQ(87u, dep_fsGetVolumeNames(0, buffer.data(), nullptr, 0));
}

TEST(OsVolumes, DriveTypeOfRootsAndOfPathsWithout) {
    uint32_t type = 99;
    EXPECT_EQ(0u, dep_fsGetDriveType(L"C:\\", &type));
    EXPECT_EQ(uint32_t(DRIVE_FIXED), type);
    const struct {
        const wchar_t* path;
        uint32_t type;
    } none[] = {
        {L"C:\\no such folder\\", DRIVE_NO_ROOT_DIR},
        {L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\", DRIVE_NO_ROOT_DIR},
    };
    for (const auto& c : none) {
        SCOPED_TRACE(testing::Message() << c.path);
        type = 99;
        EXPECT_EQ(15u, dep_fsGetDriveType(c.path, &type));
        EXPECT_EQ(c.type, type);
    }
    EXPECT_EQ(87u, dep_fsGetDriveType(nullptr, &type));
    EXPECT_EQ(87u, dep_fsGetDriveType(L"C:\\", nullptr));
}

}  // namespace
