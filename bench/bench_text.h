// Text helpers of the benchmark programs: arguments as wide strings, digests as lowercase hex.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#include <string>

#include "frame/win.h"

inline std::string benchHex(const uint8_t* d, uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
        char b[3];
        snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

// A command-line argument in the ANSI code page as a wide string.
inline std::wstring benchWide(const char* s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? static_cast<size_t>(n) : 1u, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    w.resize(wcslen(w.c_str()));
    return w;
}
