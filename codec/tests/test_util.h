// Helpers of the codec tests: committed fixtures, and buffers that end right before an inaccessible page
// so that any read past their end faults.
#pragma once

#include "testing/kdr_test.h"

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace codectest {

// Loads and stores whole files and places test input against a page that faults. A fixture name is
// resolved below the codec test data and read through the same reader, which returns an empty
// vector when the file cannot be opened. The guarded buffer holds its own copy, so the source
// bytes need not outlive construction.
inline std::vector<uint8_t> readFile(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty()) ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    // Cuts the vector to the count read, so a short read leaves no zero-filled tail.
    bytes.resize(got);
    CloseHandle(h);
    return bytes;
}

inline std::vector<uint8_t> fixture(const wchar_t* name) {
    return readFile(kdrtest::sourcePath(std::wstring(L"codec\\tests\\data\\") + name));
}

inline bool writeFile(const std::wstring& path, const void* data, size_t length) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    BOOL ok = length == 0 || WriteFile(h, data, static_cast<DWORD>(length), &put, nullptr);
    CloseHandle(h);
    return ok && put == length;
}

// `bytes` placed so that its last byte is the last accessible one (read-write before it).
class GuardedBytes {
public:
    explicit GuardedBytes(const void* bytes, size_t length) {
        // Data pages rounded up, plus one guard page: length 10 gives 1 + 1 = 2, length 0 only the
        // guard.
        size_t pages = (length + 4095) / 4096 + 1;
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, pages * 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base_ + (pages - 1) * 4096, 4096, PAGE_NOACCESS, &old);
        // For length 10 this is base_ + 4086, so byte 10 is the first to fault.
        data_ = base_ + (pages - 1) * 4096 - length;
        if (length) memcpy(data_, bytes, length);
    }
    ~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }
    // A copy would release the same pages twice.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    // The address is aligned for T only if the length is a multiple of T's alignment.
    template <class T> const T* as() const { return reinterpret_cast<const T*>(data_); }
    template <class T> T* writable() { return reinterpret_cast<T*>(data_); }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

}  // namespace codectest
