// Shared bits of the CGenericFile tests: patterned files, a scratch folder and the library attach.
#pragma once

#include "kdrCmnBS.h"
#include "kdrCmnOS.h"
#include "frame/win.h"
#include "testing/kdr_test.h"
#include "testing/product_prefix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace filetest {

constexpr uint32_t G = 64 * 1024;  // the allocation granularity under Wine and Windows
constexpr uint32_t kMappingLimit = 60 * G;

// The byte at offset of every patterned file: depends on the high bits too, so a window placed at
// the wrong offset shows.
inline unsigned char patternAt(uint64_t offset) {
    return static_cast<unsigned char>(offset * 131 + (offset >> 16) * 7 + (offset >> 24));
}

inline std::vector<unsigned char> pattern(uint64_t from, size_t count) {
    std::vector<unsigned char> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = patternAt(from + i);
    return out;
}

// Writes a patterned file of size bytes.
inline void makeFile(const std::wstring& path, uint64_t size) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<unsigned char> chunk;
    for (uint64_t at = 0; at < size;) {
        size_t n = static_cast<size_t>(size - at < (1u << 20) ? size - at : (1u << 20));
        chunk = pattern(at, n);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, chunk.data(), static_cast<DWORD>(n), &written, nullptr));
        at += n;
    }
    CloseHandle(h);
}

inline void writeBytes(const std::wstring& path, const std::string& bytes) {
    ASSERT_TRUE(kdrtest::writeFileBytes(path, bytes.data(), bytes.size()));
}

inline std::string readBytes(const std::wstring& path) {
    return kdrtest::exists(path) ? kdrtest::readFileText(path) : "<missing>";
}

using kdrtest::exists;

inline std::wstring text(const CStr& s) { return static_cast<const std::wstring&>(s); }

// A test with its own scratch folder and the library attached, the folder serving as the special
// temporary folder.
class FileTest : public kdrtest::AttachedLibrary {
protected:
    FileTest() : AttachedLibrary({.temp = kdrtest::testScratchFolder()}), folder(folders().temp) {}
    std::wstring path(const wchar_t* name) const { return folder + L"\\" + name; }

    std::wstring folder;
};

}  // namespace filetest
