// What the secure-storage, console, dump and scrambling tests share: kdrCmnIS's cipher taken from the
// DLL beside the test (so that the tests check the library against it), and a count of the process's
// handles.
#pragma once

#include "testing/kdr_test.h"

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace securetest {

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
