// What the secure-storage, console, dump and scrambling tests share: whole-file reads and writes,
// kdrCmnIS's cipher taken from the DLL beside the test (so that the tests check the library against
// it), and a count of the process's handles.
#pragma once

#include "testing/kdr_test.h"

#include <windows.h>

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace securetest {

inline std::vector<uint8_t> readAll(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

inline bool writeAll(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

inline uint32_t cipher(void* data, uint64_t length, uint32_t key) {
    using Fn = uint32_t(__cdecl*)(void*, uint64_t, uint32_t);
    static HMODULE is = LoadLibraryW(kdrtest::besideSelf(L"kdrCmnIS.dll").c_str());
    static Fn fn = is ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(is, "cyphSimpleCode"))) : nullptr;
    return fn ? fn(data, length, key) : 127;
}

// Handles of the process, counted by probing every handle value: GetProcessHandleCount gives 0 under
// Wine.
inline int handleCount() {
    int n = 0;
    for (uintptr_t v = 4; v < 0x10000; v += 4) {
        DWORD flags;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) ++n;
    }
    return n;
}

}  // namespace securetest
