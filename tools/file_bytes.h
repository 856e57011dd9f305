// Whole-file reading and writing for the converter subcommands.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

// Reads the whole file; false when it cannot be opened or read.
inline bool readFileBytes(const std::wstring& path, std::vector<uint8_t>& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart < 0x7FFFFFFF;
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        ok = bytes.empty() || (ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                               got == bytes.size());
    }
    CloseHandle(h);
    return ok;
}

// Creates or replaces the file with the bytes.
inline bool writeFileBytes(const std::wstring& path, const void* data, size_t length) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    bool ok = length == 0 || (WriteFile(h, data, static_cast<DWORD>(length), &put, nullptr) && put == length);
    CloseHandle(h);
    return ok;
}
