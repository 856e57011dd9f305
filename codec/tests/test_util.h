// Helpers of the codec tests: committed fixtures read and written.
#pragma once

#include "testing/kdr_test.h"

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace codectest {

inline std::vector<uint8_t> readFile(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty()) ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    bytes.resize(got);
    CloseHandle(h);
    return bytes;
}

inline std::vector<uint8_t> fixture(const wchar_t* name) {
    return readFile(kdrtest::sourcePath(std::wstring(L"codec\\tests\\data\\") + name));
}

inline bool writeFile(const std::wstring& path, const void* data, size_t length) {
    return kdrtest::writeFileBytes(path, data, length);
}

}  // namespace codectest
